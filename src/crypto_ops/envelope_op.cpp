/*
 * Encrypts text to certificates and decrypts such messages through the Windows message functions,
 * with Base64 as the outer form. For encryption, RecipientTexts turns the recipient text into a
 * list of certificates, which is cut down to distinct contexts before one message is built for all
 * of them. For decryption, DecryptWith runs on the personal store and, if no certificate there
 * fits, on a store loaded from a PFX file. Text conversion and the opening checks are shared with
 * the symmetric operations.
 */
#include "crypto_ops/envelope_op.h"

#include <algorithm>
#include <vector>

#include "base/byte_buffer.h"
#include "base/secret_text.h"
#include "cert/cert_holder.h"
#include "crypto/codec.h"
#include "crypto_ops/sym_op.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_store.h"
#include "platform/cert/cert_context.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/crypt_envelope.h"
#include "platform/cert/crypt_msg.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/secure_bytes.h"

namespace fw::crypto {
namespace {

constexpr uint32_t kEncoding = plat::kPkcs7AsnEncoding | plat::kX509AsnEncoding;

// RecipientTexts reads the recipient text's certificates as Base64 texts:
// those of a PKCS #7 message, or the text itself when it is one
// certificate. 0 or 5040 (capiErrorCode set where decoding failed).
int32_t RecipientTexts(ErrorPair& err, const std::string& text, const ByteBuffer& der,
                       std::vector<std::string>* out) {
  // Both accepted forms are DER, so the bytes are tried as a message first; when Update refuses
  // them, control falls through to the single-certificate test.
  plat::CryptMsg msg = plat::CryptMsg::OpenToDecode(kEncoding);
  if (msg.valid() && msg.Update(der.data(), der.size(), true)) {
    uint32_t count = 0;
    if (!msg.CertCount(&count)) return err.Fail(kErrEnvCertFormat, plat::GetLastError());
    if (count == 0) return err.Fail(kErrEnvCertFormat);
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> cert;
      // A certificate that cannot be read is skipped, not fatal. The list can therefore end up
      // empty with a result of 0, which CertEncryptText catches by its check for no recipients.
      if (!msg.Cert(i, &cert) || cert.empty()) continue;
      CertHolder holder;
      holder.LoadEncoded(cert.data(), static_cast<int32_t>(cert.size()));
      if (holder.valid()) out->push_back(holder.GetB64());
    }
    return 0;
  }
  if (!plat::CertContext::FromEncoded(der.data(), der.size()).valid()) {
    return err.Fail(kErrEnvCertFormat, plat::GetLastError());
  }
  // The Base64 text is handed on, not the DER bytes, so that both forms reach the caller alike; it
  // decodes each entry again.
  out->push_back(text);
  return 0;
}

// DecryptWith runs the decryption against one store: 0 with the plain text
// (followed by at least eight zero bytes) or the mapped error.
int32_t DecryptWith(const plat::CertStoreHandle& store, const ByteBuffer& msg,
                    plat::SecureBytes* plain) {
  plat::CryptDecryptMessagePara para;
  para.msgEncodingType = kEncoding;
  if (store.valid()) para.stores.push_back(store);
  uint32_t size = 0;
  // The null buffer makes this a size query. The size may exceed what the second call really
  // writes.
  bool ok = plat::CryptDecryptMessage(para, msg.data(), static_cast<uint32_t>(msg.size()), nullptr,
                                      &size);
  if (ok) {
    plain->assign(size + 8, 0);
    ok = plat::CryptDecryptMessage(para, msg.data(), static_cast<uint32_t>(msg.size()),
                                   plain->data(), &size);
    // Size now holds the true length. If the query said 10 and 8 bytes were written, the buffer
    // has 18 bytes and 8 to 17 are cleared, so a reader that stops at a zero finds the end of the
    // text.
    if (ok) std::fill(plain->begin() + size, plain->end(), 0);
  }
  if (ok) return 0;
  // The code has to be read straight after the failed call, before another platform call can
  // replace it.
  switch (plat::GetLastError()) {
    case plat::err::kNteBadKey:
      return kErrEnvKeyUnusable;
    case plat::err::kNteBadAlgid:
    case plat::err::kCryptEUnexpectedMsgType:
      return kErrEnvPkcs7Format;
    case plat::err::kCryptENoDecryptCert:
      return kErrEnvNoDecryptCert;
    default:
      return kErrSymDecrypt;
  }
}

}  // namespace

const char* EnvelopeAlgorithmOid(int32_t algorithm) {
  switch (algorithm) {
    case kEnvDes:
      return plat::kOidDesCbc;
    case kEnvRc4:
      return plat::kOidRc4;
    default:
      return plat::kOidDesEde3Cbc;
  }
}

