// Subcommands of the fwcapi tool. Each source file of the tool registers its
// own subcommands with FWCAPI_SUBCOMMAND; main() dispatches on argv[1].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwcapi {

// A subcommand gets its own arguments (after the subcommand's name) and
// returns the exit status: 0 success, 1 failure, 2 usage error.
using SubcommandFn = int (*)(const std::vector<std::string>& args);

struct Subcommand {
  const char* name;
  const char* usage;  // one or more lines, shown by "fwcapi help"
  SubcommandFn run;
};

bool RegisterSubcommand(const Subcommand& cmd);
const std::vector<Subcommand>& Subcommands();

// ShowHelp prints the tool's usage (no arguments), one subcommand's, or one
// method's reference; returns the exit status.
int ShowHelp(const std::vector<std::string>& args);

// UseMachineRoot makes the machine's data root the home of HKCR and HKLM for
// the rest of this process and the library it loads, creating the root
// (readable by every user) where it is missing. False, with a message, when
// it cannot (not root).
bool UseMachineRoot(const char* subcommand);

// What a failing command knew that helps explain the failure.
struct FailureContext {
  bool passwordGiven = true;
};

// ReportFailure prints why an administration command failed: what it was
// doing, the error code with its catalogue text, the platform's code with
// the system's message, and a hint where one helps. Returns 1.
int ReportFailure(const std::string& command, const std::string& what, int32_t errorCode,
                  uint32_t capi, const FailureContext& context = {});

// UsageError prints a message and the subcommand's usage to stderr; returns 2.
int UsageError(const std::string& subcommand, const std::string& message);

// JsonString quotes a UTF-8 text as a JSON string: control characters are
// escaped, everything else is kept as it is. AppendJsonString writes the
// same onto the end of `out` (no copy of the text on the way, for replies
// that carry what callers would rather not leave behind).
std::string JsonString(std::string_view utf8);
void AppendJsonString(std::string_view utf8, std::string* out);

}  // namespace fwcapi

#define FWCAPI_CONCAT2(a, b) a##b
#define FWCAPI_CONCAT(a, b) FWCAPI_CONCAT2(a, b)
#define FWCAPI_SUBCOMMAND(name, usage, fn)                 \
  static const bool FWCAPI_CONCAT(fwcapi_reg_, __LINE__) = \
      ::fwcapi::RegisterSubcommand({name, usage, fn})
