/*
 * Keeps two process-wide tables, one of subcommands and one of door factories, which registration
 * calls fill and which are read when usage is printed or a door is made. Around them sit the text
 * helpers shared with the messaging host: JSON quoting, and packing string lists into one argument
 * with a NUL after each item. The rest parses 32-bit integers, words the complaints about bad
 * arguments with help from the method table, and works out where the library lies.
 */
#include "cli.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "door.h"
#include "platform/host/host.h"
#include "tools/method_help.inc"

namespace fwcapi {
namespace {

// The table is built on first use, because FWCAPI_SUBCOMMAND registers from static initialisers in
// other source files, whose order across files is not fixed. A plain global could still be
// unconstructed then.
std::vector<Subcommand>& Registry() {
  static std::vector<Subcommand> cmds;
  return cmds;
}

// RegisterDoor sets one of the two pointers and leaves the other null; MakeDoor relies on that to
// choose the call.
struct DoorEntry {
  DoorFactory plain = nullptr;
  DoorFactoryWithOptions withOptions = nullptr;
};

std::map<std::string, DoorEntry>& Doors() {
  static std::map<std::string, DoorEntry> doors;
  return doors;
}

}  // namespace

// The result is there so that FWCAPI_SUBCOMMAND can initialise a static bool with it, which makes
// the call run at start-up.
bool RegisterSubcommand(const Subcommand& cmd) {
  Registry().push_back(cmd);
  return true;
}

const std::vector<Subcommand>& Subcommands() { return Registry(); }

int UsageError(const std::string& subcommand, const std::string& message) {
  std::fprintf(stderr, "fwcapi %s: %s\n", subcommand.c_str(), message.c_str());
  for (const auto& c : Registry()) {
    if (subcommand == c.name) std::fprintf(stderr, "usage:\n%s\n", c.usage);
  }
  return 2;
}

// The escapes here must cost what QuotedLength in protocol.cpp counts (2 bytes for the short ones,
// 6 for other control characters), or SplitReply's pieces could outgrow their limit.
void AppendJsonString(std::string_view utf8, std::string* out) {
  out->push_back('"');
  for (char ch : utf8) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and pass for control
    // characters below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          *out += buf;
        } else {
          out->push_back(ch);
        }
    }
  }
  out->push_back('"');
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  AppendJsonString(utf8, &out);
  return out;
}

// Registering a name again replaces the earlier entry, whichever overload made it.
bool RegisterDoor(const char* name, DoorFactory factory) {
  Doors()[name] = {factory, nullptr};
  return true;
}

bool RegisterDoor(const char* name, DoorFactoryWithOptions factory) {
  Doors()[name] = {nullptr, factory};
  return true;
}

std::unique_ptr<Door> MakeDoor(const std::string& name, std::string* error) {
  return MakeDoor(name, {}, error);
}

std::unique_ptr<Door> MakeDoor(const std::string& name, const DoorOptions& options,
                               std::string* error) {
  auto it = Doors().find(name);
  if (it == Doors().end()) {
    *error = "unknown door \"" + name + "\"";
    return nullptr;
  }
  // A factory that takes options is called even when there are none; a plain one refuses a
  // non-empty list, naming just the first option.
  if (it->second.withOptions != nullptr) return it->second.withOptions(options, error);
  if (!options.empty()) {
    *error = "door \"" + name + "\" takes no option " + options.front();
    return nullptr;
  }
  return it->second.plain(error);
}

// An item is cut at its first NUL, since a NUL inside it would read back as two items. An empty
// item still adds its terminator.
void AppendListItem(std::string_view item, std::string* arg) {
  arg->append(item.substr(0, item.find('\0')));
  arg->push_back('\0');
}

std::string JoinListArg(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) AppendListItem(item, &out);
  return out;
}

// The views point into `arg`, which must outlive them. "a\0\0b\0" gives "a", "" and "b": the last
// NUL ends an item and starts none, while an unterminated tail still counts as an item. An empty
// `arg` gives no items.
std::vector<std::string_view> SplitListArg(std::string_view arg) {
  std::vector<std::string_view> items;
  size_t start = 0;
  while (start < arg.size()) {
    const size_t nul = arg.find('\0', start);
    if (nul == std::string_view::npos) {
      items.push_back(arg.substr(start));
      break;
    }
    items.push_back(arg.substr(start, nul - start));
    start = nul + 1;
  }
  return items;
}

