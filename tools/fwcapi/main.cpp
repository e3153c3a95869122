// fwcapi: the command-line tool of the component. "fwcapi call" and "fwcapi
// run" drive the engine's operations; the other subcommands administer the
// platform's registry, stores and key containers.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

namespace {

int Help(const std::vector<std::string>&) {
  std::printf("usage: fwcapi SUBCOMMAND [ARGS...]\n\n");
  for (const auto& c : fwcapi::Subcommands()) std::printf("%s\n\n", c.usage);
  return 0;
}

FWCAPI_SUBCOMMAND("help", "  fwcapi help                 this text", Help);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Help({});
    return 2;
  }
  std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : fwcapi::Subcommands()) {
    if (name == c.name) return c.run(args);
  }
  std::fprintf(stderr, "fwcapi: unknown subcommand \"%s\" (try \"fwcapi help\")\n", name.c_str());
  return 2;
}
