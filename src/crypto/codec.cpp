#include "crypto/codec.h"

#include <array>
#include <cstring>

#include "base/secure_zero.h"
#include "crypto/byte_order.h"

namespace fw::crypto {

namespace {

using internal::LoadBe64;

// ---- Base64 tables, built at compile time from the one alphabet ----

constexpr uint8_t kSlotSkip = 0xFF;  // CR, LF and space: not a slot at all
constexpr uint8_t kSlotPad = 64;
constexpr uint8_t kSlotForeign = 65;

constexpr std::array<uint8_t, 256> MakeSlots() {
  std::array<uint8_t, 256> slots{};
  for (auto& s : slots) s = kSlotForeign;
  for (int i = 0; i < 65; ++i)
    slots[static_cast<uint8_t>(kBase64Table[i])] = static_cast<uint8_t>(i);
  slots['\r'] = kSlotSkip;
  slots['\n'] = kSlotSkip;
  slots[' '] = kSlotSkip;
  return slots;
}
constexpr std::array<uint8_t, 256> kSlots = MakeSlots();

// Fast-path tables: the six value bits of a character already shifted to
// their place in a 24-bit group, or kSlowBit for a character the fast path
// must not handle (pad and skipped characters). A foreign character's value
// 65 only ever contributes its low six bits, so it goes in as 1.
constexpr uint32_t kSlowBit = 1u << 24;
using DecodeTable = std::array<uint32_t, 256>;
constexpr DecodeTable MakeDecodeTable(int shift) {
  DecodeTable t{};
  for (int c = 0; c < 256; ++c) {
    const uint8_t s = kSlots[static_cast<size_t>(c)];
    t[static_cast<size_t>(c)] =
        (s == kSlotPad || s == kSlotSkip) ? kSlowBit : static_cast<uint32_t>(s & 63) << shift;
  }
  return t;
}
alignas(64) constexpr DecodeTable kDec0 = MakeDecodeTable(18);
alignas(64) constexpr DecodeTable kDec1 = MakeDecodeTable(12);
alignas(64) constexpr DecodeTable kDec2 = MakeDecodeTable(6);
alignas(64) constexpr DecodeTable kDec3 = MakeDecodeTable(0);

// Two output characters per 12 input bits.
constexpr std::array<uint16_t, 4096> MakePairs() {
  std::array<uint16_t, 4096> t{};
  for (int v = 0; v < 4096; ++v) {
    const auto hi = static_cast<uint8_t>(kBase64Table[v >> 6]);
    const auto lo = static_cast<uint8_t>(kBase64Table[v & 63]);
    t[static_cast<size_t>(v)] = static_cast<uint16_t>(hi | (lo << 8));  // memory order hi, lo
  }
  return t;
}
alignas(64) constexpr std::array<uint16_t, 4096> kPairs = MakePairs();

inline uint8_t At(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// FindDashes returns the position of the next "----" at or after `from`.
size_t FindDashes(std::string_view s, size_t from) {
  while (from + 4 <= s.size()) {
    const void* hit = std::memchr(s.data() + from, '-', s.size() - from - 3);
    if (hit == nullptr) return std::string_view::npos;
    const size_t i = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    if (s[i + 1] == '-' && s[i + 2] == '-' && s[i + 3] == '-') return i;
    from = i + 1;
  }
  return std::string_view::npos;
}

// PemBody finds the Base64 body of an armoured text (see Base64Decode);
// false when the armour is broken.
bool PemBody(std::string_view text, std::string_view* body) {
  size_t p = 0;
  while (p < text.size() && text[p] == '-') ++p;
  const size_t open = FindDashes(text, p);
  if (open == std::string_view::npos) return false;
  p = open;
  while (p < text.size() && (text[p] == '-' || text[p] == '\r' || text[p] == '\n')) ++p;
  const size_t close = FindDashes(text, p);
  if (close == std::string_view::npos) return false;
  *body = text.substr(p, close - p);
  return true;
}

// DecodeBody decodes into `out` (room for 3 bytes per 4 characters, rounded
// up, plus three bytes of slack) and returns the number of bytes written.
size_t DecodeBody(std::string_view body, uint8_t* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(body.data());
  const size_t n = body.size();
  size_t p = 0;
  uint8_t* o = out;
  for (;;) {
    // Fast path: whole groups of four alphabet (or foreign) characters, four
    // groups per step. Each 8-byte store carries six bytes; the allocation's
    // slack and trailing bytes absorb the rest, and the caller re-zeroes them.
    while (p + 16 <= n) {
      const uint8_t* q = s + p;
      const uint32_t g0 = kDec0[q[0]] | kDec1[q[1]] | kDec2[q[2]] | kDec3[q[3]];
      const uint32_t g1 = kDec0[q[4]] | kDec1[q[5]] | kDec2[q[6]] | kDec3[q[7]];
      const uint32_t g2 = kDec0[q[8]] | kDec1[q[9]] | kDec2[q[10]] | kDec3[q[11]];
      const uint32_t g3 = kDec0[q[12]] | kDec1[q[13]] | kDec2[q[14]] | kDec3[q[15]];
      if ((g0 | g1 | g2 | g3) & kSlowBit) break;
      internal::StoreBe64(o, ((uint64_t{g0} << 24 | g1) << 16));
      internal::StoreBe64(o + 6, ((uint64_t{g2} << 24 | g3) << 16));
      o += 12;
      p += 16;
    }
    if (p + 4 <= n) {
      const uint32_t g = kDec0[s[p]] | kDec1[s[p + 1]] | kDec2[s[p + 2]] | kDec3[s[p + 3]];
      if ((g & kSlowBit) == 0) {
        internal::StoreBe32(o, g << 8);
        o += 3;
        p += 4;
        continue;
      }
    }
    // The last group of a one-line text (usually the padded one): as the
    // slow path below decodes it, without its skipping loops.
    if (p + 4 == n) {
      const uint32_t a = kSlots[s[p]], b = kSlots[s[p + 1]], c = kSlots[s[p + 2]],
                     d = kSlots[s[p + 3]];
      if (a != kSlotSkip && b != kSlotSkip && c != kSlotSkip && d != kSlotSkip) {
        *o++ = static_cast<uint8_t>((a << 2) ^ ((b >> 4) & 3));
        if (c != kSlotPad) {
          *o++ = static_cast<uint8_t>((b << 4) ^ ((c >> 2) & 15));
          if (d != kSlotPad) *o++ = static_cast<uint8_t>((c << 6) ^ (d & 63));
        }
        break;
      }
    }
    // Slow path: one group the general way. A group starts only while a
    // character other than CR, LF and space remains.
    while (p < n && kSlots[s[p]] == kSlotSkip) ++p;
    if (p >= n) break;
    uint32_t slot[4];
    for (uint32_t& v : slot) {
      while (p < n && kSlots[s[p]] == kSlotSkip) ++p;
      v = p < n ? kSlots[s[p++]] : kSlotPad;
    }
    *o++ = static_cast<uint8_t>((slot[0] << 2) ^ ((slot[1] >> 4) & 3));
    if (slot[2] != kSlotPad) {
      *o++ = static_cast<uint8_t>((slot[1] << 4) ^ ((slot[2] >> 2) & 15));
      if (slot[3] != kSlotPad) *o++ = static_cast<uint8_t>((slot[2] << 6) ^ (slot[3] & 63));
    }
  }
  return static_cast<size_t>(o - out);
}

// ---- hexadecimal ----

constexpr std::array<uint16_t, 256> MakeHexPairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<uint16_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[static_cast<size_t>(b)] = static_cast<uint16_t>(static_cast<uint8_t>(kDigits[b >> 4]) |
                                                      (static_cast<uint8_t>(kDigits[b & 15]) << 8));
  }
  return t;
}
constexpr std::array<uint16_t, 256> kHexPairs = MakeHexPairs();

// Value of one digit character, without validation: upper-case it (ASCII
// letters only, as the C locale does), then code - '0' up to '9', else
// code - 0x37, in 8 bits.
constexpr std::array<uint8_t, 256> MakeHexValues() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int u = (c >= 'a' && c <= 'z') ? c - 32 : c;
    t[static_cast<size_t>(c)] = static_cast<uint8_t>(u <= '9' ? u - 0x30 : u - 0x37);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kHexValues = MakeHexValues();

// UntilNul cuts a text at its first NUL, as a C string ends there.
std::string_view UntilNul(std::string_view text) {
  if (text.empty()) return text;
  const void* nul = std::memchr(text.data(), 0, text.size());
  return nul == nullptr
             ? text
             : text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
}

}  // namespace

