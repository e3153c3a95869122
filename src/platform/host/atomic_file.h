// Replacing a file's whole content so that a failure, a full disk or a kill
// at any moment leaves either the complete old file or the complete new one.
//
// Paths are ANSI byte strings with "\" or "/" between folders, as in
// file_io.h. Every failing call leaves a Win32 error number in
// fw::plat::GetLastError (3 path not found, 5 access denied, 112 disk full,
// 29 write fault, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace fw::plat {

// ReplaceFileAtomically makes the file at `ansiPath` hold exactly the bytes
// of `in` (an empty buffer gives an empty file). It
//   1. creates a temporary file in the target's folder, exclusively and
//      without following links (O_EXCL | O_NOFOLLOW), mode 0600; its name is
//      "." + target name + ".fwtmp." + process id + "." + random hex;
//   2. gives it the old file's owner and group (where the system allows) and
//      the old file's mode without any right for others or to execute; a
//      new file stays 0600;
//   3. writes all bytes and flushes them to the disk (fsync);
//   4. renames it over the target, then flushes the folder.
// Until step 4 the target is untouched; on a failure before it the temporary
// file is removed. The rename is the moment of change: once it is done the
// call succeeds (a failing flush of the folder afterwards is not reported,
// the new content being in place). After a successful replacement the
// temporary files that killed processes left for the same target are
// removed.
//
// A symbolic link at the target name is replaced by the new file, never
// followed; so is any other entry that is not a regular file or a folder. It
// fails for an empty path, a name that is empty, "." or ".."; a folder at the
// target (5); an existing file its caller may not write (5, as an overwrite
// in place would be refused); a missing folder (3); a full disk or quota
// (112); an I/O error (29).
bool ReplaceFileAtomically(std::span<const uint8_t> in, std::string_view ansiPath);

// The moments of a replacement, for tests that stop a process there.
enum class ReplaceStep {
  kTempCreated,  // the temporary file exists and is empty
  kWritten,      // after each write into the temporary file
  kSynced,       // its bytes are on the disk, not yet renamed
  kRenamed,      // the target holds the new content; folder not yet flushed
  kDone,         // the folder is flushed and stale temporary files removed
};
using ReplaceStepHook = std::function<void(ReplaceStep step)>;

// SetReplaceStepHookForTesting installs a hook that every replacement calls
// at each step (null removes it). With `writePiece` above 0, the content is
// written in pieces of that many bytes, so that a test can stop a process
// between them. For tests only; not thread-safe against running
// replacements.
void SetReplaceStepHookForTesting(ReplaceStepHook hook, size_t writePiece = 0);

}  // namespace fw::plat
