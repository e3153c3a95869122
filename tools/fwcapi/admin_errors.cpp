// How the administration commands report a failure: in words a person can
// act on, never as a bare number.
#include <cstdio>
#include <string>

#include "cli.h"
#include "engine/catalogue.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/crypt/data_protection.h"
#include "platform/host/host.h"

namespace fwcapi {
namespace {

// A hint for the platform codes whose cause a person can fix from here.
std::string HintFor(uint32_t capi, const FailureContext& context) {
  namespace err = fw::plat::err;
  switch (capi) {
    case err::kNteBadKeyState:
      return "the private key was installed without --exportable, so it cannot leave the "
             "store; install the PFX again with \"fwcapi pfx import FILE --exportable\" to "
             "allow backups";
    case err::kCryptEAsn1BadTag:
      return "the file is not a certificate in DER or PEM form";
    case err::kInvalidPassword:
      return context.passwordGiven
                 ? "the password is wrong"
                 : "the file is protected by a password: give it with --password-file PATH";
    case err::kAccessDenied:
      return "the data root cannot be written (read-only, or another user's)";
    default:
      return {};
  }
}

}  // namespace

int ReportFailure(const std::string& command, const std::string& what, int32_t errorCode,
                  uint32_t capi, const FailureContext& context) {
  std::fprintf(stderr, "fwcapi %s: %s\n", command.c_str(), what.c_str());
  if (errorCode != 0) {
    std::fprintf(stderr, "  error %d: %s\n", errorCode, fw::ErrorMessageUtf8(errorCode).c_str());
  }
  if (capi != 0) {
    std::string message = fw::plat::AnsiToUtf8(fw::plat::FormatSystemMessage(capi));
    // The system's messages end in a line break of their own.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    std::fprintf(stderr, "  platform 0x%08X: %s\n", capi, message.c_str());
  }
  // The protection key explains more failures than any single code does.
  if (std::string problem = fw::plat::ProtectionKeyProblem(); !problem.empty()) {
    std::fprintf(stderr, "  cause: %s\n", problem.c_str());
  } else if (std::string hint = HintFor(capi, context); !hint.empty()) {
    std::fprintf(stderr, "  hint: %s\n", hint.c_str());
  }
  return 1;
}

}  // namespace fwcapi
