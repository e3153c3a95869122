/*
 * Seals values with AES-256-GCM under one key kept in a file of the data root, and opens them
 * again. Both directions get the key from LoadKey, which compares the file with a key id recorded
 * in the database; only sealing may create the key, on first use. The caller's purpose string is
 * authenticated but not stored, so a value opens only with the purpose it was sealed under. Key
 * problems also leave a readable text for the calling thread beside the error code.
 */
#include "platform/crypt/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/last_error.h"
#include "platform/core/ossl_ptr.h"
#include "platform/core/storage.h"
#include "platform/crypt/random.h"

namespace fw::plat {

namespace {

constexpr const char* kKeyFileName = "protection.key";
constexpr size_t kKeyLen = 32;
constexpr size_t kKeyIdLen = 8;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// Sealed values of the first form carry no key id; they are still opened.
constexpr uint8_t kMagicV1[4] = {'F', 'W', 'P', '1'};
constexpr uint8_t kMagic[4] = {'F', 'W', 'P', '2'};
constexpr size_t kOverheadV1 = sizeof(kMagicV1) + kNonceLen + kTagLen;
// A sealed value is magic, key id, nonce, ciphertext and tag, which makes it 4 + 8 + 12 + 16 = 40
// bytes longer than its plain text. The first form has no id and adds 32.
constexpr size_t kOverhead = sizeof(kMagic) + kKeyIdLen + kNonceLen + kTagLen;

using KeyId = std::array<uint8_t, kKeyIdLen>;

// The CHECK allows a single row, so a data root can have only one recorded key id.
const std::vector<std::string> kSchema = {
    "CREATE TABLE protection_key (slot INTEGER PRIMARY KEY CHECK (slot = 1),"
    " key_id BLOB NOT NULL);"};

// Kept per thread, so one thread's failure does not overwrite the text another is about to read.
// LoadKey clears it when it starts.
thread_local std::string tProblem;

using CipherCtx = ossl::CipherCtxPtr;

// Problem records why the key cannot be used, in words that name the file,
// and fails with `code`.
bool Problem(uint32_t code, const std::filesystem::path& file, const std::string& what) {
  tProblem = "protection key " + file.string() + ": " + what;
  return Fail(code);
}

// The id is the first 8 bytes of SHA-256 over the label and the key. It is stored in the clear, in
// the database and in sealed values, and a different label or length would make existing ids stop
// matching.
KeyId IdOf(const SecureBytes& key) {
  static constexpr char kLabel[] = "fenwick-atl protection key id";
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, kLabel, sizeof kLabel - 1);
  EVP_DigestUpdate(ctx, key.data(), key.size());
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  KeyId id{};
  std::memcpy(id.data(), digest, id.size());
  return id;
}

// An errno without a case of its own still gives an error code, because callers read 0 as success.
uint32_t ErrnoCode(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT:
      return err::kDiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return err::kAccessDenied;
    case EIO:
      return err::kReadFault;
    default:
      return err::kAccessDenied;
  }
}

// ReadKeyFile reads the key file: 0, ENOENT when there is none, or the code
// that says why it cannot be used (the problem text is set).
uint32_t ReadKeyFile(const std::filesystem::path& file, SecureBytes* key) {
  key->clear();
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from hanging
  // on a FIFO, which the file type test below then refuses.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Returned without a problem text, since a missing file may just mean first use; LoadKey
    // decides.
    if (errno == ENOENT) return ENOENT;
    uint32_t code = errno == ELOOP ? err::kFileCorrupt : ErrnoCode(errno);
    Problem(code, file, std::string("cannot be opened (") + std::strerror(errno) + ")");
    return code;
  }
  struct stat st {};
  uint32_t code = 0;
  // The checks use the open descriptor, not the path, so they hold for the very file that is read
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    code = err::kFileCorrupt;
    Problem(code, file, "is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    code = err::kInvalidOwner;
    Problem(code, file, "belongs to another user");
  } else if ((st.st_mode & 077) != 0) {
    // The mask covers every group and other bit: 0640 leaves 040 and is refused, while 0600 leaves
    // 0.
    code = err::kInvalidSecurityDescr;
    Problem(code, file, "may be read or changed by other users (its mode must be 0600)");
  } else if (st.st_size != static_cast<off_t>(kKeyLen)) {
    code = err::kFileCorrupt;
    Problem(code, file, "is damaged (it must hold exactly 32 bytes)");
  }
  if (code == 0) {
    key->assign(kKeyLen, 0);
    size_t got = 0;
    // A read may be interrupted or return fewer bytes than asked. End of file before 32 bytes
    // means the file shrank after the size check.
    while (got < kKeyLen) {
      ssize_t n = ::read(fd, key->data() + got, kKeyLen - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != kKeyLen) {
      key->clear();
      code = err::kFileCorrupt;
      Problem(code, file, "cannot be read completely");
    }
  }
  ::close(fd);
  return code;
}

