// fw_genjs writes the page object web/fwcapi.js from its template and the
// control's method table, so that the page sees exactly the methods, the
// parameter names and the types that the control has.
//   fw_genjs TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "interface/method_table.h"

namespace {

bool Replace(std::string* text, const std::string& marker, const std::string& with) {
  const size_t at = text->find(marker);
  if (at == std::string::npos) return false;
  text->replace(at, marker.size(), with);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fw_genjs TEMPLATE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  std::string table = "[\n";
  for (const auto& m : fw::Methods()) {
    table += "    [\"" + std::string(m.name) + "\", \"" + m.paramKinds + "\", [";
    for (size_t i = 0; i < m.paramNames.size(); ++i) {
      table += (i == 0 ? "\"" : ", \"") + std::string(m.paramNames[i]) + "\"";
    }
    table += "]],\n";
  }
  table += "  ]";
  if (!in || !Replace(&text, "@METHODS@", table) ||
      !Replace(&text, "@GENERATED_NOTE@",
               "Written by fw_genjs from web/fwcapi.js.in and the control's method table: edit "
               "those, then run\n// \"cmake --build --preset default --target update-web\".")) {
    std::fprintf(stderr, "fw_genjs: cannot read the template %s\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
