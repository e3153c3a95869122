// Certificate contexts: the platform's handle on one decoded certificate.
//
// Design. A CertContext is a reference-counted handle (copying it is the
// platform's duplicate, destroying or Reset() is its free). Every handle on
// the same certificate element shares that element: its encoded bytes, its
// decoded fields and its properties. A context made from bytes belongs to no
// store; a context that a store hands out belongs to that store, and setting
// a property on it also writes the property into a persistent store unless
// the call passes kCertSetPropertyInhibitPersistFlag, in which case only this
// element (every duplicate of this handle) sees the change. Adding a context
// to a store copies it into a new element of that store, properties
// included. A link (see cert_store.h) is an element of its own store that
// shows the linked certificate's bytes and properties.
//
// Properties are kept by id as CryptoAPI numbers them. The SHA-1 and MD5
// hashes are computed on first request. The key-provider information has a
// typed form (KeyProvInfo); the key context (an open provider handle with its
// key slot) is held in memory only, never persisted, and its release function
// runs once, when the last element holding it lets it go.
//
// Failures return false (or a null context) and set the thread's last error
// (last_error.h) with the platform's numbering.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cert/cert_name.h"
#include "platform/core/filetime.h"

namespace fw::plat {

// Encoding types (X.509 and PKCS #7 together is what callers pass).
inline constexpr uint32_t kX509AsnEncoding = 0x1;
inline constexpr uint32_t kPkcs7AsnEncoding = 0x10000;

// Property ids.
inline constexpr uint32_t kCertKeyProvHandlePropId = 1;
inline constexpr uint32_t kCertKeyProvInfoPropId = 2;
inline constexpr uint32_t kCertSha1HashPropId = 3;
inline constexpr uint32_t kCertMd5HashPropId = 4;
inline constexpr uint32_t kCertKeyContextPropId = 5;
inline constexpr uint32_t kCertKeySpecPropId = 6;
inline constexpr uint32_t kCertFriendlyNamePropId = 11;

// Flag of the property setters: change this element only, never the store.
inline constexpr uint32_t kCertSetPropertyInhibitPersistFlag = 0x40000000;

// Key slots (AT_KEYEXCHANGE, AT_SIGNATURE) and the key-provider flags callers use.
inline constexpr uint32_t kAtKeyExchange = 1;
inline constexpr uint32_t kAtSignature = 2;
inline constexpr uint32_t kCryptMachineKeyset = 0x20;

// The key-provider information property: where the certificate's private key
// lives.
struct KeyProvInfo {
  std::u16string containerName;
  std::u16string provName;
  uint32_t provType = 0;
  uint32_t flags = 0;
  uint32_t keySpec = 0;

  friend bool operator==(const KeyProvInfo&, const KeyProvInfo&) = default;
};

// The key-context property: an open provider handle for the certificate's
// key. `release` (may be empty) is called once with `provider` when the
// property is deleted or replaced, or when the last element holding it goes.
struct CertKeyContext {
  uintptr_t provider = 0;
  uint32_t keySpec = 0;
  std::function<void(uintptr_t)> release;
};

struct CertExtension {
  std::string oid;
  bool critical = false;
  CertBytes value;  // the extension's OCTET STRING content (a view, as above)
};

// The decoded fields of a certificate.
struct CertInfo {
  uint32_t version = 0;  // 0 = v1, 2 = v3
  // Serial number in the platform's order: least significant byte first,
  // exactly the bytes of the DER INTEGER reversed (a leading zero byte kept).
  std::vector<uint8_t> serialNumber;
  std::string signatureAlgorithm;  // dotted OID
  CertName issuer;
  CertName subject;
  FileTime notBefore;
  FileTime notAfter;
  std::string publicKeyAlgorithm;  // dotted OID
  // Views into the certificate's encoding (a listing of thousands keeps each
  // certificate's bytes once).
  CertBytes publicKeyParameters;   // the algorithm parameters' encoding, may be empty
  CertBytes publicKey;             // the subjectPublicKey BIT STRING's bits
  CertBytes subjectPublicKeyInfo;  // DER of the whole SubjectPublicKeyInfo
  CertBytes toBeSigned;            // DER of the TBSCertificate
  std::vector<CertExtension> extensions;

  const CertExtension* FindExtension(std::string_view oid) const;
};

namespace detail {
struct CertElement;
struct StoreState;
}  // namespace detail

class CertStoreHandle;

class CertContext {
 public:
  CertContext() = default;

  // FromEncoded decodes a DER certificate. Bytes after the certificate's own
  // encoding are ignored (the context holds the certificate's bytes only).
  // Null input gives E_INVALIDARG; bytes that are not a certificate give
  // CRYPT_E_ASN1_BADTAG, or CRYPT_E_ASN1_EOD when they end too early.
  static CertContext FromEncoded(const uint8_t* data, size_t size);
  static CertContext FromEncoded(const std::vector<uint8_t>& bytes) {
    return FromEncoded(bytes.data(), bytes.size());
  }

