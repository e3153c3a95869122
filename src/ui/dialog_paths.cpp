#include "ui/dialog_paths.h"

namespace fw::ui {

std::string JoinDialogPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // "/" counts as a separator too: a folder typed or given in the host's
  // form must not gain a "\\" after its own "/".
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  path += name;
  return path;
}

SplitPath SplitDialogPath(std::string_view path) {
  // A path keeps the separators it was given with: "/" and "\" both part it.
  const size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return {"", std::string(path)};
  if (last >= 3) return {std::string(path.substr(0, last)), std::string(path.substr(last + 1))};
  // The root ("C:\", "\", "\\" of a share's start) keeps its backslash so that
  // joining the two parts again gives back the same path.
  return {std::string(path.substr(0, last + 1)), std::string(path.substr(last + 1))};
}

}  // namespace fw::ui
