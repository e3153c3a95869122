/*
 * Turns JSON text into a tree of Json values by recursive descent, and provides the lookups and
 * the wiping that users of the tree need. ParseJson resets the result and hands the text to a
 * Parser, whose readers share one cursor and one error text. A reader that succeeds leaves the
 * cursor just past what it read; the first failure ends the whole parse. After a failure the
 * result may hold the part read so far, so the caller has to wipe it in that case too.
 */
#include "json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fwnm {
namespace {

// WipeOnExit wipes a value being read when its reader leaves, so that a
// request refused half-way leaves no password behind (a value moved into
// its parent is empty by then).
struct WipeOnExit {
  Json& value;
  ~WipeOnExit() { value.Wipe(); }
};

class Parser {
 public:
  // The parser keeps a view, not a copy, so the text must stay alive and unchanged until Run
  // returns.
  explicit Parser(std::string_view s) : s_(s) {}

  bool Run(Json* out, std::string* error) {
    SkipSpace();
    if (!Value(out, 0)) {
      *error = error_ + " at byte " + std::to_string(pos_);
      return false;
    }
    SkipSpace();
    // Literal stops right after its word, so for "nullx" the value itself succeeds and the
    // left-over x is refused here.
    if (pos_ != s_.size()) {
      *error = "unexpected text after the value at byte " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  // The result is always false, so that a reader can fail and return in one statement. The first
  // reason is kept, and Run adds the cursor's position to it.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Fail("unknown word");
    pos_ += word.size();
    return true;
  }

  bool Value(Json* out, int depth) {
    // The outermost value has depth 0, so 17 nested arrays pass and an 18th bracket, at depth 17,
    // fails. The limit bounds the recursion here and, for parsed values, in Json::Wipe.
    if (depth > kMaxJsonDepth) return Fail("nested too deeply");
    if (pos_ >= s_.size()) return Fail("unexpected end");
    switch (s_[pos_]) {
      case '{':
        return Object(out, depth);
      case '[':
        return Array(out, depth);
      case '"':
        out->kind = Json::Kind::kString;
        return String(&out->text);
      case 't':
        out->kind = Json::Kind::kBool;
        out->boolean = true;
        return Literal("true");
      case 'f':
        out->kind = Json::Kind::kBool;
        return Literal("false");
      case 'n':
        out->kind = Json::Kind::kNull;
        return Literal("null");
      default:
        return Number(out);
    }
  }

  bool Object(Json* out, int depth) {
    out->kind = Json::Kind::kObject;
    ++pos_;
    SkipSpace();
    // The empty object is taken here because the loop below demands a name each time round; for
    // the same reason a comma right before '}' is refused.
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a member name");
      JsonMember member;
      // Declared after member, so its destructor runs first, while the value's storage still
      // exists.
      const WipeOnExit wipeValue{member.value};
      if (!String(&member.name)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      if (!Value(&member.value, depth + 1)) return false;
      out->members.push_back(std::move(member));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool Array(Json* out, int depth) {
    out->kind = Json::Kind::kArray;
    ++pos_;
    SkipSpace();
    // Only an empty array may close here. In "[1,]" the ']' after the comma reaches Value and
    // fails as "not a value".
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      Json item;
      const WipeOnExit wipeItem{item};
      if (!Value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool Number(Json* out) {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // A leading 0 is the whole integer part: "0.5" goes on to the fraction, while "05" stops after
    // the 0 and leaves the 5 for the caller to refuse.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return Fail("not a value");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("a number needs digits after '.'");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("a number needs digits in its exponent");
    }
    // strtod needs terminated text, which a view does not promise. It sees only what passed the
    // grammar above, so spellings it would accept by itself, such as "inf", never reach it.
    const std::string text(s_.substr(start, pos_ - start));
    out->kind = Json::Kind::kNumber;
    out->number = std::strtod(text.c_str(), nullptr);  // huge values become infinity
    return true;
  }

  // Writes one code point as one to four bytes, six bits in each byte after the first: U+20AC
  // becomes E2 82 AC. The caller must have replaced surrogates already, as nothing is checked
  // here.
  static void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits of either case, so "00e9" gives 0xE9. The cursor must stand just
  // after the 'u'.
  bool Hex4(uint32_t* out) {
    if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail("bad \\u escape");
      }
    }
    *out = v;
    return true;
  }

  // Utf8Char checks one encoded character starting at pos_ and copies it.
  bool Utf8Char(std::string* out) {
    const auto b0 = static_cast<unsigned char>(s_[pos_]);
    size_t len = 0;
    uint32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return Fail("invalid UTF-8");
    }
    if (pos_ + len > s_.size()) return Fail("invalid UTF-8");
    for (size_t i = 1; i < len; ++i) {
      const auto b = static_cast<unsigned char>(s_[pos_ + i]);
      if ((b & 0xC0) != 0x80) return Fail("invalid UTF-8");
      cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by length, the smallest code point that needs that many bytes. It refuses overlong
    // forms: C0 AF decodes to 0x2F, below the 0x80 required of two bytes. The other tests refuse
    // surrogates and values past U+10FFFF, which a lead byte such as F5 would give.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return Fail("invalid UTF-8");
    }
    out->append(s_.substr(pos_, len));
    pos_ += len;
    return true;
  }

  // Reads member names and string values alike; the cursor must be on the opening quote.
  bool String(std::string* out) {
    ++pos_;  // the opening quote
    out->clear();
    // The text never grows: a string that grew would give back blocks
    // holding part of a password. Decoding only shortens, so the quoted
    // length is enough.
    size_t end = pos_;
    while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    // A backslash as the very last byte moves end one past the text, hence the min.
    out->reserve(std::min(end, s_.size()) - pos_);
    for (;;) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        if (!Utf8Char(out)) return false;
        continue;
      }
      if (++pos_ >= s_.size()) return Fail("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          // A high half followed by a low half forms one character: D83D and DE00 give 0x10000 +
          // (0x3D << 10) + 0x200 = 0x1F600. The cursor is at most at the end of the text here, so
          // substr cannot throw.
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const size_t save = pos_;
            pos_ += 2;
            uint32_t low = 0;
            if (!Hex4(&low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;  // a lone high half; the next escape stands alone
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          AppendUtf8(cp, out);
          break;
        }
        default:
          return Fail("unknown escape");
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Walks the whole tree, member names included. Kinds, numbers and booleans keep their values.
void Json::Wipe() noexcept {
  fw::WipeString(text);
  for (Json& item : items) item.Wipe();
  for (auto& [name, value] : members) {
    fw::WipeString(name);
    value.Wipe();
  }
}

// The scan runs to the end instead of stopping at the first match, which makes the last duplicate
// win. The pointer leads into members and is good only while that vector is unchanged. A value
// without members gives null.
const Json* Json::Find(std::string_view key) const {
  const Json* found = nullptr;
  for (const auto& m : members) {
    if (m.name == key) found = &m.value;
  }
  return found;
}

bool Json::AsInteger(int64_t min, int64_t max, int64_t* out) const {
  // The finite test must be there because floor leaves infinity equal to itself, and "1e999" is
  // read as infinity. Spellings such as 1.0 and 1e2 count as integers.
  if (kind != Kind::kNumber || !std::isfinite(number) || std::floor(number) != number) return false;
  // The range is checked before the cast, since converting a double that does not fit is undefined
  // behaviour. When the answer is false, out is left alone.
  if (number < static_cast<double>(min) || number > static_cast<double>(max)) return false;
  *out = static_cast<int64_t>(number);
  return true;
}

// The reset drops whatever out held before; without it, old members or items would remain beside
// the new ones.
bool ParseJson(std::string_view text, Json* out, std::string* error) {
  *out = Json{};
  return Parser(text).Run(out, error);
}

}  // namespace fwnm
