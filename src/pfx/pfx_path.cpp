#include "pfx/pfx_path.h"

#include "platform/core/codepage.h"

namespace fw {
namespace {

// LastSeparator is the offset of the last "\" or "/" that is a character of
// its own (never the second byte of a double-byte character), or npos.
size_t LastSeparator(const Text& s) {
  size_t back = plat::MbReverseFindChar(s, '\\');
  size_t slash = plat::MbReverseFindChar(s, '/');
  if (back == Text::npos) return slash;
  if (slash == Text::npos) return back;
  return back > slash ? back : slash;
}

}  // namespace

// OneSeparator writes every "/" that is a character of its own as "\".
static Text OneSeparator(const Text& s) {
  Text out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    if (plat::IsLeadByte(static_cast<uint8_t>(out[i])) && i + 1 < out.size()) {
      ++i;
    } else if (out[i] == '/') {
      out[i] = '\\';
    }
  }
  return out;
}

bool SamePath(const Text& a, const Text& b) {
  return plat::MbCompareNoCase(OneSeparator(a), OneSeparator(b)) == 0;
}

Text OperationPath(const Text& folder, const Text& name) {
  Text path = folder;
  if (folder.size() > 3) path += kFolderSeparator;
  return path + name;
}

Text DialogPath(const Text& folder, const Text& name) {
  Text path = folder;
  const bool endsWithSeparator = !folder.empty() && LastSeparator(folder) == folder.size() - 1;
  if (!endsWithSeparator) path += kFolderSeparator;
  return path + name;
}

void SplitFullPath(const Text& full, Text* folder, Text* name) {
  const size_t at = LastSeparator(full);
  if (at != Text::npos && at >= 3) {
    *folder = full.substr(0, at);
    *name = full.substr(at + 1);
    return;
  }
  // A separator near the start belongs to a root ("C:\", "\"), which stays
  // whole; a path without one is a bare name. Cutting at byte 3 regardless
  // would split "a.pfx" into "a.p" and "fx". The dialogs split the same way.
  if (at == Text::npos) {
    folder->clear();
    *name = full;
    return;
  }
  *folder = full.substr(0, at + 1);
  *name = full.substr(at + 1);
}

}  // namespace fw
