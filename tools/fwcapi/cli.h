// Subcommands of the fwcapi tool. Each source file of the tool registers its
// own subcommands with FWCAPI_SUBCOMMAND; main() dispatches on argv[1].
#pragma once

#include <string>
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

// UsageError prints a message and the subcommand's usage to stderr; returns 2.
int UsageError(const std::string& subcommand, const std::string& message);

// JsonString quotes a UTF-8 text as a JSON string.
std::string JsonString(const std::string& utf8);

}  // namespace fwcapi

#define FWCAPI_CONCAT2(a, b) a##b
#define FWCAPI_CONCAT(a, b) FWCAPI_CONCAT2(a, b)
#define FWCAPI_SUBCOMMAND(name, usage, fn)                 \
  static const bool FWCAPI_CONCAT(fwcapi_reg_, __LINE__) = \
      ::fwcapi::RegisterSubcommand({name, usage, fn})
