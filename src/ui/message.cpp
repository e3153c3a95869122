/*
 * Stores the fields of a dialog message and turns them into bytes and back. Encode and Decode must
 * agree on the layout, as the two ends of the helper channel may be separate programs. Values may
 * be passwords, so they are wiped when replaced and when the message goes; keys are not treated as
 * secret.
 */
#include "ui/message.h"

#include <charconv>

#include "ui/text.h"

namespace fw::ui {

namespace {

constexpr std::string_view kMagic = "FWDLG1";
// A request holds at most a few hundred certificates' texts; anything larger
// is not a message of ours.
constexpr uint32_t kMaxFields = 1u << 16;

// Lowest byte first: 258 is written as 02 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool GetU32(std::string_view& in, uint32_t* v) {
  if (in.size() < 4) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i)
    *v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool GetText(std::string_view& in, std::string* out) {
  uint32_t len = 0;
  // The length is checked against the bytes left before anything is copied, so a huge length fails
  // without a huge allocation.
  if (!GetU32(in, &len) || in.size() < len) return false;
  out->assign(in.substr(0, len));
  in.remove_prefix(len);
  return true;
}

}  // namespace

Message::~Message() {
  for (auto& [k, v] : fields_) WipeString(v);
}

// `value` must not point into the stored value of the same key, which is wiped before the new one
// is assigned.
void Message::Set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : fields_) {
    if (k == key) {
      WipeString(v);
      v.assign(value);
      return;
    }
  }
  fields_.emplace_back(std::string(key), std::string(value));
}

void Message::SetInt(std::string_view key, int64_t value) { Set(key, std::to_string(value)); }

// The pointer holds only until the message is next changed or destroyed.
const std::string* Message::Get(std::string_view key) const {
  for (const auto& [k, v] : fields_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string Message::GetOr(std::string_view key, std::string_view fallback) const {
  const std::string* v = Get(key);
  return v != nullptr ? *v : std::string(fallback);
}

int64_t Message::GetInt(std::string_view key, int64_t fallback) const {
  const std::string* v = Get(key);
  if (v == nullptr || v->empty()) return fallback;
  int64_t out = 0;
  const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  // The whole text must be a number in range: "12" gives 12, but "12x" gives the fallback.
  return (ec == std::errc() && ptr == v->data() + v->size()) ? out : fallback;
}

std::string Message::Encode() const {
  size_t size = kMagic.size() + 4;
  // The 8 is for two lengths of 4 bytes. One field "end" with value "1" makes 6 + 4 + 8 + 3 + 1 =
  // 22 bytes.
  for (const auto& [k, v] : fields_) size += 8 + k.size() + v.size();
  std::string out;
  out.reserve(size);
  out += kMagic;
  PutU32(out, static_cast<uint32_t>(fields_.size()));
  for (const auto& [k, v] : fields_) {
    PutU32(out, static_cast<uint32_t>(k.size()));
    out += k;
    PutU32(out, static_cast<uint32_t>(v.size()));
    out += v;
  }
  return out;
}

std::optional<Message> Message::Decode(std::string_view bytes) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  uint32_t count = 0;
  if (!GetU32(bytes, &count) || count > kMaxFields) return std::nullopt;
  Message m;
  for (uint32_t i = 0; i < count; ++i) {
    std::string k;
    std::string v;
    if (!GetText(bytes, &k) || !GetText(bytes, &v)) {
      WipeString(v);
      return std::nullopt;
    }
    // Repeated keys are kept as they came; Get then finds the first.
    m.fields_.emplace_back(std::move(k), std::move(v));
  }
  if (!bytes.empty()) return std::nullopt;
  return m;
}

}  // namespace fw::ui
