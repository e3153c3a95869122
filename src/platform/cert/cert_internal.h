// Inside the platform's certificate code: the shared element behind every
// CertContext handle and the state behind every CertStoreHandle. Only code
// in src/platform/ includes this (PKCS #12 import/export and chain building
// reach the OpenSSL certificate through NativeCertificate).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/cert/cert_context.h"
#include "platform/core/ossl_ptr.h"

namespace fw::plat {
class Database;

namespace detail {

using X509Ptr = ossl::X509Ptr;

// One certificate, immutable and shared by every element that carries the
// same bytes. Our own reader fills the fields when one is first asked for
// (a store's rows come as bytes with their stored thumbprint: counting and
// listing them decodes nothing); the OpenSSL object, which costs several
// times more to build and to keep, is made on first use as well (keys and
// signatures need it, listings do not).
struct DecodedCert {
  std::vector<uint8_t> encoded;
  std::array<uint8_t, 20> sha1{};

  // Info is the decoded fields; a certificate whose bytes our reader
  // refuses (only a damaged row of a store, whose bytes were read when it
  // was added) shows empty fields.
  const CertInfo& Info() const;
  // Native is the OpenSSL certificate, or null when OpenSSL refuses bytes
  // that our reader took.
  x509_st* Native() const;

 private:
  friend std::shared_ptr<const DecodedCert> DecodeCertificate(const uint8_t* data, size_t size);
  mutable std::once_flag infoOnce_;
  mutable std::unique_ptr<CertInfo> info_;
  mutable std::once_flag nativeOnce_;
  mutable X509Ptr x509_;
};

// DecodeCertificate decodes DER bytes (see CertContext::FromEncoded).
std::shared_ptr<const DecodedCert> DecodeCertificate(const uint8_t* data, size_t size);
// CheckedCertificate takes what DecodeCertificate takes and refuses what it
// refuses (with the same last error), computing the thumbprint, but reads
// the fields only when one is first asked for: a certificate being added to
// a store is checked, not decoded.
std::shared_ptr<const DecodedCert> CheckedCertificate(const uint8_t* data, size_t size);
// CheckCertificate is that check on the caller's bytes, copying nothing:
// `*own` receives the certificate's own bytes (its outer SEQUENCE, within
// `data`) and `*sha1` their thumbprint; false with the last error set.
bool CheckCertificate(const uint8_t* data, size_t size, std::span<const uint8_t>* own,
                      std::array<uint8_t, 20>* sha1);
// StoredCertificate takes a store row's bytes and thumbprint as they are;
// the fields are decoded on first use. Null when the bytes are not one
// whole DER SEQUENCE (a damaged row).
std::shared_ptr<const DecodedCert> StoredCertificate(const uint8_t* data, size_t size,
                                                     const uint8_t* sha1, size_t sha1Size);

struct KeyContextHolder {
  CertKeyContext context;
  explicit KeyContextHolder(CertKeyContext c) : context(std::move(c)) {}
  ~KeyContextHolder();
  KeyContextHolder(const KeyContextHolder&) = delete;
  KeyContextHolder& operator=(const KeyContextHolder&) = delete;
};

struct CertElement {
  std::shared_ptr<const DecodedCert> cert;
  std::map<uint32_t, std::vector<uint8_t>> props;
  std::shared_ptr<KeyContextHolder> keyContext;
  // The store holding the element; reset when the element leaves it.
  std::weak_ptr<StoreState> store;
  int64_t rowId = 0;  // row of a persistent store
  // For a link: the certificate it shows.
  std::shared_ptr<CertElement> linkTarget;
  // A certificate of a present token that "MY" shows beside its rows: it
  // lives in memory only, and removing it from the store leaves the token
  // alone.
  bool onToken = false;

  CertElement& Resolve() { return linkTarget ? *linkTarget : *this; }
  const CertElement& Resolve() const { return linkTarget ? *linkTarget : *this; }
};

struct StoreState {
  bool persistent = false;
  std::string name;      // as opened
  std::string storeKey;  // the name upper-cased, as the database keys it
  Database* db = nullptr;
  // A memory store's content, or a persistent store's elements as last read
  // (in enumeration order).
  std::vector<std::shared_ptr<CertElement>> entries;
  // "MY" also shows the certificates of present tokens that go with a key of
  // their token (bound to it by their key-provider information), after its
  // rows: read afresh at each enumeration, gone with their token. Those
  // removed through this handle stay hidden from it.
  bool withTokens = false;
  std::vector<std::shared_ptr<CertElement>> tokenEntries;
  std::set<std::array<uint8_t, 20>> hiddenTokenCerts;
};

// PersistProperty writes (or, with a null value, deletes) one property of a
// persistent store's row. False with the last error on failure.
bool PersistProperty(StoreState& store, int64_t rowId, uint32_t id,
                     const std::vector<uint8_t>* value);

// NativeCertificate is the OpenSSL certificate behind a context (owned by the
// context's element); null for an invalid context or one whose bytes OpenSSL
// does not take.
x509_st* NativeCertificate(const CertContext& cert);

}  // namespace detail
}  // namespace fw::plat
