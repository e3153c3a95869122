// The library's C exports as a desktop program on Windows calls them: linked
// against FenwickATLv2.dll through the public header, it makes each call of a
// list and writes the answers, which tests/windows/dll_smoke.py compares with
// the Linux build's exports door.
//
//   exports_smoke CALLS ANSWERS
//
// CALLS: one call a line (UTF-8): the method's name and its arguments,
// separated by tabs (SignPkcs7Batch's texts in one, each ended by \x1E). ANSWERS: one line a call
// (UTF-8): the method, the result and the error code, separated by tabs; in the result a backslash,
// tab, carriage return and line feed are written \\, \t, \r and \n.
#include <fenwickatlv2/fwcapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/operation_list.h"

extern "C" int HeaderCallsFromC(void);

namespace {

// The header's text type: the system's WCHAR here.
using Text = std::basic_string<fw_char16_t>;

Text FromUtf8(const std::string& s) {
  Text out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < len && i + k < s.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += len;
    if (c >= 0x10000) {
      out += static_cast<fw_char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<fw_char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<fw_char16_t>(c);
    }
  }
  return out;
}

std::string ToUtf8(const fw_char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct Call {
  std::string method;
  std::vector<Text> strings;
  std::vector<int32_t> ints;
};

// Arg hands argument i to a parameter as the parameter's type needs it:
// integers in C's notation (0x for hexadecimal; up to 0xFFFFFFFF, as two's
// complement).
struct Arg {
  const Call* call;
  size_t i;
  operator const fw_char16_t*() const { return call->strings[i].c_str(); }
  operator int32_t() const { return call->ints[i]; }
};

// Calls export fn with the call's N arguments; the answer is the result as
// text.
template <size_t N, typename F>
std::string Answer(F fn, const Call& c) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    auto r = fn(Arg{&c, I}...);
    if constexpr (std::is_same_v<decltype(r), FW_BSTR>) {
      std::string text = r == nullptr ? std::string() : ToUtf8(r, SysStringLen(r));
      SysFreeString(r);
      return text;
    } else {
      return std::to_string(r);
    }
  }
  (std::make_index_sequence<N>{});
}

using Caller = std::string (*)(const Call&);
struct Export {
  const char* method;
  size_t count;
  Caller call;
};

// One row per C export of the operation list, calling the function the
// public header declares.
const Export kExports[] = {
#define FW_SMOKE_ROW(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, COM_PARAMS, \
                     C_PARAMS, ARGS, PARAM_NAMES, KINDS, ...)                                   \
  {#NAME, sizeof(KINDS) - 1, [](const Call& c) { return Answer<sizeof(KINDS) - 1>(&EXPORT, c); }},
    FW_C_EXPORTS(FW_SMOKE_ROW)
#undef FW_SMOKE_ROW
};

// SignPkcs7Batch, the list export: the texts (separated by \x1E in the
// call's first argument) and the flags; the answer is the messages,
// separated by "|".
std::string Batch(const Call& c) {
  std::vector<Text> texts;
  Text one;
  for (fw_char16_t ch : c.strings[0]) {
    if (ch == u'\x1E') {
      texts.push_back(one);
      one.clear();
    } else {
      one += ch;
    }
  }
  std::vector<const fw_char16_t*> pointers;
  for (const Text& t : texts) pointers.push_back(t.c_str());
  std::vector<FW_BSTR> results(texts.size(), nullptr);
  SignPkcs7Batch(pointers.data(), static_cast<int32_t>(pointers.size()), c.ints[1], results.data());
  std::string out;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i] == nullptr) continue;
    out += (out.empty() ? "" : "|") + ToUtf8(results[i], SysStringLen(results[i]));
    SysFreeString(results[i]);
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exports_smoke CALLS ANSWERS\n");
    return 2;
  }
  if (HeaderCallsFromC() != 0) {
    std::fprintf(stderr, "exports_smoke: the C program's calls failed\n");
    return 1;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) {
    std::fprintf(stderr, "exports_smoke: cannot open the files\n");
    return 2;
  }
  int status = 0;
  static char buf[1 << 16];
  while (std::fgets(buf, sizeof buf, in) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> f = Fields(line);
    Call c{f[0], {}, {}};
    for (size_t i = 1; i < f.size(); ++i) {
      c.strings.push_back(FromUtf8(f[i]));
      c.ints.push_back(
          static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(f[i].c_str(), nullptr, 0))));
    }
    const Export* row = nullptr;
    for (const Export& e : kExports) {
      if (c.method == e.method) row = &e;
    }
    const bool batch = c.method == "SignPkcs7Batch" && c.strings.size() == 2;
    if (!batch && (row == nullptr || row->count != c.strings.size())) {
      std::fprintf(out, "%s\t(no such export)\t\n", c.method.c_str());
      status = 1;
      continue;
    }
    const std::string result = batch ? Batch(c) : row->call(c);
    std::fprintf(out, "%s\t%s\t%d\n", c.method.c_str(), Escaped(result).c_str(),
                 static_cast<int>(GetErrorCode()));
    std::fflush(out);
  }
  std::fclose(in);
  std::fclose(out);
  return status;
}
