// Writes the library's module definition (export names and ordinals).
#include <cstdio>
#include <fstream>

#include "interface/method_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fw_gendef OUTPUT.def\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << fw::ModuleDefinition();
  return out ? 0 : 1;
}
