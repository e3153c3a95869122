// Fuzz target: CertDecryptPkcs7's decoding and decryption of enveloped
// messages. The target makes one recipient (a fresh RSA key and certificate
// in the personal store of a temporary data root) and reads its input two
// ways:
//   - first byte 0: a real message to that recipient (content algorithm by
//     the second byte: DES, RC4, triple DES) damaged as the rest of the
//     input says (pairs of offset and XOR mask, the last odd byte cutting
//     the message), so the decryption itself meets broken keys, IVs,
//     lengths and padding;
//   - otherwise: the input is the DER message itself.
// Whatever comes in, the operation ends with success or one of its decoding
// and decryption codes, and hands out no text on failure.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/error_pair.h"
#include "crypto/codec.h"
#include "crypto_ops/envelope_op.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/crypt_envelope.h"
#include "platform/cert/pkcs12.h"
#include "support/self_signed_recipient.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The recipient: made once, in a data root that goes when the process ends.
class Recipient {
 public:
  Recipient() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "fw-fuzz-envelope-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    setenv("FWCAPI_HOME", root_.c_str(), 1);
    setenv("FWCAPI_DIALOGS", "none", 1);  // the PFX fallback answers 5002

    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* x = fw::test::SelfSign(key, "Fuzz Recipient", 7);
    cert_ = fw::test::AddToPersonalStore(key, x);
    X509_free(x);
    EVP_PKEY_free(key);
  }
  ~Recipient() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  Bytes Message(uint8_t which) const {
    static const char* const oids[] = {fw::plat::kOidDesCbc, fw::plat::kOidRc4,
                                       fw::plat::kOidDesEde3Cbc};
    fw::plat::CryptEncryptMessagePara para;
    para.contentEncryptionAlgorithm = oids[which % 3];
    const std::string text = "fuzzed order text, longer than one block";
    uint32_t size = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    fw::plat::CryptEncryptMessage(para, {cert_}, p, static_cast<uint32_t>(text.size()), nullptr,
                                  &size);
    Bytes out(size);
    if (!fw::plat::CryptEncryptMessage(para, {cert_}, p, static_cast<uint32_t>(text.size()),
                                       out.data(), &size)) {
      std::abort();
    }
    return out;
  }

 private:
  std::string root_;
  fw::plat::CertContext cert_;
};

Bytes Input(const Recipient& recipient, const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 0) return Bytes(data, data + size);
  Bytes msg = recipient.Message(data[1]);
  size_t i = 2;
  for (; i + 1 < size && !msg.empty(); i += 2) msg[data[i] * 7u % msg.size()] ^= data[i + 1];
  if (i < size && !msg.empty()) msg.resize(data[i] * 3u % msg.size());
  return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Before any other platform call: the data root is the recipient's.
  static const Recipient recipient;
  const Bytes msg = Input(recipient, data, size);
  fw::ByteBuffer b64;
  if (!msg.empty() &&
      !fw::crypto::Base64Encode(b64, msg.data(), static_cast<int32_t>(msg.size()))) {
    std::abort();
  }
  fw::ErrorPair err;
  const std::u16string text =
      fw::crypto::CertDecryptText(err, b64.view(), 0x800, 0, 16, [] { return true; });
  switch (err.errorCode) {
    case 0:
    case 5005:  // empty input
    case 9005:  // not a message, or it does not decrypt
    case 5042:  // another type of message, or an algorithm on offer nowhere
    case 5017:  // (the recipient's key is an exchange key; kept for other keys)
    case 5002:  // no recipient here: the PFX fallback cannot ask
      break;
    default:
      std::abort();
  }
  if (err.errorCode != 0 && !text.empty()) std::abort();
  return 0;
}