// CreateKeyFile writes a fresh key to a private temporary file and links it
// into place, so that a reader never sees a half-written key and two
// processes that race agree on one key (the loser reads the winner's).
// `*made` tells whether this call put the file in place.
uint32_t CreateKeyFile(const std::filesystem::path& root, const std::filesystem::path& file,
                       bool* made) {
  *made = false;
  // The temporary file is made in the data root itself because a hard link cannot cross file
  // systems.
  std::string tmpl = (root / ".protection.key.XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return ErrnoCode(errno);
  ::fchmod(fd, 0600);
  SecureBytes key(kKeyLen, 0);
  uint32_t code = GenRandom(key.data(), kKeyLen) ? 0 : err::kNteFail;
  size_t put = 0;
  while (code == 0 && put < kKeyLen) {
    ssize_t n = ::write(fd, key.data() + put, kKeyLen - put);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is treated as a full disk, so the loop cannot spin without progress.
    if (n <= 0) code = ErrnoCode(n < 0 ? errno : ENOSPC);
    if (n > 0) put += static_cast<size_t>(n);
  }
  // The key must reach the disk before it gets its final name, or a crash could leave that name on
  // an incomplete file.
  if (code == 0 && ::fsync(fd) != 0) code = ErrnoCode(errno);
  ::close(fd);
  if (code == 0) {
    // Unlike rename, link does not replace an existing file. EEXIST means another process was
    // first: the call still returns 0, with *made false.
    if (::link(tmpl.c_str(), file.c_str()) == 0) {
      *made = true;
    } else if (errno != EEXIST) {
      code = ErrnoCode(errno);
    }
  }
  ::unlink(tmpl.c_str());
  return code;
}

// The key id recorded in the database when the key was made (or first
// used); false when none is recorded.
bool RecordedId(Database* db, KeyId* id) {
  bool found = false;
  db->Query("SELECT key_id FROM protection_key WHERE slot = 1", {}, [&](const SqlRow& r) {
    std::vector<uint8_t> b = r.Blob(0);
    // An id of any other length counts as not recorded, as does a table that does not exist yet.
    if (b.size() == id->size()) {
      std::memcpy(id->data(), b.data(), b.size());
      found = true;
    }
    return false;
  });
  return found;
}

// Sealed keys stored before key ids were recorded.
int64_t SealedKeyCount(Database* db) {
  int64_t n = 0;
  db->Query("SELECT COUNT(*) FROM container_keys", {}, [&](const SqlRow& r) {
    n = r.Int(0);
    return false;
  });
  return n;
}

uint32_t Record(Database* db, const KeyId& id) {
  if (uint32_t e = db->EnsureSchema("protection", kSchema); e != 0) return e;
  return db->Write([&] {
    // An id already in the slot stays, and the insert still succeeds; LoadKey therefore reads the
    // row back to learn which id won.
    return db->Exec("INSERT OR IGNORE INTO protection_key (slot, key_id) VALUES (1, ?)",
                    {std::vector<uint8_t>(id.begin(), id.end())});
  });
}

// LoadKey reads the data root's protection key and checks it against the
// key id recorded beside the sealed values. A key is made (when `create` is
// set) only where nothing was ever sealed: a missing key file then means
// lost keys, and a new one would only hide that.
bool LoadKey(bool create, SecureBytes* key, KeyId* id) {
  tProblem.clear();
  std::filesystem::path root = DataRoot();
  if (root.empty()) return false;
  std::filesystem::path file = root / kKeyFileName;
  Database* db = Database::ForDataRoot();
  if (db == nullptr) return false;
  KeyId recorded{};
  // Taken before anything is created, so haveRecord describes the data root as this call found it.
  // The checks further down rely on that.
  const bool haveRecord = RecordedId(db, &recorded);

  uint32_t r = ReadKeyFile(file, key);
  if (r == ENOENT) {
    // Without a recorded id, stored container keys are the remaining sign that a key once existed,
    // so they are counted only in that case.
    const int64_t sealed = haveRecord ? 0 : SealedKeyCount(db);
    if (haveRecord || sealed > 0) {
      return Problem(err::kNteKeysetEntryBad, file,
                     "is missing, but keys sealed with it are stored; restore the file (nothing "
                     "was written)");
    }
    if (!create) return Problem(err::kNteBadData, file, "does not exist yet");
    if (DataRootReadOnly(root)) return Fail(err::kAccessDenied);
    bool made = false;
    if (uint32_t c = CreateKeyFile(root, file, &made); c != 0) {
      return Problem(c, file, "cannot be created");
    }
    // The key is read back from the file because, after a lost race, the file holds the other
    // process's key.
    r = ReadKeyFile(file, key);
    if (r == 0) {
      *id = IdOf(*key);
      // The id is recorded before the new key seals anything, so a later loss of the file is
      // recognised. On failure only a file this call made is removed; another process may already
      // be using its own.
      if (uint32_t e = Record(db, *id); e != 0) {
        key->clear();
        if (made) ::unlink(file.c_str());
        return Problem(e, file, "cannot be recorded in the database");
      }
      // Catches a different id that another process recorded first. The failure branch below wipes
      // the key and supplies the text.
      if (RecordedId(db, &recorded) && recorded != *id) r = err::kNteKeysetEntryBad;
    }
  }
  // The file vanished between creation and reading back. ENOENT is an errno value, so it is turned
  // into a platform code before it reaches the caller.
  if (r == ENOENT) r = err::kNteBadData;
  if (r != 0) {
    key->clear();
    if (tProblem.empty()) Problem(r, file, "cannot be used");
    return Fail(r);
  }
  *id = IdOf(*key);
  if (haveRecord && recorded != *id) {
    key->clear();
    return Problem(err::kNteKeysetEntryBad, file,
                   "is not the key this data root's keys were sealed with; put the original "
                   "file back (nothing was written)");
  }
  // Adopts the key of a data root that had no id yet. A read-only database skips this, so its
  // values can still be opened. After a fresh creation it repeats the insert without effect.
  if (!haveRecord && !db->read_only()) {
    if (uint32_t e = Record(db, *id); e != 0) {
      key->clear();
      return Problem(e, file, "cannot be recorded in the database");
    }
  }
  return true;
}

}  // namespace

