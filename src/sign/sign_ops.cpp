#include "sign/sign_ops.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "cert/cert_holder.h"
#include "cert/cert_store.h"
#include "crypto/codec.h"
#include "pfx/pfx_path.h"
#include "pfx/pfx_store.h"
#include "platform/cert/cert_chain.h"
#include "platform/cert/cert_key.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_key.h"
#include "platform/host/file_io.h"
#include "platform/host/file_stamp.h"
#include "sign/pkcs7_builder.h"
#include "sign/sign_codes.h"
#include "sign/signer_cache.h"
#include "ui/dialogs.h"

namespace fw::sign {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::u16string_view kAesProvider =
    u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr std::u16string_view kEnhancedProvider = u"Microsoft Enhanced Cryptographic Provider v1.0";

// The signer found again.
struct FoundSigner {
  plat::CertContext cert;
  plat::KeyProvInfo info;
};

// LookupSigner finds the signer certificate and its key-provider
// information; 0 or the failure's code (set in `err`).
int32_t LookupSigner(ErrorPair& err, SignerState& s, bool pkcs7, FoundSigner* out) {
  if (s.signerCertHash.empty() || s.signerCertBytes.empty()) return err.Fail(sign_ec::kNoSigner);
  std::vector<plat::CertContext> certs;
  if (s.signerMedia == kSignerStore) {
    if (!s.signerStore || !s.signerStore->valid()) {
      s.signerStore.reset();
      plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
      if (!my.valid()) return err.Fail(ec::kPersonalStoreOpen, plat::GetLastError());
      s.signerStore = std::make_unique<plat::CertStoreHandle>(std::move(my));
    }
    certs = s.signerStore->Certificates();
  } else if (s.signerMedia == kSignerPfx) {
    const std::string full = DialogPath(s.signerCertFilePath, s.signerCertFileName);
    if (s.signerCertFilePath.empty() && s.signerCertFileName.empty()) {
      return err.Fail(sign_ec::kNoSigner);
    }
    plat::FileStamp stamp;
    if (!plat::PathFileExists(full) || !plat::GetFileStamp(full, &stamp)) {
      s.signerPfx.reset();
      return err.Fail(sign_ec::kPfxFileMissing);
    }
    if (s.signerCache.get() != nullptr) {
      // One record: the password belongs to the file named beside it.
      CachedSigner cached = ReadSignerFromCache(s.signerCache.get());
      if (cached.media == kSignerPfx &&
          SamePath(DialogPath(cached.filePath, cached.fileName), full)) {
        s.signerCertPasswd = std::move(cached.passwd);
      }
    }
    // The keys stay in memory (never in the database) while the file and the
    // password stay the same; a file written or replaced since, or another
    // password, is opened again and answers as a first opening does.
    OpenPfxSigner* open = s.signerPfx.get();
    if (open == nullptr || open->path != full || !(open->stamp == stamp) ||
        open->password.str() != s.signerCertPasswd.str()) {
      s.signerPfx.reset();
      auto fresh = std::make_unique<OpenPfxSigner>();
      fresh->pfx.keysInMemory = true;
      const ErrorPair opened = fresh->pfx.Open(full, s.signerCertPasswd, kPfxExportableKeys);
      if (opened.errorCode != 0) return err.Fail(opened.errorCode, opened.capiErrorCode);
      fresh->path = full;
      fresh->stamp = stamp;
      fresh->password = s.signerCertPasswd;
      s.signerPfx = std::move(fresh);
    }
    certs = s.signerPfx->pfx.Certificates();
  } else {
    return err.Fail(sign_ec::kNoSigner);
  }
  auto it = std::find_if(certs.begin(), certs.end(), [&s](const plat::CertContext& c) {
    return SignerThumbprint(c) == s.signerCertHash;
  });
  if (it == certs.end()) return err.Fail(sign_ec::kNoSigner);
  out->cert = *it;

  uint32_t lastError = 0;
  std::optional<plat::KeyProvInfo> info = ReadKeyProvInfo(out->cert, &lastError);
  err.capiErrorCode = lastError;
  if (!info) return err.Fail(pkcs7 ? sign_ec::kSignFailed : sign_ec::kKeyAccessDenied);
  if (info->provName.starts_with(kAesProvider)) {
    // The AES provider's keys sign as well through the Enhanced provider;
    // the change stays in this process (never written to the store).
    info->provName = std::u16string(kEnhancedProvider);
    info->provType = 1;
    out->cert.SetKeyProvInfo(&*info, plat::kCertSetPropertyInhibitPersistFlag);
  }
  out->info = std::move(*info);
  return 0;
}

// AcquireKey opens the certificate's private key into signerProv.
int32_t AcquireKey(ErrorPair& err, SignerState& s, const FoundSigner& f) {
  plat::HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  const bool ok = plat::CryptAcquireCertificatePrivateKey(f.cert, plat::kCryptAcquireCacheFlag,
                                                          &prov, &keySpec, &callerFree);
  err.capiErrorCode = plat::GetLastError();
  if (!ok) {
    const bool microsoft = f.info.provName.find(u"Microsoft") != std::u16string::npos;
    if (microsoft) return err.Fail(sign_ec::kKeyAccessDenied);
    return err.Fail(ec::CardCode(err.capiErrorCode, sign_ec::kCardNotReady));
  }
  // With the cache flag the handle belongs to the certificate context.
  if (callerFree) plat::CryptReleaseContext(prov);
  s.signerProv = callerFree ? 0 : prov;
  return 0;
}

int32_t Confirm(ErrorPair& err, const FoundSigner& f, const std::string& ansi) {
  CertHolder h;
  h.AttachContext(f.cert);
  const int32_t rc = ui::LaunchSignConfirm(ansi, h.GetSerial(), h.GetSubjectCN(), h.GetNotBefore(),
                                           h.GetNotAfter());
  // A cancelled dialog keeps its own code; every other nonzero result becomes the memory error.
  if (rc != 0) return err.Fail(rc == ec::kCancelled ? ec::kCancelled : ec::kMemory);
  return 0;
}

// Gives the exact bytes to be hashed. Wide text becomes UTF-16LE without a byte order mark or
// terminator, so U+20AC yields AC 20. The ANSI and wide forms of one text therefore give different
// signatures.
Bytes DataBytes(const SignContent& c, uint32_t flags) {
  if (flags & kSignAnsi) return Bytes(c.ansi.begin(), c.ansi.end());
  Bytes out;
  out.reserve(c.wide.size() * 2);
  for (char16_t u : c.wide) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// SignDigest lets the provider sign the finished digest: the signature
// least significant byte first, as the provider gives it.
int32_t SignDigest(ErrorPair& err, SignerState& s, uint32_t keySpec, uint32_t algId,
                   const Bytes& digest, Bytes* signature) {
  plat::HashHandle hash;
  if (!plat::CryptCreateHash(s.signerProv, algId, 0, 0, hash.out()) ||
      !plat::CryptSetHashParam(hash.get(), plat::crypt::kHpHashVal, digest.data())) {
    return err.Fail(sign_ec::kSignFailed, plat::GetLastError());
  }
  uint32_t len = 0;
  if (!plat::CryptSignHash(hash.get(), keySpec, nullptr, 0, nullptr, &len)) {
    const uint32_t last = plat::GetLastError();
    return err.Fail(ec::CardCode(last, sign_ec::kSignFailed), last);
  }
  signature->assign(len, 0);
  if (!plat::CryptSignHash(hash.get(), keySpec, nullptr, 0, signature->data(), &len)) {
    // A card asks for its PIN when it signs: its refusals keep their codes.
    const uint32_t last = plat::GetLastError();
    err.Fail(ec::CardCode(last, sign_ec::kSignFailed), last);
    // The next signature starts afresh.
    s.signerProv = 0;
    s.signerStore.reset();
    s.signerPfx.reset();
    return err.errorCode;
  }
  signature->resize(len);
  return 0;
}

std::string Text(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.length()));
}

}  // namespace