bool Base64Encode(ByteBuffer& out, const void* data, int32_t length) {
  if (data == nullptr || length < 1) {
    out.Free();
    return false;
  }
  const auto n = static_cast<size_t>(length);
  const size_t textLength = 4 * ((n + 2) / 3);
  if (textLength > static_cast<size_t>(ByteBuffer::kMaxLength)) {
    out.Free();
    return false;
  }
  // Every character is written below.
  if (!out.AllocateForOverwrite(static_cast<int32_t>(textLength))) return false;

  const auto* in = static_cast<const uint8_t*>(data);
  uint8_t* o = out.data();
  size_t i = 0;
  // Six bytes become eight characters per step; the 8-byte load needs two
  // bytes beyond the six, so the last groups go the short way.
  for (; i + 8 <= n; i += 6, o += 8) {
    const uint64_t v = LoadBe64(in + i) >> 16;
    const uint16_t c[4] = {kPairs[(v >> 36) & 0xFFF], kPairs[(v >> 24) & 0xFFF],
                           kPairs[(v >> 12) & 0xFFF], kPairs[v & 0xFFF]};
    std::memcpy(o, c, 8);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    const uint16_t c[2] = {kPairs[v >> 12], kPairs[v & 0xFFF]};
    std::memcpy(o, c, 4);
  }
  if (n - i == 1) {
    o[0] = static_cast<uint8_t>(kBase64Table[in[i] >> 2]);
    o[1] = static_cast<uint8_t>(kBase64Table[(in[i] & 3) << 4]);
    o[2] = '=';
    o[3] = '=';
  } else if (n - i == 2) {
    o[0] = static_cast<uint8_t>(kBase64Table[in[i] >> 2]);
    o[1] = static_cast<uint8_t>(kBase64Table[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
    o[2] = static_cast<uint8_t>(kBase64Table[(in[i + 1] & 15) << 2]);
    o[3] = '=';
  }
  return true;
}

bool Base64Decode(ByteBuffer& out, std::string_view text) {
  text = UntilNul(text);
  std::string_view body = text;
  if (text.empty() || (FindDashes(text, 0) != std::string_view::npos && !PemBody(text, &body)) ||
      body.empty()) {
    out.Free();
    return false;
  }

  // Every group takes at least one character and yields at most three bytes;
  // three more bytes are slack for the wide stores of the fast path.
  const size_t bound = 3 * ((body.size() + 3) / 4) + 3;
  if (bound > static_cast<size_t>(ByteBuffer::kMaxLength)) {
    out.Free();
    return false;
  }
  // A short text decodes on the stack first, so that the buffer gets its
  // exact size (and keeps its allocation when a caller decodes into it
  // again); the scratch copy is wiped, as the bytes may be a secret.
  constexpr size_t kScratch = 1024;
  if (bound <= kScratch) {
    uint8_t scratch[kScratch + 8];
    const size_t produced = DecodeBody(body, scratch);
    bool ok = produced > 0 && out.AllocateForOverwrite(static_cast<int32_t>(produced));
    if (ok) {
      std::memcpy(out.data(), scratch, produced);
    } else {
      out.Free();
    }
    SecureZero(scratch, produced + 8);
    return ok;
  }
  // What the decoder does not write, Truncate zeroes.
  if (!out.AllocateForOverwrite(static_cast<int32_t>(bound))) return false;
  const size_t produced = DecodeBody(body, out.data());
  out.Truncate(static_cast<int32_t>(produced));
  return produced > 0;
}

bool HexEncode(ByteBuffer& out, const void* data, int32_t length) {
  out.Free();
  if (data == nullptr || length < 1) return false;
  if (length > ByteBuffer::kMaxLength / 2) return false;
  if (!out.Allocate(2 * length)) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  uint8_t* o = out.data();
  for (int32_t i = 0; i < length; ++i, o += 2) std::memcpy(o, &kHexPairs[in[i]], 2);
  return true;
}

bool HexDecode(ByteBuffer& out, std::string_view text) {
  out.Free();
  text = UntilNul(text);
  if (text.size() < 2 || text.size() % 2 != 0) return false;
  const size_t n = text.size() / 2;
  if (n > static_cast<size_t>(ByteBuffer::kMaxLength)) return false;
  if (!out.Allocate(static_cast<int32_t>(n))) return false;
  uint8_t* o = out.data();
  for (size_t i = 0; i < n; ++i) {
    o[i] =
        static_cast<uint8_t>((kHexValues[At(text, 2 * i)] << 4) + kHexValues[At(text, 2 * i + 1)]);
  }
  return true;
}

void StripPemMarkers(std::string& text) {
  if (text.compare(0, 5, "-----") != 0) return;
  auto eraseAll = [&text](std::string_view what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
      text.erase(at, what.size());
    }
  };
  eraseAll("-----BEGIN CERTIFICATE-----");
  eraseAll("-----END CERTIFICATE-----");
  eraseAll("-----BEGIN PKCS #7-----");
  eraseAll("-----END PKCS #7-----");
  eraseAll("\n");
  eraseAll("\r");
}

}  // namespace fw::crypto
