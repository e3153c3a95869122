// fwcapi: the command-line tool of the component. "fwcapi call" and "fwcapi
// run" drive the engine's operations; the other subcommands administer the
// platform's registry, stores and key containers.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fwcapi::ShowHelp({});
    return 2;
  }
  std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (name == "--help" || name == "-h") return fwcapi::ShowHelp(args);
  for (const auto& c : fwcapi::Subcommands()) {
    if (name == c.name) return c.run(args);
  }
  std::fprintf(stderr, "fwcapi: unknown subcommand \"%s\" (try \"fwcapi help\")\n", name.c_str());
  return 2;
}