bool ChainAcceptable(uint32_t e) {
  if (e == 0) return true;
  if (e & (plat::kCertTrustIsNotTimeValid | plat::kCertTrustIsNotTimeNested)) return true;
  const uint32_t fatal = plat::kCertTrustIsRevoked | plat::kCertTrustIsNotSignatureValid |
                         plat::kCertTrustIsNotValidForUsage;
  return (e & fatal) == 0 && (e & plat::kCertTrustIsUntrustedRoot) != 0;
}

// Opens the key before showing the confirmation, so a signer whose key cannot be opened fails
// without a dialog. SignPkcs7Text confirms first.
std::string SignPkcs1Text(ErrorPair& err, SignerState& s, const SignContent& content,
                          uint32_t flags) {
  FoundSigner found;
  if (LookupSigner(err, s, false, &found) != 0) return {};
  if (AcquireKey(err, s, found) != 0) return {};
  if ((flags & kSignConfirm) && Confirm(err, found, content.ansi) != 0) return {};

  const Bytes data = DataBytes(content, flags);
  Bytes digest;
  uint32_t alg = plat::crypt::kCalgSha1;
  // MD5 wins when both digest flags are set. The combined mode hashes the 16 raw MD5 bytes, not
  // their hex text, and is signed as plain SHA-1 because the final digest is a SHA-1 value.
  if (flags & kSignMd5) {
    digest = Digest(DigestKind::kMd5, data);
    alg = plat::crypt::kCalgMd5;
  } else if (flags & kPkcs1Sha1OverMd5) {
    digest = Digest(DigestKind::kSha1, Digest(DigestKind::kMd5, data));
  } else {
    digest = Digest(DigestKind::kSha1, data);
  }
  Bytes sig;
  if (SignDigest(err, s, found.info.keySpec, alg, digest, &sig) != 0) return {};
  // CryptoAPI returns the least significant byte first, whereas PKCS #1 writes the most
  // significant first. The bytes are therefore turned round unless the caller asks for the
  // provider's order.
  if ((flags & kPkcs1LittleEndian) == 0) std::reverse(sig.begin(), sig.end());

  ByteBuffer text;
  const bool ok = (flags & kPkcs1Base64)
                      ? crypto::Base64Encode(text, sig.data(), static_cast<int32_t>(sig.size()))
                      : crypto::HexEncode(text, sig.data(), static_cast<int32_t>(sig.size()));
  if (!ok) {
    err.Fail(ec::kMemory);
    return {};
  }
  // Needed even on success, because the lookup and key steps store a system error code in err
  // without failing.
  err.Clear();
  return Text(text);
}