  bool valid() const { return element_ != nullptr; }
  explicit operator bool() const { return valid(); }
  // Reset frees this handle (the element lives on while others hold it).
  void Reset();
  CertContext Duplicate() const { return *this; }
  // FreshCopy is a new context of no store on the same certificate, without
  // properties: what decoding this context's bytes again would give, at the
  // cost of one small allocation (the decoded certificate is shared).
  CertContext FreshCopy() const;
  // Detached is a handle on the same element that keeps no store alive: for
  // an element its store let go of (a store closed with
  // kCertCloseStoreForceFlag, a deleted certificate), a context of no store
  // without another copy of anything.
  CertContext Detached() const { return CertContext(element_); }
  // DecodedCopy is a new context of no store on a copy of the certificate's
  // bytes and thumbprint, with decoded fields of its own: they go when it
  // goes, while this context's certificate stays undecoded.
  CertContext DecodedCopy() const;
  // SameElement: both handles refer to one element (duplicates of each other).
  bool SameElement(const CertContext& other) const;

  // The certificate (valid contexts only).
  const std::vector<uint8_t>& encoded() const;
  const CertInfo& info() const;

  // The store that holds this element; an invalid handle for a context made
  // from bytes or one deleted from its store.
  CertStoreHandle store() const;
  // IsLink: the element is a link in its store to another store's certificate.
  bool IsLink() const;

  // NameString prints the subject (or the issuer) with NameToStr.
  std::string NameString(bool issuer, uint32_t strType) const;
  std::u16string NameStringW(bool issuer, uint32_t strType) const;
  // NameAttrString is the value of the first attribute of type `oid` of the
  // subject (or issuer), converted to the ANSI code page; "" when absent. A
  // name without any RDN is looked up in the first directoryName of the
  // subject (issuer) alternative name extension instead.
  std::string NameAttrString(std::string_view oid, bool issuer) const;
  std::u16string NameAttrStringW(std::string_view oid, bool issuer) const;

  // IntendedKeyUsage copies the first `size` bytes of the key-usage
  // extension's bits into `out` (zero-filled) and returns true when the
  // certificate has the extension; false (with `out` zeroed and last error 0)
  // when it has none.
  bool IntendedKeyUsage(uint8_t* out, size_t size) const;
  // VerifyTimeValidity: -1 when `when` (null: now) is before NotBefore, +1
  // when it is after NotAfter, 0 inside the validity period.
  int VerifyTimeValidity(const FileTime* when) const;
  // SameIssuerAndSerial compares issuer name encodings and serial numbers.
  bool SameIssuerAndSerial(const CertContext& other) const;

  // Properties. GetProperty fails with CRYPT_E_NOT_FOUND for a property the
  // element does not have. SetProperty with a null value deletes it. The key
  // context (id 5) has its own typed calls below. The key-provider
  // information's byte form is this platform's serialisation (use the typed
  // calls to read it).
  bool GetProperty(uint32_t id, std::vector<uint8_t>* out) const;
  bool SetProperty(uint32_t id, const std::vector<uint8_t>* value, uint32_t flags = 0);
  // PropertyIds lists the ids present, in ascending order (computed hashes
  // only once they were requested).
  std::vector<uint32_t> PropertyIds() const;

  bool GetKeyProvInfo(KeyProvInfo* out) const;
  bool SetKeyProvInfo(const KeyProvInfo* info, uint32_t flags = 0);  // null deletes
  bool GetFriendlyName(std::u16string* out) const;
  bool SetFriendlyName(const std::u16string* name, uint32_t flags = 0);  // null deletes
  // Sha1Hash is the SHA-1 thumbprint of the encoded certificate.
  bool GetSha1Hash(std::array<uint8_t, 20>* out) const;
  // The key context: Get copies the handle and key slot (not the release
  // function); Set with null deletes it (running its release function).
  bool GetKeyContext(uintptr_t* provider, uint32_t* keySpec) const;
  bool SetKeyContext(const CertKeyContext* context, uint32_t flags = 0);

  // For the platform's own store code.
  explicit CertContext(std::shared_ptr<detail::CertElement> element,
                       std::shared_ptr<detail::StoreState> store = nullptr);
  const std::shared_ptr<detail::CertElement>& element() const { return element_; }

 private:
  std::shared_ptr<detail::CertElement> element_;
  // Keeps the owning store alive while this handle exists, as the platform
  // does; null for contexts outside any store.
  std::shared_ptr<detail::StoreState> store_;
};

// SerializeKeyProvInfo / ParseKeyProvInfo: the byte form of the key-provider
// information property.
std::vector<uint8_t> SerializeKeyProvInfo(const KeyProvInfo& info);
bool ParseKeyProvInfo(const std::vector<uint8_t>& bytes, KeyProvInfo* out);

}  // namespace fw::plat