std::string CertEncryptText(ErrorPair& err, std::u16string_view plain, std::string certText,
                            int32_t algorithm, int32_t flags,
                            const std::function<bool()>& protectedModeAllows) {
  // On a refusal by the callback nothing is recorded here; only an empty text sets an error.
  if (!MayEncrypt(err, plain, protectedModeAllows)) return {};
  const plat::SecureBytes bytes = PlainBytes(plain, flags);
  if (certText.empty()) {
    err.Fail(kErrSymBadArgument);
    return {};
  }
  StripPemMarkers(certText);
  ByteBuffer der;
  // A DER certificate or message starts with the SEQUENCE byte 0x30. Its top six bits are 12,
  // which Base64 writes as 'M', so other input is turned away before decoding. The empty test must
  // come first because markers alone may leave nothing to index.
  if (certText.empty() || certText[0] != 'M' || !Base64Decode(der, certText)) {
    err.Fail(kErrEnvCertFormat);
    return {};
  }
  std::vector<std::string> texts;
  if (RecipientTexts(err, certText, der, &texts) != 0) return {};

  std::vector<plat::CertContext> recipients;
  for (const std::string& t : texts) {
    ByteBuffer b;
    // Entries that fail to decode or parse are passed over; the operation fails only when no
    // recipient is left.
    if (!Base64Decode(b, t)) continue;
    plat::CertContext c = plat::CertContext::FromEncoded(b.data(), b.size());
    if (!c.valid()) continue;
    bool seen = false;
    // Certificates are compared by their encoded bytes and the first one stays in place: A, B, A
    // yields A, B. Without this a repeated certificate would get a second recipient entry in the
    // message.
    for (const plat::CertContext& r : recipients) seen = seen || r.encoded() == c.encoded();
    if (!seen) recipients.push_back(std::move(c));
  }
  if (recipients.empty()) {
    err.Fail(kErrEnvCertFormat);
    return {};
  }

  plat::CryptEncryptMessagePara para;
  para.msgEncodingType = kEncoding;
  para.contentEncryptionAlgorithm = EnvelopeAlgorithmOid(algorithm);
  para.innerContentType = plat::kCmsgData;
  const uint8_t* data = bytes.data();
  const auto size = static_cast<uint32_t>(bytes.size());
  uint32_t outSize = 0;
  std::vector<uint8_t> out;
  bool ok = plat::CryptEncryptMessage(para, recipients, data, size, nullptr, &outSize);
  if (ok) {
    out.resize(outSize);
    // This call sets outSize to the bytes actually written, which can be fewer than the query
    // promised. The Base64 step therefore goes by outSize and not by out.size().
    ok = plat::CryptEncryptMessage(para, recipients, data, size, out.data(), &outSize);
  }
  ByteBuffer b64;
  if (!ok || !Base64Encode(b64, out.data(), static_cast<int32_t>(outSize))) {
    err.Fail(kErrSymEncrypt);
    return {};
  }
  return std::string(b64.view());
}

std::u16string CertDecryptText(ErrorPair& err, std::string_view cipherB64, int32_t flags,
                               int32_t passwdMinLength, int32_t passwdMaxLength,
                               const std::function<bool()>& protectedModeAllows) {
  ByteBuffer msg;
  if (!DecodeCipherText(err, cipherB64, &msg)) return {};
  if (!protectedModeAllows()) return {};

  plat::SecureBytes plain;
  int32_t rc = 0;
  {
    // The inner block ends the life of this store handle before the dialog opens.
    plat::CertStoreHandle personal = plat::CertStoreHandle::OpenSystemStore("MY");
    rc = DecryptWith(personal, msg, &plain);
    // The owner of a user-protected key said no: the caller learns why.
    if (rc != 0 && plat::GetLastError() == plat::err::kCancelled) {
      err.capiErrorCode = plat::err::kCancelled;
    }
  }
  // Declared here so that the file's keys go only when the call ends, after
  // the text is out. They serve this decryption only: never written.
  PfxStore pfx;
  pfx.keysInMemory = true;
  // Only a missing certificate leads to the dialog. An unusable key, a wrong message type or a
  // declined prompt ends with its own error.
  if (rc == kErrEnvNoDecryptCert) {
    std::string folder, name;
    SecretText password;
    rc = LaunchPfxFileDialog(&folder, &name, &password, passwdMinLength, passwdMaxLength);
    if (rc == 0) {
      const ErrorPair opened = pfx.Open(folder + "\\" + name, password, kPfxExportableKeys);
      // The code is copied whether or not the file opened; every failure to open shares one
      // errorCode, so this is where the cause can be told.
      err.capiErrorCode = opened.capiErrorCode;
      rc = opened.errorCode != 0 ? kErrEnvPfxNotLoaded : DecryptWith(pfx.store(), msg, &plain);
    }
  }
  if (rc != 0) {
    err.Fail(rc);
    return {};
  }
  // The size passed includes the zero bytes DecryptWith appended; PlainText stops at the first of
  // them. ANSI text has already come through the code page and needs no second trip.
  if ((flags & kTextAsAnsi) != 0) return PlainText(plain.data(), plain.size(), flags);
  // UTF-16LE text goes through the code page and back, as every text the
  // engine hands out does.
  const std::u16string wide = PlainText(plain.data(), plain.size(), flags);
  return plat::MultiByteToWide(plat::WideToMultiByte(wide));
}

}  // namespace fw::crypto
