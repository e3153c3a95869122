// The engine operations Hash and HashFile: a digest of a text or of a file,
// as upper-case hexadecimal. Both set errorCode (0 on success) and leave the
// engine's CryptoAPI error code alone; on error the result is empty.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error_codes.h"

namespace fw::crypto {

// Algorithm choice: flags AND 7 is 1 for MD5, 3 for SHA-256, 4 for SHA-512,
// anything else SHA-1.
inline constexpr int32_t kHashAlgorithmMask = 7;
// kHashAnsiText (Hash only): hash the text converted to the ANSI code page,
// up to its first NUL, instead of its UTF-16LE code units.
inline constexpr int32_t kHashAnsiText = 0x10;

// The open-file dialog HashFile shows when it is given no file name.
inline constexpr char16_t kHashFileDialogTitle[] = u"請選擇檔案";
inline constexpr char kHashFileDialogFilter[] = "All Files (*.*)|*.*||";
inline constexpr char kHashFileDialogDefaultExt[] = "*.*";
inline constexpr uint32_t kHashFileDialogOptions = 0x106;

// Error codes of the two operations.
inline constexpr int32_t kErrBadArgument = ec::kBadParameter;       // empty text
inline constexpr int32_t kErrNoMemory = ec::kMemory;                // hex conversion failed
inline constexpr int32_t kErrCancelled = ec::kCancelled;            // file dialog cancelled
inline constexpr int32_t kErrFileNotFound = ec::kFileNotFound;      // no such file or folder
inline constexpr int32_t kErrFileUnreadable = ec::kFileCannotRead;  // cannot open or read, or empty

// HashText digests `text`, the whole automation string including embedded
// NULs, as its UTF-16LE code units; with kHashAnsiText, as its ANSI bytes up
// to the first NUL. An empty text is error 5005.
std::string HashText(int32_t& errorCode, std::u16string_view text, int32_t flags);

// HashFileOp digests the bytes of the file `ansiFileName` (ANSI code page).
// An empty name asks `openFileDialog` for one; the dialog returns 0 with the
// chosen path, 5070 when cancelled or 5002 when it cannot be created, and a
// non-zero result is the error. A path that names nothing is 5902; a file
// that cannot be opened or read, a folder and an empty file are 1002. The
// file is read in fixed-size pieces, so its size is not limited by memory.
// kHashAnsiText has no effect here.
std::string HashFileOp(int32_t& errorCode, std::string_view ansiFileName, int32_t flags,
                       const std::function<int32_t(std::string& chosenPath)>& openFileDialog);

}  // namespace fw::crypto
