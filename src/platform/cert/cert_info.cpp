// The parts of a certificate context that are the same on every platform:
// looking up an extension, the byte form of the key-provider information,
// the friendly name and thumbprint over the properties, and the ANSI forms
// of the names.
#include <algorithm>

#include "platform/cert/cert_context.h"
#include "platform/core/codepage.h"

namespace fw::plat {

const CertExtension* CertInfo::FindExtension(std::string_view oid) const {
  for (const auto& e : extensions) {
    if (e.oid == oid) return &e;
  }
  return nullptr;
}

bool CertContext::GetFriendlyName(std::u16string* out) const {
  std::vector<uint8_t> bytes;
  if (!GetProperty(kCertFriendlyNamePropId, &bytes)) return false;
  out->clear();
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) break;
    out->push_back(c);
  }
  return true;
}

bool CertContext::SetFriendlyName(const std::u16string* name, uint32_t flags) {
  if (name == nullptr) return SetProperty(kCertFriendlyNamePropId, nullptr, flags);
  std::vector<uint8_t> bytes;
  for (char16_t c : *name) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return SetProperty(kCertFriendlyNamePropId, &bytes, flags);
}

bool CertContext::GetSha1Hash(std::array<uint8_t, 20>* out) const {
  std::vector<uint8_t> bytes;
  if (!GetProperty(kCertSha1HashPropId, &bytes) || bytes.size() != 20) return false;
  std::copy(bytes.begin(), bytes.end(), out->begin());
  return true;
}

std::string CertContext::NameString(bool issuer, uint32_t strType) const {
  return WideToMultiByte(NameStringW(issuer, strType));
}

std::string CertContext::NameAttrString(std::string_view oid, bool issuer) const {
  return WideToMultiByte(NameAttrStringW(oid, issuer));
}

namespace {
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
bool GetU32(const std::vector<uint8_t>& in, size_t* pos, uint32_t* v) {
  if (*pos + 4 > in.size()) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(in[*pos + i]) << (8 * i);
  *pos += 4;
  return true;
}
void PutWide(std::vector<uint8_t>* out, const std::u16string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  for (char16_t c : s) {
    out->push_back(static_cast<uint8_t>(c & 0xFF));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
}
bool GetWide(const std::vector<uint8_t>& in, size_t* pos, std::u16string* s) {
  uint32_t n = 0;
  if (!GetU32(in, pos, &n) || n > (in.size() - *pos) / 2) return false;
  s->clear();
  for (uint32_t i = 0; i < n; ++i) {
    s->push_back(static_cast<char16_t>(in[*pos] | in[*pos + 1] << 8));
    *pos += 2;
  }
  return true;
}
}  // namespace

// Layout: provider type, flags, key slot (32-bit little endian each), then
// the container and provider names as a 32-bit count of UTF-16 code units
// followed by the units (little endian).
std::vector<uint8_t> SerializeKeyProvInfo(const KeyProvInfo& info) {
  std::vector<uint8_t> out;
  PutU32(&out, info.provType);
  PutU32(&out, info.flags);
  PutU32(&out, info.keySpec);
  PutWide(&out, info.containerName);
  PutWide(&out, info.provName);
  return out;
}

bool ParseKeyProvInfo(const std::vector<uint8_t>& bytes, KeyProvInfo* out) {
  size_t pos = 0;
  KeyProvInfo k;
  if (!GetU32(bytes, &pos, &k.provType) || !GetU32(bytes, &pos, &k.flags) ||
      !GetU32(bytes, &pos, &k.keySpec) || !GetWide(bytes, &pos, &k.containerName) ||
      !GetWide(bytes, &pos, &k.provName) || pos != bytes.size()) {
    return false;
  }
  *out = std::move(k);
  return true;
}

}  // namespace fw::plat