namespace {

// The certificates that travel in the messages of one signer: none, the
// signer alone, or its chain, built at the first message and kept for the
// rest of a batch.
class MessageCertificates {
 public:
  // Get gives the list to embed (null for none), or null with the error
  // pair set when the chain is refused.
  const std::vector<Bytes>* Get(ErrorPair& err, const FoundSigner& found, uint32_t flags,
                                bool* failed) {
    *failed = false;
    if (flags & kPkcs7NoCertificates) return nullptr;
    if (certs_) return &*certs_;
    std::vector<Bytes> list;
    if (flags & kPkcs7Chain) {
      plat::CertChain chain;
      if (!plat::GetCertificateChain(found.cert, nullptr, plat::CertStoreHandle(), &chain)) {
        err.Fail(sign_ec::kNoChain, plat::GetLastError());
        *failed = true;
        return nullptr;
      }
      if (!ChainAcceptable(chain.errorStatus)) {
        err.Fail(sign_ec::kNoChain, 0);
        *failed = true;
        return nullptr;
      }
      for (const plat::CertContext& c : chain.elements) list.push_back(c.encoded());
    } else {
      list.push_back(found.cert.encoded());
    }
    certs_ = std::move(list);
    return &*certs_;
  }

 private:
  std::optional<std::vector<Bytes>> certs_;
};

// SignOnePkcs7 builds and signs the message of one text once the signer has
// been found (and the user has confirmed): the steps of SignPkcs7 after the
// confirmation, in its order, so that a batch fails exactly where a single
// signature of the same text would.
std::string SignOnePkcs7(ErrorPair& err, SignerState& s, const FoundSigner& found,
                         const SignContent& content, uint32_t flags, MessageCertificates& certs) {
  const Bytes data = DataBytes(content, flags);
  const DigestKind kind = (flags & kSignMd5) ? DigestKind::kMd5 : DigestKind::kSha1;
  Pkcs7Input in;
  in.digest = kind;
  in.data = data;
  in.signerCert = found.cert.encoded();
  in.withAttributes = (flags & kPkcs7Attributes) != 0;
  if (in.withAttributes) {
    plat::SystemTime now;
    plat::FileTimeToSystemTime(plat::GetSystemTimeAsFileTime(), &now);
    in.signingTime = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  }
  Pkcs7Builder builder;
  uint32_t step = 0;
  switch (builder.Prepare(in, &step)) {
    case Pkcs7Builder::Result::kOk:
      break;
    case Pkcs7Builder::Result::kBadCertificate:
      err.Fail(sign_ec::kBadCertificate);
      return {};
    case Pkcs7Builder::Result::kEncodeFailed:
      err.Fail(sign_ec::kEncodeFailed, step);
      return {};
  }

  if (AcquireKey(err, s, found) != 0) return {};
  Bytes sig;
  const uint32_t alg = kind == DigestKind::kMd5 ? plat::crypt::kCalgMd5 : plat::crypt::kCalgSha1;
  if (SignDigest(err, s, found.info.keySpec, alg, builder.ValueToSign(), &sig) != 0) return {};
  std::reverse(sig.begin(), sig.end());

  bool refused = false;
  const std::vector<Bytes>* list = certs.Get(err, found, flags, &refused);
  if (refused) return {};

  Bytes message;
  if (builder.Finish(sig, list, (flags & kPkcs7Detached) != 0, &message, &step) !=
      Pkcs7Builder::Result::kOk) {
    err.Fail(sign_ec::kEncodeFailed, step);
    return {};
  }
  ByteBuffer text;
  if (!crypto::Base64Encode(text, message.data(), static_cast<int32_t>(message.size()))) {
    err.Fail(ec::kMemory);
    return {};
  }
  err.Clear();
  return Text(text);
}

int32_t ConfirmBatch(ErrorPair& err, const FoundSigner& f, std::span<const SignContent> contents) {
  CertHolder h;
  h.AttachContext(f.cert);
  std::vector<std::string> texts;
  texts.reserve(contents.size());
  for (const SignContent& c : contents) texts.push_back(c.ansi);
  const int32_t rc = ui::LaunchBatchSignConfirm(texts, h.GetSerial(), h.GetSubjectCN(),
                                                h.GetNotBefore(), h.GetNotAfter());
  if (rc != 0) return err.Fail(rc == ec::kCancelled ? ec::kCancelled : ec::kMemory);
  return 0;
}

}  // namespace

