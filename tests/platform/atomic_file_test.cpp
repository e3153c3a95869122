// Replacing a file's content in one step: old or new, never a mixture, never
// readable by others, links replaced rather than followed.
#include "platform/host/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "platform/core/last_error.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw::plat {
namespace {

namespace fs = std::filesystem;

// Runs ReplaceFileAtomically against real files in a temporary folder and compares content, mode,
// owner and folder listing afterwards. The helpers write a file with an exact mode, read it back,
// read a mode without following links, and list the names a test did not expect, which is how a
// leftover temporary file shows up. One test observes the steps of a replacement through a hook,
// and another starts the test binary again on a tiny file system to run out of space. Two tests
// depend on the user: changing an owner needs the superuser, while the read-only refusal is
// checked only for ordinary users.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// mode is set. Writing first lets a mode such as 0400 be used, and setting the mode explicitly
// keeps the umask out of the result.
void Put(const fs::path& p, const std::string& s, mode_t mode) {
  std::ofstream(p, std::ios::binary) << s;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

// Uses lstat so that a link reports on itself and not on its target. The mask 07777 drops the file
// type and keeps the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Entries of the folder other than the ones named.
std::vector<std::string> Others(const fs::path& dir, const std::vector<std::string>& known) {
  // Directory order is unspecified, so callers look only at emptiness or size. With an empty
  // `known` the result counts everything in the folder.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
  }
  return out;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // A plain name lands directly in the folder that Others lists, so a stray file beside the target
  // is noticed.
  fs::path P(const std::string& name) const { return dir_.path() / name; }
  test::TempDir dir_;
};

TEST_F(AtomicFileTest, NewAndReplacedFilesGetContentAndAModeNoWiderThanBeforeNorForOthers) {
  const mode_t oldUmask = ::umask(0);  // the new file's mode must not depend on it
  struct Case {
    const char* name;
    bool exists;
    mode_t before;
    mode_t after;
  };
  // For an existing file the expected mode is the old one masked with 0660: 0644 gives 0640, 0777
  // gives 0660, 0750 gives 0640, and 0200 stays as it is. A file that did not exist gets 0600.
  const Case cases[] = {
      {"new.pfx", false, 0, 0600},      {"private.pfx", true, 0600, 0600},
      {"shared.pfx", true, 0644, 0640}, {"group.pfx", true, 0660, 0660},
      {"wide.pfx", true, 0777, 0660},   {"exec.pfx", true, 0750, 0640},
      {"narrow.pfx", true, 0200, 0200},
  };
  for (const Case& c : cases) {
    // The old text is longer than "new", so overwriting in place without truncating would leave a
    // visible tail.
    if (c.exists) Put(P(c.name), "old content that is longer than the new one", c.before);
    ASSERT_TRUE(ReplaceFileAtomically(Bytes("new"), P(c.name).string())) << c.name;
    EXPECT_EQ(GetLastError(), 0u);
    // A file kept at 0200 cannot be read back by an ordinary user, so owner read is added for
    // Slurp. The mode comparison below therefore ignores 0400 on both sides.
    fs::permissions(P(c.name), fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(Slurp(P(c.name)), "new") << c.name;
    EXPECT_EQ(ModeOf(P(c.name)) & ~0400, c.after & ~0400)
        << c.name << std::oct << " " << ModeOf(P(c.name));
  }
  ::umask(oldUmask);

  // An empty buffer gives an empty file; "\" separates folders as "/" does.
  fs::create_directory(P("sub"));
  // On Linux a backslash is an ordinary file name character, so without the translation this would
  // not end up as e.bin inside sub.
  const std::string ansi = dir_.str() + "\\sub\\e.bin";
  ASSERT_TRUE(ReplaceFileAtomically({}, ansi));
  EXPECT_TRUE(fs::exists(P("sub/e.bin")));
  EXPECT_EQ(fs::file_size(P("sub/e.bin")), 0u);

  // The folder may hold only the subfolder and the case files; another name would be a temporary
  // file left behind.
  std::vector<std::string> names{"sub"};
  for (const Case& c : cases) names.push_back(c.name);
  EXPECT_TRUE(Others(dir_.path(), names).empty());
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  Put(P("theirs.pfx"), "old", 0640);
  // The two ids differ so that a swap of owner and group would show. Mode 0640 is already within
  // 0660, so it is expected back unchanged.
  ASSERT_EQ(::chown(P("theirs.pfx").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(ReplaceFileAtomically(Bytes("new"), P("theirs.pfx").string()));
  struct stat st {};
  ASSERT_EQ(::stat(P("theirs.pfx").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Slurp(P("theirs.pfx")), "new");
}

TEST_F(AtomicFileTest, ALinkAtTheTargetIsReplacedNeverFollowed) {
  // Mode 0644 makes a followed link visible even without a content change, since narrowing would
  // turn it into 0640.
  Put(P("victim"), "must stay", 0644);
  fs::create_symlink(P("victim"), P("link.pfx"));
  // Following this link would create "nowhere", which is checked below.
  fs::create_symlink(P("nowhere"), P("dangling.pfx"));
  ASSERT_TRUE(ReplaceFileAtomically(Bytes("pfx"), P("link.pfx").string()));
  ASSERT_TRUE(ReplaceFileAtomically(Bytes("pfx"), P("dangling.pfx").string()));
  EXPECT_EQ(Slurp(P("victim")), "must stay");
  EXPECT_EQ(ModeOf(P("victim")), 0644u);
  EXPECT_FALSE(fs::exists(P("nowhere")));
  for (const char* n : {"link.pfx", "dangling.pfx"}) {
    // symlink_status does not follow links, so a link that survived would fail here even if it led
    // to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(P(n)))) << n;
    EXPECT_EQ(Slurp(P(n)), "pfx");
    // The mode is that of a new file. Neither the link nor the file behind it, which has 0644,
    // contributes to it.
    EXPECT_EQ(ModeOf(P(n)), 0600u);
  }
}

TEST_F(AtomicFileTest, RefusalsLeaveEverythingAsItWasWithWin32Codes) {
  fs::create_directory(P("folder.pfx"));
  Put(P("keep"), "old", 0600);
  struct Case {
    std::string path;
    uint32_t error;
  };
  // A missing folder, a plain file used as a folder and an empty path all give kPathNotFound. An
  // existing folder as the target gives kAccessDenied, and a path ending in "/" or ".." gives
  // kInvalidName.
  const Case cases[] = {
      {"", err::kPathNotFound},
      {P("folder.pfx").string(), err::kAccessDenied},
      {P("missing/a.pfx").string(), err::kPathNotFound},
      {P("keep/a.pfx").string(), err::kPathNotFound},  // a file on the way
      {dir_.str() + "/", err::kInvalidName},
      {dir_.str() + "/..", err::kInvalidName},
  };
  for (const Case& c : cases) {
    // Cleared so that the code checked below comes from this call and not from the previous case.
    SetLastError(0);
    EXPECT_FALSE(ReplaceFileAtomically(Bytes("x"), c.path)) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(P("folder.pfx")));
  EXPECT_TRUE(fs::is_empty(P("folder.pfx")));
  EXPECT_EQ(Slurp(P("keep")), "old");
  EXPECT_TRUE(Others(dir_.path(), {"folder.pfx", "keep"}).empty());

  // A file its owner made read-only is refused as an overwrite in place
  // would be (the superuser may write anything).
  if (::geteuid() != 0) {
    Put(P("ro.pfx"), "old", 0400);
    // A rename needs write access to the folder, not to the file it replaces, so this refusal
    // shows that the target's own mode is taken into account.
    EXPECT_FALSE(ReplaceFileAtomically(Bytes("x"), P("ro.pfx").string()));
    EXPECT_EQ(GetLastError(), err::kAccessDenied);
    EXPECT_EQ(Slurp(P("ro.pfx")), "old");
  }
}

TEST_F(AtomicFileTest, TheTargetHoldsTheOldContentUntilTheRenameAndTheNewOneAfter) {
  const std::string target = P("a.pfx").string();
  Put(target, "OLD", 0600);
  // Written in pieces of 4096, these 10000 bytes go out as 4096, 4096 and 1808, hence three
  // kWritten steps in the expected order.
  std::string big(10000, 'n');
  std::vector<std::pair<ReplaceStep, std::string>> seen;
  std::vector<size_t> entries;
  // The callback runs inside the replacement and records what a reader would find at that moment.
  // It fills `seen` and `entries` by reference, so both are declared before the hook and outlive
  // it.
  test::ScopedReplaceStepHook hook(
      [&](ReplaceStep s) {
        seen.emplace_back(s, Slurp(target));
        entries.push_back(Others(dir_.path(), {}).size());
      },
      4096);
  ASSERT_TRUE(ReplaceFileAtomically(Bytes(big), target));
  const std::vector<ReplaceStep> order = {ReplaceStep::kTempCreated, ReplaceStep::kWritten,
                                          ReplaceStep::kWritten,     ReplaceStep::kWritten,
                                          ReplaceStep::kSynced,      ReplaceStep::kRenamed,
                                          ReplaceStep::kDone};
  // Must hold before the loop, which indexes `order` by positions in `seen`.
  ASSERT_EQ(seen.size(), order.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, order[i]) << i;
    // Up to and including kSynced a reader gets "OLD"; from kRenamed on it gets all of `big`.
    const bool renamed =
        seen[i].first == ReplaceStep::kRenamed || seen[i].first == ReplaceStep::kDone;
    EXPECT_EQ(seen[i].second, renamed ? big : "OLD") << i;
    EXPECT_EQ(entries[i], renamed ? 1u : 2u) << i;  // the temporary file beside it until then
  }
}

TEST_F(AtomicFileTest, TemporaryFilesOfDeadProcessesGoAtTheNextReplacement) {
  const std::string target = P("a.pfx").string();
  Put(target, "OLD", 0600);
  // Temporary names consist of a dot, the target's name, ".fwtmp.", the process id in decimal and
  // eight hexadecimal digits. The lists below vary one part at a time to show which ones count.
  const std::string own = ".a.pfx.fwtmp." + std::to_string(::getpid()) + ".00000001";
  const std::vector<std::string> kept = {
      own,                                  // ours: another thread may be writing it
      ".a.pfx.fwtmp.1.00000002",            // a live process
      ".b.pfx.fwtmp.1073741000.00000003",   // another file's
      ".a.pfx.fwtmpx.1073741000.00000004",  // not one of ours
  };
  // Linux process ids stay below 4194304, so ids above 1073741000 cannot belong to a running
  // process.
  const std::vector<std::string> stale = {".a.pfx.fwtmp.1073741000.00000005",
                                          ".a.pfx.fwtmp.1073741001.0000abcd"};
  for (const auto& n : kept) Put(P(n), "x", 0600);
  for (const auto& n : stale) Put(P(n), "x", 0600);
  ASSERT_TRUE(ReplaceFileAtomically(Bytes("NEW"), target));
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(P(n))) << n;
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(P(n))) << n;
  std::vector<std::string> all = kept;
  all.push_back("a.pfx");
  EXPECT_TRUE(Others(dir_.path(), all).empty());
}

// A full disk: run in a private mount namespace on a tiny memory file
// system, where the test binary starts itself again.
TEST_F(AtomicFileTest, AFullDiskLeavesTheOldFileWholeAndSaysDiskFull) {
  // The variable selects the role: unset, the test prepares the small file system and runs itself
  // there; set, it does the actual checks in the folder named.
  const char* inner = std::getenv("FW_TEST_SMALL_FS");
  if (inner == nullptr) {
    const std::string mount = dir_.str() + "/small";
    fs::create_directory(mount);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string out;
    // unshare -rm maps the user to root in a new user and mount namespace, so the mount needs no
    // real privileges and disappears with it. Exit code 77 marks a failed mount, and exec makes
    // the inner test's exit code the command's.
    const std::string cmd =
        "unshare -rm sh -c 'mount -t tmpfs -o size=128k fwtest " + mount +
        " || exit 77; FW_TEST_SMALL_FS=" + mount + " exec " + self +
        " --gtest_filter=AtomicFileTest.AFullDiskLeavesTheOldFileWholeAndSaysDiskFull' 2>&1";
    const int rc = test::RunCommand(cmd, &out);
    if (rc == 77 || out.find("unshare:") != std::string::npos) {
      GTEST_SKIP() << "no private mount namespace here: " << out;
    }
    EXPECT_EQ(rc, 0) << out;
    // Exit code 0 alone is not enough, because a filter that matches no test also ends with 0.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  const fs::path root(inner);
  // The old file and its replacement exist side by side until the rename. In 131072 bytes, 20000
  // and 200000 do not fit together, but 20000 and 60000 do.
  const std::string old(20000, 'o');
  Put(root / "a.pfx", old, 0600);
  ByteBuffer huge;
  ASSERT_TRUE(huge.Allocate(200000));
  EXPECT_FALSE(ReplaceFileAtomically(huge.bytes(), (root / "a.pfx").string()));
  EXPECT_EQ(GetLastError(), 112u);
  EXPECT_EQ(Slurp(root / "a.pfx"), old);
  // The partly written temporary file must be gone too; it would otherwise keep the space the next
  // call needs.
  EXPECT_TRUE(Others(root, {"a.pfx"}).empty());
  // Once there is room again the same call goes through.
  ASSERT_TRUE(huge.Allocate(60000));
  EXPECT_TRUE(ReplaceFileAtomically(huge.bytes(), (root / "a.pfx").string()));
  EXPECT_EQ(fs::file_size(root / "a.pfx"), 60000u);
  EXPECT_TRUE(Others(root, {"a.pfx"}).empty());
}

}  // namespace
}  // namespace fw::plat
