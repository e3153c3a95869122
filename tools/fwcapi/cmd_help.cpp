// "fwcapi help": the tool's own usage, one subcommand's, or one method's
// arguments, flags, error codes and an example, all from the one list of
// operations (so the help cannot drift from what the library offers).
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "door.h"
#include "engine/catalogue.h"

namespace fwcapi {
namespace {

void PrintMethod(const MethodHelp& m) {
  std::fputs(m.text, stdout);
  if (!m.errors.empty()) {
    std::printf("\nErrors (besides 0, success):\n");
    for (int code : m.errors) std::printf("  %d  %s\n", code, fw::ErrorMessageUtf8(code).c_str());
  }
  std::printf("\nExample:\n  %s\n", m.example);
}

void PrintOverview() {
  std::printf("usage: fwcapi SUBCOMMAND [ARGS...]\n\n");
  for (const auto& c : Subcommands()) std::printf("%s\n\n", c.usage);
  std::printf(
      "  fwcapi help COMMAND | METHOD\n"
      "      one subcommand's usage, or one method's arguments, flags, error codes and an\n"
      "      example (the methods: fwcapi help methods)\n");
}

int Help(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintOverview();
    return 0;
  }
  if (args.size() > 1) return UsageError("help", "one subcommand or method at a time");
  const std::string& what = args[0];
  if (what == "methods") {
    for (const auto& m : MethodHelps()) std::printf("%s\n", m.name);
    return 0;
  }
  for (const auto& c : Subcommands()) {
    if (what == c.name) {
      std::printf("%s\n", c.usage);
      return 0;
    }
  }
  if (const MethodHelp* m = FindMethodHelp(what)) {
    PrintMethod(*m);
    return 0;
  }
  std::fprintf(stderr,
               "fwcapi help: \"%s\" is neither a subcommand nor a method "
               "(fwcapi help methods lists the methods)\n",
               what.c_str());
  return 2;
}

FWCAPI_SUBCOMMAND("help",
                  "  fwcapi help [COMMAND | METHOD]  this text, or one command's or method's",
                  Help);

}  // namespace

int ShowHelp(const std::vector<std::string>& args) { return Help(args); }

}  // namespace fwcapi
