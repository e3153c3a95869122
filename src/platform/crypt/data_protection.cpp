#include "platform/crypt/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"

namespace fw::plat {

namespace {

constexpr const char* kKeyFileName = "protection.key";
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr uint8_t kMagic[4] = {'F', 'W', 'P', '1'};
constexpr size_t kOverhead = sizeof(kMagic) + kNonceLen + kTagLen;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The same rule the database applies: the read-only switch or a data root
// that cannot be written.
bool DataRootReadOnly(const std::filesystem::path& root) {
  const char* v = std::getenv("FWCAPI_STORAGE_READONLY");
  if (v != nullptr && *v != '\0' && std::string_view(v) != "0") return true;
  return ::access(root.c_str(), W_OK) != 0;
}

bool ReadKeyFile(const std::filesystem::path& file, SecureBytes* key) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  key->assign(kKeyLen, 0);
  size_t got = 0;
  while (got < kKeyLen) {
    ssize_t n = ::read(fd, key->data() + got, kKeyLen - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kKeyLen) {
    key->clear();
    errno = EINVAL;
    return false;
  }
  return true;
}

// CreateKeyFile writes a fresh key to a private temporary file and links it
// into place, so that a reader never sees a half-written key and two
// processes that race agree on one key (the loser reads the winner's).
bool CreateKeyFile(const std::filesystem::path& root, const std::filesystem::path& file) {
  std::string tmpl = (root / ".protection.key.XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  SecureBytes key(kKeyLen, 0);
  bool ok = RAND_bytes(key.data(), static_cast<int>(kKeyLen)) == 1;
  size_t put = 0;
  while (ok && put < kKeyLen) {
    ssize_t n = ::write(fd, key.data() + put, kKeyLen - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) put += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (ok && ::link(tmpl.c_str(), file.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmpl.c_str());
  return ok;
}

// LoadKey reads the data root's protection key, making it first when
// `create` is set.
bool LoadKey(bool create, SecureBytes* key) {
  std::filesystem::path root = DataRoot();
  if (root.empty()) return false;
  std::filesystem::path file = root / kKeyFileName;
  if (ReadKeyFile(file, key)) return true;
  if (errno != ENOENT || !create) return Fail(err::kNteBadData);
  if (DataRootReadOnly(root)) return Fail(err::kAccessDenied);
  if (!CreateKeyFile(root, file)) return Fail(err::kAccessDenied);
  if (!ReadKeyFile(file, key)) return Fail(err::kNteBadData);
  return true;
}

}  // namespace

bool ProtectData(std::span<const uint8_t> plain, std::string_view purpose,
                 std::vector<uint8_t>* sealed) {
  sealed->clear();
  SecureBytes key;
  if (!LoadKey(true, &key)) return false;
  std::vector<uint8_t> out(kOverhead + plain.size());
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  uint8_t* nonce = out.data() + sizeof kMagic;
  uint8_t* body = nonce + kNonceLen;
  uint8_t* tag = body + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceLen)) != 1) return Fail(err::kNteFail);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const uint8_t*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + n, &n) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) == 1;
  if (!ok) return Fail(err::kNteFail);
  *sealed = std::move(out);
  return true;
}

bool UnprotectData(std::span<const uint8_t> sealed, std::string_view purpose, SecureBytes* plain) {
  plain->clear();
  if (sealed.size() < kOverhead || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0) {
    return Fail(err::kNteBadData);
  }
  SecureBytes key;
  if (!LoadKey(false, &key)) return false;
  const uint8_t* nonce = sealed.data() + sizeof kMagic;
  const uint8_t* body = nonce + kNonceLen;
  size_t bodyLen = sealed.size() - kOverhead;
  const uint8_t* tag = body + bodyLen;
  SecureBytes out(bodyLen + 16, 0);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  uint8_t tagCopy[kTagLen];
  std::memcpy(tagCopy, tag, kTagLen);
  bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const uint8_t*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, body, static_cast<int>(bodyLen)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tagCopy) ==
          1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &m) == 1;
  if (!ok) return Fail(err::kNteBadData);
  out.resize(static_cast<size_t>(n + m));
  *plain = std::move(out);
  return true;
}

}  // namespace fw::plat
