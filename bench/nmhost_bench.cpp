// The browser door's host in process: one page call as fwcapi-nmhost serves
// it (the request's JSON read, the call made through the progid door on the
// registered library, the reply written), without the browser. Each call is
// timed both ways the door can reach the control: with the result and the
// error pair in one call (IFWPageCall), and through IDispatch alone (the
// method, then GetErrorCode, GetCapiErrorCode and GetErrorMsg).
//   build-release/bin/nmhost_bench
// Needs fwcapi beside it (it registers the library in a scratch data root).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "door.h"
#include "protocol.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOrigin = "https://trade.example.com";

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Scene makes a scratch data root with the library registered and the
// origin allowed, once per process.
void Scene() {
  static const bool ready = [] {
    char tmpl[] = "/tmp/fw-nmhost-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    setenv("FWCAPI_HOME", (std::string(dir) + "/data").c_str(), 1);
    setenv("FWCAPI_SYSTEM_HOME", (std::string(dir) + "/machine").c_str(), 1);
    setenv("HOME", dir, 1);
    setenv("FWCAPI_DIALOGS", "none", 1);
    const std::string fwcapi = (BinDir() / "fwcapi").string();
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system((fwcapi + " register" + quiet).c_str()) != 0 ||
        std::system((fwcapi + " reg set HKLM 'Software\\KOVA\\FenwickATLv2\\AllowedOrigins' " +
                     kOrigin + " --sz ''" + quiet)
                        .c_str()) != 0) {
      std::fprintf(stderr, "nmhost_bench: cannot register %s/fwcapi's library\n", BinDir().c_str());
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

void Serve(benchmark::State& state, bool dispatchOnly, const std::string& request) {
  Scene();
  fwcapi::DoorOptions options = {std::string("--origin=") + kOrigin};
  if (dispatchOnly) options.push_back("--dispatch-only");
  fwnm::Session session(
      [&](const std::string&, std::string* error) {
        return fwcapi::MakeDoor("progid", options, error);
      },
      [](const std::string&) { return true; }, false);
  const auto opened = session.Handle(std::string(R"({"type":"open","origin":")") + kOrigin + "\"}");
  if (opened.empty() || opened[0].find("\"ok\":true") == std::string::npos) {
    state.SkipWithError(("the control did not open: " + (opened.empty() ? "" : opened[0])).c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<std::string> reply = session.Handle(request);
    benchmark::DoNotOptimize(reply);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string version = R"({"id":7,"method":"GetVersion","args":[]})";
  const std::string hash =
      R"({"id":8,"method":"Hash","args":["BUY 2330 TSMC 1000 @ 1085.00 ACCOUNT 9876-543210",3]})";
  for (bool dispatchOnly : {false, true}) {
    const std::string way = dispatchOnly ? "/dispatch-only" : "/one-call";
    fw::bench::RegisterRepeated("GetVersion" + way,
                                [=](benchmark::State& s) { Serve(s, dispatchOnly, version); });
    fw::bench::RegisterRepeated("Hash" + way,
                                [=](benchmark::State& s) { Serve(s, dispatchOnly, hash); });
  }
  fw::bench::MedianReporter reporter;
  fw::bench::RunAll(&argc, argv, &reporter);
  std::printf("\nOne page call served by the host (median of five repetitions):\n");
  for (const char* op : {"GetVersion", "Hash"}) {
    const double one = reporter.times[std::string(op) + "/one-call"];
    const double four = reporter.times[std::string(op) + "/dispatch-only"];
    std::printf("  %-10s one call %6.2f us   through IDispatch alone %6.2f us   saved %5.2f us\n",
                op, one, four, four - one);
  }
  return 0;
}
