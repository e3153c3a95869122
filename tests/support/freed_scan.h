// The freed-memory scan of the secret tests: a test program that links
// fw_freedscan has its global operator new and delete replaced, so that while
// a scan is armed every block being freed is searched for the patterns
// before it goes back. A secret that was wiped before its memory was freed
// is never found.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

namespace fw::test {

// SetFreedPatterns sets the byte strings the scan looks for: at most two, of
// at most 256 bytes each (longer ones are cut short). The patterns live in
// fixed storage, so that the scanner itself never allocates.
void SetFreedPatterns(std::initializer_list<std::string_view> patterns);

// FreedCopies runs `action` with the scan armed and counts, per pattern, the
// freed blocks that still held it.
int FreedCopies(const std::function<void()>& action);

}  // namespace fw::test
