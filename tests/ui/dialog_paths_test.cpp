/*
 * Checks how a dialog path is cut into folder and name and put together again. Table rows go
 * through SplitDialogPath, and those with both parts present go back through JoinDialogPath, which
 * must give the same text. A second test pins when the join adds its separator.
 */
#include "ui/dialog_paths.h"

#include <gtest/gtest.h>

namespace fw::ui {
namespace {

struct SplitCase {
  const char* path;
  const char* folder;
  const char* name;
};

TEST(DialogPaths, SplitKeepsDriveRootsAndRejoinsToTheSamePath) {
  const SplitCase cases[] = {
      {"C:\\a.pfx", "C:\\", "a.pfx"},
      {"C:\\certs\\a.pfx", "C:\\certs", "a.pfx"},
      {"D:\\x\\y\\z.p12", "D:\\x\\y", "z.p12"},
      {"\\a.pfx", "\\", "a.pfx"},  // a host root
      {"\\tmp\\a.pfx", "\\tmp", "a.pfx"},
      {"\\\\srv\\share\\a.pfx", "\\\\srv\\share", "a.pfx"},
      {"a.pfx", "", "a.pfx"},  // no folder at all
      {"C:\\certs\\", "C:\\certs", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    const SplitPath s = SplitDialogPath(c.path);
    EXPECT_EQ(s.folder, c.folder);
    EXPECT_EQ(s.name, c.name);
    // Rows with an empty half skip the rejoin: "C:\certs\" splits into "C:\certs" and "", so its
    // last separator is in neither part.
    if (!s.folder.empty() && !s.name.empty()) {
      EXPECT_EQ(JoinDialogPath(s.folder, s.name), c.path);
    }
  }
}

TEST(DialogPaths, JoinAddsOneBackslashUnlessTheFolderEndsWithOne) {
  EXPECT_EQ(JoinDialogPath("C:", "a.pfx"), "C:\\a.pfx");
  EXPECT_EQ(JoinDialogPath("C:\\", "a.pfx"), "C:\\a.pfx");
  EXPECT_EQ(JoinDialogPath("C:\\certs", "*.pfx"), "C:\\certs\\*.pfx");
  EXPECT_EQ(JoinDialogPath("C:\\certs\\", "a.pfx"), "C:\\certs\\a.pfx");
  // "/" is a separator too: a host folder gains nothing after its own "/".
  EXPECT_EQ(JoinDialogPath("/x/", "a.pfx"), "/x/a.pfx");
  // The root is its own separator, so the result is "/a.pfx" and not "/\a.pfx".
  EXPECT_EQ(JoinDialogPath("/", "a.pfx"), "/a.pfx");
}

}  // namespace
}  // namespace fw::ui
