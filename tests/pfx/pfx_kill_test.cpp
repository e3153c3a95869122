// ChangePfxPasswd killed with SIGKILL at random moments, many of them in the
// middle of writing the file: afterwards the file always opens with exactly
// one of the two passwords, and the next change that runs to its end leaves
// no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pfx/pfx_fixtures.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/storage.h"
#include "support/test_env.h"

extern char** environ;

namespace fw {
namespace {

namespace fs = std::filesystem;

enum class Mode { kRun, kReport, kPause };

struct Child {
  pid_t pid = -1;
  int steps = -1;  // the child's step reports (report and pause)
  int go = -1;     // lets a paused child go on
};

Child Start(const std::vector<std::string>& args, Mode mode) {
  int steps[2] = {-1, -1};
  int go[2] = {-1, -1};
  EXPECT_EQ(::pipe2(steps, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, steps[1], 3);
  posix_spawn_file_actions_adddup2(&fa, go[0], 4);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  std::vector<std::string> all = args;
  all.push_back(mode == Mode::kRun ? "run" : mode == Mode::kReport ? "report" : "pause");
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(devnull);
  ::close(steps[1]);
  ::close(go[0]);
  c.steps = steps[0];
  c.go = go[1];
  return c;
}

// Finish reaps the child; true when it was killed.
bool Finish(Child& c) {
  ::close(c.steps);
  ::close(c.go);
  int status = 0;
  EXPECT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  return WIFSIGNALED(status);
}

class PfxKillTest : public test::DataRootTest {
 protected:
  ~PfxKillTest() override { plat::Database::CloseAllForTesting(); }
};

TEST_F(PfxKillTest, AKilledChangeLeavesAFileThatOpensWithExactlyOneOfTheTwoPasswords) {
  test::ScopedEnv dialogs("FWCAPI_DIALOGS", "none");
  const fs::path dir = root() / "files";
  fs::create_directory(dir);
  const std::string pfxName = "mine.pfx";
  fs::copy_file(test::PfxFixtures::Get().Modern(), dir / pfxName);
  const std::string child =
      (fs::read_symlink("/proc/self/exe").parent_path() / "pfx_change_child").string();
  const char16_t* passwords[2] = {u"secret", u"another one"};
  const std::string ansi[2] = {"secret", "another one"};
  int current = 0;

  auto opensWith = [&](int* which) {
    const std::vector<uint8_t> blob = test::ReadBytes((dir / pfxName).string());
    const bool a = plat::PFXVerifyPassword(blob, passwords[0]);
    const bool b = plat::PFXVerifyPassword(blob, passwords[1]);
    *which = a ? 0 : 1;
    return a != b;
  };
  auto args = [&]() {
    return std::vector<std::string>{child, dir.string(), pfxName, ansi[current], ansi[1 - current]};
  };

  // One uninterrupted change: how long a run takes and how many steps the
  // replacement reports.
  const auto t0 = std::chrono::steady_clock::now();
  Child first = Start(args(), Mode::kReport);
  int pieces = 0;  // the written pieces
  uint8_t b = 0;
  while (::read(first.steps, &b, 1) == 1) pieces += b == 1 ? 1 : 0;
  ASSERT_FALSE(Finish(first));
  const auto runTime = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(opensWith(&current));
  ASSERT_EQ(current, 1);
  ASSERT_GE(pieces, 4);

  std::mt19937 rng(20261224);
  int killed = 0, finished = 0;
  std::vector<int> killedAtStep(8, 0);
  const int kRuns = 240;
  for (int run = 0; run < kRuns; ++run) {
    const Mode mode = run % 3 == 0 ? Mode::kPause : run % 3 == 1 ? Mode::kReport : Mode::kRun;
    Child c = Start(args(), mode);
    if (mode == Mode::kPause) {
      // Stop it at one step of the replacement, exactly: each kind of step
      // as often as the others, and any one of the written pieces.
      const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
      const int piece = std::uniform_int_distribution<int>(0, pieces - 1)(rng);
      for (int written = 0; ::read(c.steps, &b, 1) == 1;) {
        if (b == kind && (b != 1 || written == piece)) {
          ::kill(c.pid, SIGKILL);
          ++killedAtStep[b];
          break;
        }
        if (b == 1) ++written;
        if (::write(c.go, &b, 1) != 1) break;
      }
    } else if (mode == Mode::kReport) {
      // Shortly after the temporary file appeared: somewhere in the write.
      if (::read(c.steps, &b, 1) == 1) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(rng)));
      }
      ::kill(c.pid, SIGKILL);
    } else {
      // Anywhere in the whole run, from the start of the process on.
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(runTime).count();
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, us + us / 5)(rng)));
      ::kill(c.pid, SIGKILL);
    }
    if (Finish(c)) {
      ++killed;
    } else {
      ++finished;
    }
    int now = -1;
    ASSERT_TRUE(opensWith(&now)) << "run " << run;
    current = now;
  }
  EXPECT_GT(killed, kRuns / 2);
  for (int step = 0; step <= 4; ++step) EXPECT_GT(killedAtStep[step], 0) << step;

  // A change that runs to its end tidies up after the killed ones.
  Child last = Start(args(), Mode::kRun);
  EXPECT_FALSE(Finish(last));
  ASSERT_TRUE(opensWith(&current));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{pfxName});
  std::printf("%d runs: %d killed, %d finished\n", kRuns, killed, finished);
}

}  // namespace
}  // namespace fw
