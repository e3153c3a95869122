// "fwcapi reg": read and write the emulated registry.
#include <cstdio>

#include "cli.h"
#include "door.h"
#include "platform/core/codepage.h"
#include "platform/registry/registry.h"

namespace fwcapi {
namespace {

using fw::plat::RegKey;
using fw::plat::RootKey;

constexpr const char* kUsage =
    "  fwcapi reg get ROOT KEY [NAME]                print a key's values (or one) as JSON\n"
    "  fwcapi reg set ROOT KEY NAME (--sz TEXT | --dword N | --binary HEX)\n"
    "  fwcapi reg delete ROOT KEY [NAME]             delete a value, or the key with its subtree\n"
    "      ROOT is HKCU, HKLM or HKCR (or the long names); KEY uses \\ between keys;\n"
    "      NAME \"\" is the key's default value; \"fwcapi reg --system ...\" (as root) reads\n"
    "      and writes the machine's HKLM and HKCR, which every user sees";

// Writes two uppercase digits per byte, high half first, so the bytes 0x0A 0xFF give "0AFF" and an
// empty vector gives "".
std::string Hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Chooses the JSON form from the type: text for the two string types, a number for a four-byte
// DWORD, and hex digits for the rest. A DWORD of another size takes the last branch too, and is
// labelled REG_BINARY like every type without its own case.
std::string ValueJson(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
  std::string v;
  const char* t = "REG_BINARY";
  if (type == fw::plat::kRegSz || type == fw::plat::kRegExpandSz) {
    t = type == fw::plat::kRegSz ? "REG_SZ" : "REG_EXPAND_SZ";
    std::string s(data.begin(), data.end());
    // Registry strings usually carry their terminator in the data, so the text is cut at the first
    // NUL to keep it out of the JSON.
    if (size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    v = JsonString(fw::plat::AnsiToUtf8(s));
  } else if (type == fw::plat::kRegDword && data.size() == 4) {
    t = "REG_DWORD";
    // The bytes are little-endian: 01 02 00 00 gives 1 + 2 * 256 = 513. The top byte is cast
    // before the shift because a value of 0x80 or more would not fit a signed int.
    uint32_t u = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    v = std::to_string(u);
  } else {
    v = JsonString(Hex(data));
  }
  return "{\"name\":" + JsonString(fw::plat::AnsiToUtf8(name)) + ",\"type\":\"" + t +
         "\",\"value\":" + v + "}";
}

int Fail(const char* what, uint32_t code) {
  return ReportFailure("reg", std::string(what) + " failed", 0, code);
}

int Reg(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  // --system: the machine's keys for every user (an administrator adding a
  // site to the machine allow-list).
  if (!args.empty() && args[0] == "--system") {
    args.erase(args.begin());
    if (!UseMachineRoot("reg")) return 1;
  }
  if (args.size() < 3) return UsageError("reg", "missing arguments");
  RootKey root;
  if (!fw::plat::ParseRootKey(args[1], &root)) return UsageError("reg", "unknown root " + args[1]);
  const std::string key = fw::plat::Utf8ToAnsi(args[2]);
  const std::string& verb = args[0];
  if (verb == "get") {
    RegKey k;
    if (uint32_t e = RegKey::Open(root, key, fw::plat::kKeyRead, &k); e != 0)
      return Fail("open", e);
    if (args.size() >= 4) {
      std::string name = fw::plat::Utf8ToAnsi(args[3]);
      uint32_t type = 0;
      std::vector<uint8_t> data;
      if (uint32_t e = k.ReadValue(name, &type, &data); e != 0) return Fail("read", e);
      std::printf("%s\n", ValueJson(name, type, data).c_str());
      return 0;
    }
    std::string out = "{\"key\":" + JsonString(args[2]) + ",\"subkeys\":[";
    std::string sub;
    for (uint32_t i = 0; k.EnumKey(i, &sub) == 0; ++i) {
      out += (i ? "," : "") + JsonString(fw::plat::AnsiToUtf8(sub));
    }
    out += "],\"values\":[";
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; k.EnumValue(i, &name, &type, &data) == 0; ++i) {
      out += (i ? "," : "") + ValueJson(name, type, data);
    }
    std::printf("%s]}\n", out.c_str());
    return 0;
  }
  if (verb == "set") {
    if (args.size() != 6) return UsageError("reg", "set needs NAME and one typed value");
    RegKey k;
    if (uint32_t e = RegKey::Create(root, key, &k); e != 0) return Fail("create", e);
    std::string name = fw::plat::Utf8ToAnsi(args[3]);
    uint32_t e = 0;
    if (args[4] == "--sz") {
      e = k.SetString(name, fw::plat::Utf8ToAnsi(args[5]));
    } else if (args[4] == "--dword") {
      // A DWORD is unsigned: 4294967295 is as good as 0xffffffff or -1.
      uint32_t v = 0;
      int32_t signedValue = 0;
      const std::string& text = args[5];
      const bool decimal = !text.empty() && text.size() <= 10 &&
                           text.find_first_not_of("0123456789") == std::string::npos &&
                           std::stoull(text) <= 0xFFFFFFFFull;
      if (decimal) {
        v = static_cast<uint32_t>(std::stoull(text));
      } else if (ParseInt32(text, &signedValue)) {
        v = static_cast<uint32_t>(signedValue);
      } else {
        return UsageError("reg", "bad number " + text);
      }
      e = k.SetDword(name, v);
    } else if (args[4] == "--binary") {
      const std::string& h = args[5];
      if (h.size() % 2 != 0) return UsageError("reg", "odd number of hex digits");
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < h.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
      }
      e = k.SetValue(name, fw::plat::kRegBinary, bytes.data(), static_cast<uint32_t>(bytes.size()));
    } else {
      return UsageError("reg", "unknown type " + args[4]);
    }
    return e == 0 ? 0 : Fail("write", e);
  }
  if (verb == "delete") {
    if (args.size() == 3) {
      uint32_t e = RegKey::DeleteTree(root, key);
      return e == 0 ? 0 : Fail("delete", e);
    }
    RegKey k;
    if (uint32_t e = RegKey::Open(root, key, fw::plat::kKeyAllAccess, &k); e != 0) {
      return Fail("open", e);
    }
    uint32_t e = k.DeleteValue(fw::plat::Utf8ToAnsi(args[3]));
    return e == 0 ? 0 : Fail("delete", e);
  }
  return UsageError("reg", "unknown verb " + verb);
}

FWCAPI_SUBCOMMAND("reg", kUsage, Reg);

}  // namespace
}  // namespace fwcapi
