// A process that changes a PFX file's password once, for the kill test:
//   pfx_change_child FOLDER NAME OLD NEW MODE
// MODE "run" just changes it; "report" writes one byte per step of the file
// replacement to descriptor 3; "pause" does the same and then waits for a
// byte on descriptor 4 before it goes on, so that its parent can kill it at
// exactly that step. Prints the operation's result.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/capi_engine.h"
#include "platform/core/codepage.h"
#include "platform/host/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string mode = argv[5];
  if (mode != "run") {
    const bool pause = mode == "pause";
    fw::plat::SetReplaceStepHookForTesting(
        [pause](fw::plat::ReplaceStep step) {
          uint8_t b = static_cast<uint8_t>(step);
          if (::write(3, &b, 1) != 1) return;
          if (pause && ::read(4, &b, 1) != 1) _exit(3);
        },
        256);
  }
  auto arg = [&](int i) { return fw::plat::Bstr::FromWide(fw::plat::Utf8ToWide(argv[i])); };
  fw::CapiEngine engine;
  const int32_t rc = engine.ChangePfxPasswd(arg(1), arg(2), arg(3), arg(4), 0);
  std::printf("%d\n", rc);
  return rc == 0 ? 0 : 1;
}