std::string SignPkcs7Text(ErrorPair& err, SignerState& s, const SignContent& content,
                          uint32_t flags) {
  FoundSigner found;
  if (LookupSigner(err, s, true, &found) != 0) return {};
  if ((flags & kSignConfirm) && Confirm(err, found, content.ansi) != 0) return {};
  MessageCertificates certs;
  return SignOnePkcs7(err, s, found, content, flags, certs);
}

bool BatchWithinBounds(size_t count, size_t totalCodeUnits) {
  return count >= 1 && count <= kMaxBatchTexts && totalCodeUnits <= kMaxBatchBytes / 2;
}

std::vector<std::string> SignPkcs7BatchTexts(ErrorPair& err, SignerState& s,
                                             std::span<const SignContent> contents, uint32_t flags,
                                             int32_t* failedIndex) {
  *failedIndex = -1;
  FoundSigner found;
  if (LookupSigner(err, s, true, &found) != 0) return {};
  if ((flags & kSignConfirm) && ConfirmBatch(err, found, contents) != 0) return {};
  MessageCertificates certs;
  std::vector<std::string> out;
  out.reserve(contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string one = SignOnePkcs7(err, s, found, contents[i], flags, certs);
    if (err.errorCode != 0) {
      // All or nothing: the messages made so far are dropped.
      *failedIndex = static_cast<int32_t>(i);
      return {};
    }
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace fw::sign
