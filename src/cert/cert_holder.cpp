/*
 * Loading or attaching fills the encoded bytes, the platform context and the first key-usage byte
 * together, and sets the valid flag last or not at all. The getters depend on that flag: each
 * tests it before touching the context, then builds its text afresh, so nothing is cached. Names
 * pass through a cut that respects multibyte characters, dates through one local-time formatter,
 * and the authority test reuses the name getters.
 */
#include "cert/cert_holder.h"

#include <cstdio>

#include "crypto/codec.h"
#include "platform/core/codepage.h"
#include "platform/core/filetime.h"
#include "platform/core/last_error.h"

namespace fw {
namespace {

enum class DateForm { kCompact, kDate, kDateTime };

// A failed conversion gives an empty text, never a partial date. For local 5 March 2024, 09:07:02,
// the compact form is "20240305090702" and the date form "2024/03/05".
Text FormatLocal(plat::FileTime utc, DateForm form) {
  plat::FileTime local;
  plat::SystemTime st;
  if (!plat::FileTimeToLocalFileTime(utc, &local) || !plat::FileTimeToSystemTime(local, &st)) {
    return {};
  }
  char buf[64];
  switch (form) {
    case DateForm::kCompact:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", st.year, st.month, st.day, st.hour,
                    st.minute, st.second);
      break;
    case DateForm::kDate:
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", st.year, st.month, st.day);
      break;
    case DateForm::kDateTime:
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", st.year, st.month, st.day,
                    st.hour, st.minute, st.second);
      break;
  }
  return buf;
}

// Subject and issuer share this type, which IsCaCert needs: it compares the two texts, so they
// must be formatted alike.
constexpr uint32_t kNameStrType = plat::kCertX500NameStr | plat::kCertNameStrNoQuotingFlag;

}  // namespace

// Walks from the start because in a double-byte code page a trail byte can look like a lead byte,
// so a character boundary cannot be found by stepping back from the cut. For example, "ab" plus a
// three-byte UTF-8 character cut at 4 gives "ab", since 2 + 3 exceeds 4.
Text AnsiPrefix(const Text& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const bool utf8 = plat::AnsiCodePage() == plat::kCpUtf8;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 1;
    const auto b = static_cast<uint8_t>(text[i]);
    if (utf8) {
      while (i + n < text.size() && (static_cast<uint8_t>(text[i + n]) & 0xC0) == 0x80) ++n;
    } else if (plat::IsLeadByte(b) && i + 1 < text.size()) {
      // A lead byte that ends the text has no partner and counts as one byte, which keeps i within
      // the text.
      n = 2;
    }
    if (i + n > maxBytes) break;
    i += n;
  }
  return text.substr(0, i);
}

void CertHolder::Clear() {
  encoded_.Free();
  context_.Reset();
  keyUsage_ = 0;
  valid_ = false;
  lastError_ = 0;
  ownsContext_ = true;
}

void CertHolder::ReadKeyUsage() {
  // Starts at 0 so that a certificate from which no usage byte is read reports no usage bits.
  uint8_t first = 0;
  context_.IntendedKeyUsage(&first, 1);
  keyUsage_ = first;
}

void CertHolder::LoadEncoded(const uint8_t* bytes, int32_t length) {
  Clear();
  if (bytes == nullptr || length < 1) return;
  if (!encoded_.Append(bytes, length)) return;
  context_ = plat::CertContext::FromEncoded(encoded_.data(), encoded_.size());
  // Read directly after decoding, before a later platform call can replace the code.
  lastError_ = plat::GetLastError();
  if (context_.valid()) {
    valid_ = true;
    ReadKeyUsage();
  }
}

// Clear runs before the argument is examined, so do not pass this holder's own context(). The
// encoded bytes are copied first; if that fails, the holder stays empty.
void CertHolder::AttachContext(const plat::CertContext& context) {
  Clear();
  if (!context.valid()) return;
  const std::vector<uint8_t>& bytes = context.encoded();
  if (!encoded_.Append(bytes.data(), static_cast<int32_t>(bytes.size()))) return;
  context_ = context;
  ownsContext_ = false;
  valid_ = true;
  lastError_ = 0;
  ReadKeyUsage();
}

// Leaves keyUsage_ as it was; GetKeyUsage and IsCaCert check valid_ first, so the old value does
// not show.
void CertHolder::Release() {
  encoded_.Free();
  context_.Reset();
  valid_ = false;
  lastError_ = 0;
  ownsContext_ = true;
}

Text CertHolder::GetSubject() const {
  return valid_ ? AnsiPrefix(context_.NameString(false, kNameStrType), kNameTextMax) : Text();
}

Text CertHolder::GetIssuer() const {
  return valid_ ? AnsiPrefix(context_.NameString(true, kNameStrType), kNameTextMax) : Text();
}

Text CertHolder::GetSubjectCN() const {
  return valid_
             ? AnsiPrefix(context_.NameAttrString(plat::kOidCommonName, false), kCommonNameTextMax)
             : Text();
}

Text CertHolder::GetIssuerCN() const {
  return valid_
             ? AnsiPrefix(context_.NameAttrString(plat::kOidCommonName, true), kCommonNameTextMax)
             : Text();
}

Text CertHolder::GetSerial() const {
  if (!valid_) return {};
  static const char* kDigits = "0123456789ABCDEF";
  const std::vector<uint8_t>& serial = context_.info().serialNumber;
  Text out;
  // CryptoAPI keeps the serial with its least significant byte first, hence the reverse walk:
  // stored bytes 01 AB 00 print as "00AB01".
  for (auto it = serial.rbegin(); it != serial.rend(); ++it) {
    out += kDigits[*it >> 4];
    out += kDigits[*it & 15];
  }
  return out;
}

Text CertHolder::GetNotBefore() const {
  return valid_ ? FormatLocal(context_.info().notBefore, DateForm::kCompact) : Text();
}
Text CertHolder::GetNotAfter() const {
  return valid_ ? FormatLocal(context_.info().notAfter, DateForm::kCompact) : Text();
}
Text CertHolder::GetNotBeforeDate() const {
  return valid_ ? FormatLocal(context_.info().notBefore, DateForm::kDate) : Text();
}
Text CertHolder::GetNotAfterDate() const {
  return valid_ ? FormatLocal(context_.info().notAfter, DateForm::kDate) : Text();
}
Text CertHolder::GetNotBeforeTime() const {
  return valid_ ? FormatLocal(context_.info().notBefore, DateForm::kDateTime) : Text();
}
Text CertHolder::GetNotAfterTime() const {
  return valid_ ? FormatLocal(context_.info().notAfter, DateForm::kDateTime) : Text();
}

Text CertHolder::GetFinger() const {
  std::array<uint8_t, 20> hash{};
  if (!valid_ || !context_.GetSha1Hash(&hash)) return {};
  ByteBuffer hex;
  if (!crypto::HexEncode(hex, hash.data(), static_cast<int32_t>(hash.size()))) return {};
  return Text(hex.view());
}

Text CertHolder::GetB64() const {
  if (!valid_) return {};
  const std::vector<uint8_t>& bytes = context_.encoded();
  ByteBuffer b64;
  if (!crypto::Base64Encode(b64, bytes.data(), static_cast<int32_t>(bytes.size()))) return {};
  return Text(b64.view());
}

bool CertHolder::IsCaCert() const {
  if (!valid_) return false;
  if (GetIssuer() == GetSubject()) return true;
  // 0x04 is keyCertSign and 0x02 cRLSign; a usage byte of 0xA0 gives false, 0x06 gives true.
  return (keyUsage_ & 0x06) != 0;
}

}  // namespace fw