std::string ProtectionKeyProblem() { return tProblem; }

bool ProtectData(std::span<const uint8_t> plain, std::string_view purpose,
                 std::vector<uint8_t>* sealed) {
  sealed->clear();
  SecureBytes key;
  KeyId id{};
  if (!LoadKey(true, &key, &id)) return false;
  // For 100 plain bytes the buffer has 140: the ciphertext starts at offset 24 and the tag at 124.
  // The caller's vector stays empty until everything has succeeded.
  std::vector<uint8_t> out(kOverhead + plain.size());
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  std::memcpy(out.data() + sizeof kMagic, id.data(), id.size());
  uint8_t* nonce = out.data() + sizeof kMagic + kKeyIdLen;
  uint8_t* body = nonce + kNonceLen;
  uint8_t* tag = body + plain.size();
  // Each value needs a fresh nonce, because repeating one under the same key breaks both the
  // secrecy and the authentication of GCM. Its 12 bytes are the cipher's default length, so none
  // is set.
  if (!GenRandom(nonce, kNonceLen)) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The update with a null output feeds the purpose in as authenticated data and must come before
  // the plain text. The tag can be fetched only after the final call.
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
  const bool v1 =
      sealed.size() >= kOverheadV1 && std::memcmp(sealed.data(), kMagicV1, sizeof kMagicV1) == 0;
  const bool v2 =
      sealed.size() >= kOverhead && std::memcmp(sealed.data(), kMagic, sizeof kMagic) == 0;
  if (!v1 && !v2) return Fail(err::kNteBadData);
  SecureBytes key;
  KeyId id{};
  if (!LoadKey(false, &key, &id)) return false;
  // Comparing ids first reports a wrong key as a key problem. A value of the first form has no id,
  // so there a wrong key shows up only as a failed tag, with NTE_BAD_DATA.
  if (v2 && std::memcmp(sealed.data() + sizeof kMagic, id.data(), id.size()) != 0) {
    return Problem(err::kNteKeysetEntryBad, DataRoot() / kKeyFileName,
                   "is not the key this value was sealed with");
  }
  const uint8_t* nonce = sealed.data() + (v2 ? sizeof kMagic + kKeyIdLen : sizeof kMagicV1);
  const uint8_t* body = nonce + kNonceLen;
  size_t bodyLen = sealed.size() - (v2 ? kOverhead : kOverheadV1);
  const uint8_t* tag = body + bodyLen;
  // The 16 spare bytes keep the output pointer non-null for an empty value; OpenSSL would take a
  // null one to mean authenticated data. They are cut off at the end.
  SecureBytes out(bodyLen + 16, 0);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  uint8_t tagCopy[kTagLen];
  // The control call takes a non-const pointer, so it gets a copy of the tag instead of the
  // caller's bytes.
  std::memcpy(tagCopy, tag, kTagLen);
  // The tag is checked by the final call. Until that succeeds the decrypted bytes are unverified,
  // so they stay in the local buffer; altered data and a different purpose fail alike.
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
