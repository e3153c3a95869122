// Named shared memory and events: zeroed creation, sharing, lifetime tied to
// the holders (also when a holder is killed), the lock, private names.
#include "platform/host/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/last_error.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::SharedSection;

constexpr const char* kName = "Test Section";
constexpr size_t kSize = 20480;

bool AllZero(const SharedSection& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.data()[i] != 0) return false;
  }
  return true;
}

// A child process that opens the section, writes a mark, optionally takes
// the lock, tells the parent over a pipe and waits to be killed.
pid_t StartHolder(bool takeLock) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);  // never outlives a test that failed before killing it
    ::close(fds[0]);
    SharedSection s;
    if (!s.Open(kName, kSize)) ::_exit(1);
    s.data()[100] = 0x5A;
    std::optional<SharedSection::Guard> guard;
    if (takeLock) guard.emplace(s.Lock());
    char c = 'r';
    if (::write(fds[1], &c, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char c = 0;
  bool ready = ::read(fds[0], &c, 1) == 1;
  ::close(fds[0]);
  if (!ready) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void Kill(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

class SharedMemoryTest : public test::DataRootTest {};

TEST_F(SharedMemoryTest, FirstHolderCreatesZeroedSectionOthersShareIt) {
  SharedSection a, b;
  ASSERT_TRUE(a.Open(kName, kSize));
  EXPECT_TRUE(a.created());
  EXPECT_EQ(a.size(), kSize);
  EXPECT_TRUE(AllZero(a));
  std::memcpy(a.data(), "items", 5);

  ASSERT_TRUE(b.Open(kName, 4096));  // an opener gets the creator's size
  EXPECT_FALSE(b.created());
  EXPECT_EQ(b.size(), kSize);
  EXPECT_EQ(std::memcmp(b.data(), "items", 5), 0);

  // While one holder remains the contents stay; after the last, they vanish.
  a.Close();
  SharedSection c;
  ASSERT_TRUE(c.Open(kName, kSize));
  EXPECT_FALSE(c.created());
  EXPECT_EQ(std::memcmp(c.data(), "items", 5), 0);
  b.Close();
  c.Close();
  EXPECT_FALSE(std::filesystem::exists(plat::SharedObjectName("section", kName)));
  SharedSection d;
  ASSERT_TRUE(d.Open(kName, kSize));
  EXPECT_TRUE(d.created());
  EXPECT_TRUE(AllZero(d));
}

TEST_F(SharedMemoryTest, KilledLastHolderLeavesNothingRemembered) {
  pid_t pid = StartHolder(false);
  ASSERT_GT(pid, 0);
  {
    SharedSection s;
    ASSERT_TRUE(s.Open(kName, kSize));
    EXPECT_FALSE(s.created());
    EXPECT_EQ(s.data()[100], 0x5A);
  }
  Kill(pid);
  pid = StartHolder(false);
  ASSERT_GT(pid, 0);
  Kill(pid);
  SharedSection s;
  ASSERT_TRUE(s.Open(kName, kSize));
  EXPECT_TRUE(s.created());
  EXPECT_TRUE(AllZero(s));
}

TEST_F(SharedMemoryTest, KilledLockHolderDoesNotBlockOthers) {
  SharedSection s;
  ASSERT_TRUE(s.Open(kName, kSize));
  pid_t pid = StartHolder(true);
  ASSERT_GT(pid, 0);
  Kill(pid);
  // Would wait forever if the dead holder's lock stayed.
  SharedSection::Guard g = s.Lock();
  EXPECT_TRUE(g.locked());
  EXPECT_EQ(s.data()[100], 0x5A);
}

TEST_F(SharedMemoryTest, NamesArePrivateToTheUser) {
  const std::string name = plat::SharedObjectName("section", kName);
  EXPECT_EQ(name.find(' '), std::string::npos);
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    SharedSection s;
    ASSERT_TRUE(s.Open(kName, kSize));
    auto perms = std::filesystem::status(name).permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // A section that others may open (opened up, or a link planted) is refused.
  for (const bool link : {false, true}) {
    if (link) {
      ASSERT_EQ(::symlink("/dev/null", name.c_str()), 0);
    } else {
      int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::fchmod(fd, 0644), 0);
      ::close(fd);
    }
    SharedSection s;
    EXPECT_FALSE(s.Open(kName, kSize)) << link;
    ::unlink(name.c_str());
    // The refused attempt left nothing of its own behind.
    EXPECT_FALSE(std::filesystem::exists(plat::SharedObjectName("lock", kName)));
    EXPECT_FALSE(std::filesystem::exists(plat::SharedObjectName("holders", kName)));
  }
  // Another data root is another name space.
  test::TempDir other;
  test::ScopedEnv env("FWCAPI_HOME", other.str().c_str());
  EXPECT_NE(plat::SharedObjectName("section", kName), name);
}

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST_F(SharedMemoryTest, AnotherUserCannotTakeTheNamesFirst) {
  // Another local user creates the names in the system's shared memory
  // (world-writable, so anybody may) before the user's first engine: the
  // objects do not live there, so nothing is taken.
  std::vector<std::string> planted;
  char prefix[80];
  std::snprintf(prefix, sizeof prefix, "/fwcapi-%u-%016llx-", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(Fnv1a(root().string())));
  for (const char* kind : {"lock", "holders", "section"}) {
    const std::string n = std::string(prefix) + kind + "-Test%20Section";
    int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << n;
    ::fchmod(fd, 0666);
    ::close(fd);
    planted.push_back(n);
  }
  SharedSection s;
  EXPECT_TRUE(s.Open(kName, kSize)) << plat::GetLastError();
  for (const auto& n : planted) ::shm_unlink(n.c_str());

  // The user's runtime folder holds them when it is private, and is passed
  // over when others may enter it.
  struct Case {
    mode_t mode;
    bool used;
  };
  for (const Case c : {Case{0700, true}, Case{0777, false}, Case{0755, false}}) {
    test::TempDir runtime;
    ASSERT_EQ(::chmod(runtime.str().c_str(), c.mode), 0);
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.str().c_str());
    const std::string name = plat::SharedObjectName("section", kName);
    EXPECT_EQ(name.rfind(runtime.str() + "/fwcapi/", 0) == 0, c.used) << c.mode << " " << name;
    EXPECT_EQ(name.rfind(root().string() + "/run/", 0) == 0, !c.used) << c.mode << " " << name;
  }
}

TEST_F(SharedMemoryTest, EventsAreSetForThoseWhoKeepThemOpen) {
  // Nobody listens: setting succeeds and leaves nothing behind.
  EXPECT_TRUE(plat::SetNamedEvent("signerMedia_Event"));
  EXPECT_FALSE(std::filesystem::exists(plat::SharedObjectName("event", "signerMedia_Event")));

  plat::NamedEvent ev;
  ASSERT_TRUE(ev.Open("signerMedia_Event"));
  EXPECT_FALSE(ev.IsSet());
  EXPECT_FALSE(ev.Wait(10));
  EXPECT_TRUE(plat::SetNamedEvent("signerMedia_Event"));
  EXPECT_TRUE(ev.IsSet());
  EXPECT_TRUE(ev.Wait(0));
  ASSERT_TRUE(ev.Reset());  // manual reset: stays set until reset
  EXPECT_FALSE(ev.IsSet());
  ::unlink(plat::SharedObjectName("event", "signerMedia_Event").c_str());
}

}  // namespace
}  // namespace fw