// `out` is written only on success. Hexadecimal names a bit pattern, so "0xFFFFFFFF" gives -1, and
// so does "-0x1".
bool ParseInt32(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  bool neg = false;
  if (*s == '-' || *s == '+') {
    neg = *s == '-';
    ++s;
  }
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // A lone "-" or "0x" stops here; strtoull would give 0 for it with `end` on the terminator,
  // which looks like success.
  if (*s == '\0') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, base);
  if (*end != '\0') return false;
  if (base == 16) {
    // strtoull returns its largest value on overflow, so this check and the decimal one below also
    // reject numbers too long for 64 bits.
    if (v > 0xFFFFFFFFull) return false;
    auto u = static_cast<uint32_t>(v);
    *out = neg ? static_cast<int32_t>(0u - u) : static_cast<int32_t>(u);
    return true;
  }
  // 2147483648 is accepted only with a minus sign; it is negated as a long long because it does
  // not fit an int32_t before that.
  if (neg ? v > 2147483648ull : v > 2147483647ull) return false;
  *out = neg ? static_cast<int32_t>(-static_cast<long long>(v)) : static_cast<int32_t>(v);
  return true;
}

#define FWCAPI_HELP_ROW(name, text, example, ...) {#name, text, example, {__VA_ARGS__}},
const std::vector<MethodHelp>& MethodHelps() {
  static const std::vector<MethodHelp> rows = {FW_METHOD_HELP_ROWS(FWCAPI_HELP_ROW)};
  return rows;
}
#undef FWCAPI_HELP_ROW

// Matches without regard to ASCII case. The pointer leads into the static table, so it stays valid
// and is not the caller's to free; null means no such method.
const MethodHelp* FindMethodHelp(const std::string& name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& m : MethodHelps()) {
    std::string_view n(m.name);
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) same = lower(n[i]) == lower(name[i]);
    if (same) return &m;
  }
  return nullptr;
}

std::string ArgumentCountError(const std::string& method, size_t count) {
  std::string text =
      method + " takes " + std::to_string(count) + (count == 1 ? " argument" : " arguments");
  if (const MethodHelp* m = FindMethodHelp(method)) {
    // The help's first line is the signature: "str Hash(str strPlainText, int dwFlags)".
    std::string_view first(m->text);
    text +=
        ": " + std::string(first.substr(0, first.find('\n'))) + " (fwcapi help " + m->name + ")";
  }
  return text;
}

// Meant for text that has already failed to parse, as the range itself is not tested:
// "99999999999" is called out of range, "12a" not an integer.
std::string IntegerError(const std::string& what, const std::string& text) {
  // Only the digits decide which complaint fits: "0x1FFFFFFFF" is a number,
  // just not one of 32 bits.
  std::string digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
  // More than two characters are required, so a bare "0x" keeps its "x" and is reported as not an
  // integer.
  bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (hex) digits.erase(0, 2);
  bool number = !digits.empty();
  for (char c : digits) {
    const bool digit =
        (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    number = number && digit;
  }
  if (number) {
    return what + " " + text +
           " is out of range: a 32-bit integer is -2147483648 to 2147483647, or 0x0 to "
           "0xFFFFFFFF";
  }
  return what + " \"" + text + "\" is not an integer (decimal, or hexadecimal with 0x)";
}

#ifdef _WIN32
std::string ProgramFolder() {
  const std::string self = fw::plat::ModulePathOf(reinterpret_cast<const void*>(&ProgramFolder));
  const size_t slash = self.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}
#endif

std::string LibraryPath() {
  if (const char* v = std::getenv("FWCAPI_LIBRARY"); v != nullptr && *v != '\0') return v;
#ifdef _WIN32
  // Installed, the library sits beside the programs.
  const std::string folder = ProgramFolder();
  return folder.empty() ? "FenwickATLv2.dll" : folder + "\\FenwickATLv2.dll";
#else
  char self[PATH_MAX];
  // readlink writes no terminator, hence the byte held back for the one added below.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libFenwickATLv2.so";
  self[n] = '\0';
  std::string dir(self);
  // Drops the program's name: "/opt/fw/bin/fwcapi" leads to
  // "/opt/fw/bin/../lib/libFenwickATLv2.so".
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../lib/libFenwickATLv2.so";
#endif
}

}  // namespace fwcapi
