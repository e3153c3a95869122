// The key containers' tables. Public keys are kept as SubjectPublicKeyInfo;
// private keys only sealed by the data root's protection key, bound to their
// container and key slot.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_internal.h"
#include "platform/crypt/data_protection.h"
#include "platform/crypt/pkcs11_internal.h"

namespace fw::plat::crypt_internal {
namespace {

const std::vector<std::string> kSchema = {
    "CREATE TABLE key_containers ("
    "  id INTEGER PRIMARY KEY,"
    "  storage TEXT NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  provider TEXT NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  UNIQUE (storage, name));"
    "CREATE TABLE container_keys ("
    "  container_id INTEGER NOT NULL REFERENCES key_containers(id) ON DELETE CASCADE,"
    "  key_spec INTEGER NOT NULL,"
    "  alg_id INTEGER NOT NULL,"
    "  bits INTEGER NOT NULL,"
    "  flags INTEGER NOT NULL,"
    "  public_key BLOB NOT NULL,"
    "  sealed_private BLOB NOT NULL,"
    "  PRIMARY KEY (container_id, key_spec));",
};

// The certificates a card keeps beside its keys; they go with their key pair.
const std::vector<std::string> kCertSchema = {
    "CREATE TABLE container_key_certs ("
    "  container_id INTEGER NOT NULL,"
    "  key_spec INTEGER NOT NULL,"
    "  certificate BLOB NOT NULL,"
    "  PRIMARY KEY (container_id, key_spec),"
    "  FOREIGN KEY (container_id, key_spec) REFERENCES container_keys(container_id, key_spec)"
    "    ON DELETE CASCADE);",
};

uint32_t MapDb(uint32_t e) {
  switch (e) {
    case 0:
      return 0;
    case err::kAccessDenied:
      return err::kNtePerm;
    case err::kAlreadyExists:
      return err::kNteExists;
    default:
      // A full disk or a damaged database is reported as itself, so that
      // callers can tell it from a refusal of the key.
      return IsStorageFailure(e) || e == err::kNotEnoughMemory || e == err::kBusy ? e
                                                                                  : err::kNteFail;
  }
}

// The database of the data root with the tables in place, or null with the
// provider error in `*e`: NTE_PERM when it cannot be written (for a write),
// the storage failure when it cannot be opened (a read-only data root
// without a database reads as empty).
Database* OpenDb(bool forWrite, uint32_t* e) {
  *e = 0;
  Database* db = Database::ForDataRoot();
  if (db == nullptr) {
    *e = MapDb(GetLastError() != 0 ? GetLastError() : err::kDatabaseFailure);
    return nullptr;
  }
  if (forWrite && db->read_only()) {
    *e = err::kNtePerm;
    return nullptr;
  }
  uint32_t s = db->EnsureSchema("keys", kSchema);
  if (s == 0) s = db->EnsureSchema("key_certs", kCertSchema);
  if (s != 0) {
    *e = MapDb(s);
    return nullptr;
  }
  return db;
}

// Memory-only containers: made by imports that must not write anything (a
// PFX query), they live in this process until deleted and are never listed.
// Their keys stay in memory as the import decoded them; nothing is sealed.
struct MemoryKey {
  uint32_t algId = 0;
  uint32_t flags = 0;
  SharedPkey pkey;
  bool hasCert = false;
  std::vector<uint8_t> cert;
};
struct MemoryContainer {
  std::string provider;
  std::map<uint32_t, MemoryKey> keys;
};

std::mutex gMemoryMutex;

// Private keys opened lately, by storage, container and key slot, with the
// sealed bytes they came from: a signer that signs again finds its key here
// instead of unsealing and decoding it (and setting up its blinding) once
// more. The sealed bytes are compared with the row read each time, so a
// replaced or deleted key is never served from here.
struct OpenedKey {
  std::string storage, name;
  uint32_t keySpec = 0;
  bool withPrivate = false;
  std::vector<uint8_t> sealed;  // or the public key's encoding
  SharedPkey pkey;
};
constexpr size_t kOpenedKeysKept = 16;
std::mutex gOpenedMutex;
std::vector<OpenedKey> gOpened;  // most recent last

SharedPkey FindOpened(const std::string& storage, const std::string& name, uint32_t keySpec,
                      bool withPrivate, const std::vector<uint8_t>& sealed) {
  std::lock_guard<std::mutex> lock(gOpenedMutex);
  for (const OpenedKey& k : gOpened) {
    if (k.keySpec == keySpec && k.withPrivate == withPrivate && k.storage == storage &&
        k.name == name && k.sealed == sealed) {
      return k.pkey;
    }
  }
  return nullptr;
}

void RememberOpened(const std::string& storage, const std::string& name, uint32_t keySpec,
                    bool withPrivate, std::vector<uint8_t> sealed, SharedPkey pkey) {
  std::lock_guard<std::mutex> lock(gOpenedMutex);
  std::erase_if(gOpened, [&](const OpenedKey& k) {
    return k.keySpec == keySpec && k.withPrivate == withPrivate && k.storage == storage &&
           k.name == name;
  });
  if (gOpened.size() >= kOpenedKeysKept) gOpened.erase(gOpened.begin());
  gOpened.push_back({storage, name, keySpec, withPrivate, std::move(sealed), std::move(pkey)});
}
// Keyed by storage and the name in lower case (names ignore ASCII case).
std::map<std::pair<std::string, std::string>, MemoryContainer>& MemoryContainers() {
  static std::map<std::pair<std::string, std::string>, MemoryContainer> containers;
  return containers;
}

std::pair<std::string, std::string> MemoryKeyOf(const std::string& storage,
                                                const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return {storage, lower};
}

// FindMemory is the memory-only container of that name, or null; the caller
// holds gMemoryMutex.
MemoryContainer* FindMemory(const std::string& storage, const std::string& name) {
  auto& all = MemoryContainers();
  if (all.empty()) return nullptr;
  auto it = all.find(MemoryKeyOf(storage, name));
  return it == all.end() ? nullptr : &it->second;
}

// The provider error of a failed seal or unseal: the key file's own codes
// pass through, anything else is the generic one.
uint32_t ProtectionError(uint32_t fallback) {
  uint32_t last = GetLastError();
  if (last == err::kAccessDenied) return err::kNtePerm;
  if (IsStorageFailure(last) || last == err::kNteKeysetEntryBad) return last;
  return fallback;
}

std::string Purpose(const std::string& storage, const std::string& name, uint32_t keySpec) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return "key-container\n" + storage + "\n" + lower + "\n" + std::to_string(keySpec);
}

bool EncodePublic(EVP_PKEY* pkey, std::vector<uint8_t>* out) {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(pkey, &der);
  if (n <= 0) return false;
  out->assign(der, der + n);
  OPENSSL_free(der);
  return true;
}

// SealPrivate seals the private key's DER encoding; the clear encoding is
// wiped before it is freed.
uint32_t SealPrivate(EVP_PKEY* pkey, const std::string& purpose, std::vector<uint8_t>* sealed) {
  unsigned char* der = nullptr;
  int n = i2d_PrivateKey(pkey, &der);
  if (n <= 0) return err::kNteBadKey;
  bool ok = ProtectData({der, static_cast<size_t>(n)}, purpose, sealed);
  uint32_t e = ok ? 0 : ProtectionError(err::kNteFail);
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  return e;
}

uint32_t InsertKey(Database* db, int64_t containerId, uint32_t keySpec, uint32_t algId,
                   uint32_t flags, EVP_PKEY* pkey, const std::vector<uint8_t>& sealed) {
  std::vector<uint8_t> pub;
  if (!EncodePublic(pkey, &pub)) return err::kNteBadKey;
  return MapDb(db->Exec(
      "INSERT OR REPLACE INTO container_keys (container_id, key_spec, alg_id, bits, flags, "
      "public_key, sealed_private) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {containerId, static_cast<int64_t>(keySpec), static_cast<int64_t>(algId),
       static_cast<int64_t>(RsaBits(pkey)), static_cast<int64_t>(flags), pub, sealed}));
}

uint32_t FindContainer(Database* db, const std::string& storage, const std::string& name,
                       int64_t* id) {
  *id = 0;
  uint32_t e = db->Query("SELECT id FROM key_containers WHERE storage = ? AND name = ?",
                         {storage, name}, [&](const SqlRow& r) {
                           *id = r.Int(0);
                           return false;
                         });
  if (e == err::kFileNotFound) return 0;  // a read-only database without the tables
  return MapDb(e);
}

// FindStored opens the database for reading and finds a container in it: 0
// with *db set and *id the container's row (0 when there is none), or the
// provider error.
uint32_t FindStored(const std::string& storage, const std::string& name, Database** db,
                    int64_t* id) {
  *id = 0;
  uint32_t e = 0;
  *db = OpenDb(false, &e);
  if (*db == nullptr) return e;
  return FindContainer(*db, storage, name, id);
}

// OpenToStoreKey opens the database for writing and seals the private half
// of a container's key for it: 0 with *db and *sealed set, or the provider
// error.
uint32_t OpenToStoreKey(const std::string& storage, const std::string& name, uint32_t keySpec,
                        EVP_PKEY* pkey, Database** db, std::vector<uint8_t>* sealed) {
  uint32_t e = 0;
  *db = OpenDb(true, &e);
  if (*db == nullptr) return e;
  return SealPrivate(pkey, Purpose(storage, name, keySpec), sealed);
}

}  // namespace

uint32_t StoreContainerExists(const std::string& storage, const std::string& name, bool* exists) {
  if (IsTokenStorage(storage)) return pkcs11::ContainerExists(name, exists);
  {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (FindMemory(storage, name) != nullptr) {
      *exists = true;
      return 0;
    }
  }
  *exists = false;
  Database* db = nullptr;
  int64_t id = 0;
  uint32_t e = FindStored(storage, name, &db, &id);
  if (e != 0) return e;
  *exists = id != 0;
  return 0;
}

uint32_t StoreCreateContainer(const std::string& storage, const std::string& name,
                              const std::string& provider) {
  if (IsTokenStorage(storage)) return pkcs11::CreateContainer(name);
  bool exists = false;
  if (uint32_t e = StoreContainerExists(storage, name, &exists); e != 0) return e;
  if (exists) return err::kNteExists;
  uint32_t e = 0;
  Database* db = OpenDb(true, &e);
  if (db == nullptr) return e;
  return MapDb(db->Write([&]() -> uint32_t {
    return db->Exec(
        "INSERT INTO key_containers (storage, name, provider, created) VALUES (?, ?, ?, ?)",
        {storage, name, provider, static_cast<int64_t>(std::time(nullptr))});
  }));
}

uint32_t StoreDeleteContainer(const std::string& storage, const std::string& name) {
  if (IsTokenStorage(storage)) return pkcs11::DeleteContainer(name);
  {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (FindMemory(storage, name) != nullptr) {
      MemoryContainers().erase(MemoryKeyOf(storage, name));
      return 0;
    }
  }
  bool exists = false;
  if (uint32_t e = StoreContainerExists(storage, name, &exists); e != 0) return e;
  if (!exists) return err::kNteBadKeyset;
  uint32_t e = 0;
  Database* db = OpenDb(true, &e);
  if (db == nullptr) return e;
  bool removed = false;
  e = MapDb(db->Write([&]() -> uint32_t {
    uint32_t r =
        db->Exec("DELETE FROM key_containers WHERE storage = ? AND name = ?", {storage, name});
    removed = r == 0 && db->Changes() > 0;
    return r;
  }));
  if (e != 0) return e;
  return removed ? 0 : err::kNteBadKeyset;
}

uint32_t StorePutKey(const std::string& storage, const std::string& name, uint32_t keySpec,
                     uint32_t algId, uint32_t flags, EVP_PKEY* pkey) {
  // A token makes its keys itself (CryptGenKey); none is brought in.
  if (IsTokenStorage(storage)) return err::kNteNotSupported;
  {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (MemoryContainer* m = FindMemory(storage, name)) {
      if (EVP_PKEY_up_ref(pkey) != 1) return err::kNteNoMemory;
      MemoryKey& k = m->keys[keySpec];
      k = MemoryKey();
      k.algId = algId;
      k.flags = flags;
      k.pkey = Share(Pkey(pkey));
      return 0;
    }
  }
  Database* db = nullptr;
  std::vector<uint8_t> sealed;
  uint32_t e = OpenToStoreKey(storage, name, keySpec, pkey, &db, &sealed);
  if (e != 0) return e;
  // The body reports provider errors through `inner`, so that they are not
  // taken for database errors.
  uint32_t inner = 0;
  e = db->Write([&]() -> uint32_t {
    int64_t id = 0;
    inner = FindContainer(db, storage, name, &id);
    if (inner == 0 && id == 0) inner = err::kNteBadKeyset;
    if (inner == 0) inner = InsertKey(db, id, keySpec, algId, flags, pkey, sealed);
    return inner;
  });
  if (inner != 0) return inner;
  return MapDb(e);
}

uint32_t StoreCreateContainerWithKey(const std::string& storage, const std::string& name,
                                     const std::string& provider, uint32_t keySpec, uint32_t algId,
                                     uint32_t flags, EVP_PKEY* pkey) {
  if (IsTokenStorage(storage)) return err::kNteNotSupported;
  Database* db = nullptr;
  std::vector<uint8_t> sealed;
  uint32_t e = OpenToStoreKey(storage, name, keySpec, pkey, &db, &sealed);
  if (e != 0) return e;
  uint32_t inner = 0;
  e = db->Write([&]() -> uint32_t {
    uint32_t r = db->Exec(
        "INSERT INTO key_containers (storage, name, provider, created) VALUES (?, ?, ?, ?)",
        {storage, name, provider, static_cast<int64_t>(std::time(nullptr))});
    if (r != 0) return r;
    inner = InsertKey(db, db->LastInsertId(), keySpec, algId, flags, pkey, sealed);
    return inner;
  });
  if (inner != 0) return inner;
  return MapDb(e);
}

uint32_t StoreCreateMemoryContainerWithKey(const std::string& storage, const std::string& name,
                                           const std::string& provider, uint32_t keySpec,
                                           uint32_t algId, uint32_t flags, EVP_PKEY* pkey) {
  if (IsTokenStorage(storage)) return err::kNteNotSupported;
  std::lock_guard<std::mutex> lock(gMemoryMutex);
  if (FindMemory(storage, name) != nullptr) return err::kNteExists;
  if (EVP_PKEY_up_ref(pkey) != 1) return err::kNteNoMemory;
  MemoryContainer m;
  m.provider = provider;
  MemoryKey& k = m.keys[keySpec];
  k.algId = algId;
  k.flags = flags;
  k.pkey = Share(Pkey(pkey));
  MemoryContainers().emplace(MemoryKeyOf(storage, name), std::move(m));
  return 0;
}

uint32_t StoreGetKey(const std::string& storage, const std::string& name, uint32_t keySpec,
                     bool withPrivate, KeyPair* out) {
  if (IsTokenStorage(storage)) {
    // The private part stays on the token: it signs there (SignOnToken).
    *out = KeyPair();
    if (withPrivate) return err::kNteBadKeyState;
    out->algId = AlgOfKeySpec(keySpec);
    return pkcs11::PublicKey(name, &out->pkey);
  }
  {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (MemoryContainer* m = FindMemory(storage, name)) {
      *out = KeyPair();
      auto it = m->keys.find(keySpec);
      if (it == m->keys.end()) return err::kNteNoKey;
      out->algId = it->second.algId;
      out->flags = it->second.flags;
      out->pkey = it->second.pkey;
      out->hasPrivate = withPrivate;
      return 0;
    }
  }
  *out = KeyPair();
  uint32_t e = 0;
  Database* db = OpenDb(false, &e);
  if (db == nullptr) return e;
  // The container and its key in one lookup: no row, no container; a row
  // without key columns, a container without that key.
  bool container = false, found = false;
  std::vector<uint8_t> pub, sealed;
  e = db->Query(
      "SELECT k.alg_id, k.flags, k.public_key, k.sealed_private FROM key_containers c "
      "LEFT JOIN container_keys k ON k.container_id = c.id AND k.key_spec = ? "
      "WHERE c.storage = ? AND c.name = ?",
      {static_cast<int64_t>(keySpec), storage, name}, [&](const SqlRow& r) {
        container = true;
        found = !r.IsNull(0);
        if (found) {
          out->algId = static_cast<uint32_t>(r.Int(0));
          out->flags = static_cast<uint32_t>(r.Int(1));
          pub = r.Blob(2);
          if (withPrivate) sealed = r.Blob(3);
        }
        return false;
      });
  if (e == err::kFileNotFound) e = 0;  // a read-only database without the tables
  if (e != 0) return MapDb(e);
  if (!container) return err::kNteBadKeyset;
  if (!found) return err::kNteNoKey;
  if (!withPrivate) {
    if (SharedPkey known = FindOpened(storage, name, keySpec, false, pub)) {
      out->pkey = std::move(known);
      return 0;
    }
    const unsigned char* p = pub.data();
    EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, static_cast<long>(pub.size()));
    if (k == nullptr) return err::kNteBadKey;
    out->pkey = Share(Pkey(k));
    RememberOpened(storage, name, keySpec, false, std::move(pub), out->pkey);
    return 0;
  }
  if (SharedPkey known = FindOpened(storage, name, keySpec, true, sealed)) {
    out->pkey = std::move(known);
    out->hasPrivate = true;
    return 0;
  }
  SecureBytes der;
  if (!UnprotectData(sealed, Purpose(storage, name, keySpec), &der)) {
    return ProtectionError(err::kNteBadKey);
  }
  const unsigned char* p = der.data();
  EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (k == nullptr) return err::kNteBadKey;
  out->pkey = Share(Pkey(k));
  out->hasPrivate = true;
  RememberOpened(storage, name, keySpec, true, std::move(sealed), out->pkey);
  return 0;
}

uint32_t StoreList(std::vector<KeyContainerInfo>* out) {
  out->clear();
  uint32_t e = 0;
  Database* db = OpenDb(false, &e);
  if (db == nullptr) return e;
  int64_t lastId = 0;
  e = db->Query(
      "SELECT c.id, c.storage, c.name, c.provider, k.key_spec, k.alg_id, k.bits, k.flags "
      "FROM key_containers c LEFT JOIN container_keys k ON k.container_id = c.id "
      "ORDER BY c.name, c.storage, c.id, k.key_spec",
      {}, [&](const SqlRow& r) {
        if (r.Int(0) != lastId) {
          lastId = r.Int(0);
          KeyContainerInfo info;
          info.keyStorage = r.Text(1);
          info.name = r.Text(2);
          info.provider = r.Text(3);
          out->push_back(std::move(info));
        }
        if (!r.IsNull(4)) {
          ContainerKeyInfo k;
          k.keySpec = static_cast<uint32_t>(r.Int(4));
          k.algId = static_cast<uint32_t>(r.Int(5));
          k.bits = static_cast<uint32_t>(r.Int(6));
          uint32_t flags = static_cast<uint32_t>(r.Int(7));
          k.exportable = (flags & crypt::kCryptExportable) != 0;
          k.userProtected = (flags & crypt::kCryptUserProtected) != 0;
          out->back().keys.push_back(k);
        }
        return true;
      });
  if (e == err::kFileNotFound) return 0;
  return MapDb(e);
}

uint32_t StorePutKeyCert(const std::string& storage, const std::string& name, uint32_t keySpec,
                         const std::vector<uint8_t>& cert) {
  if (IsTokenStorage(storage)) return pkcs11::PutCertificate(name, cert);
  {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (MemoryContainer* m = FindMemory(storage, name)) {
      auto it = m->keys.find(keySpec);
      if (it == m->keys.end()) return err::kNteNoKey;
      it->second.hasCert = true;
      it->second.cert = cert;
      return 0;
    }
  }
  uint32_t e = 0;
  Database* db = OpenDb(true, &e);
  if (db == nullptr) return e;
  uint32_t inner = 0;
  e = db->Write([&]() -> uint32_t {
    int64_t id = 0;
    inner = FindContainer(db, storage, name, &id);
    if (inner == 0 && id == 0) inner = err::kNteBadKeyset;
    if (inner != 0) return inner;
    bool hasKey = false;
    uint32_t r = db->Query("SELECT 1 FROM container_keys WHERE container_id = ? AND key_spec = ?",
                           {id, static_cast<int64_t>(keySpec)}, [&](const SqlRow&) {
                             hasKey = true;
                             return false;
                           });
    if (r != 0) return r;
    if (!hasKey) return inner = err::kNteNoKey;
    return db->Exec(
        "INSERT OR REPLACE INTO container_key_certs (container_id, key_spec, certificate) "
        "VALUES (?, ?, ?)",
        {id, static_cast<int64_t>(keySpec), cert});
  });
  if (inner != 0) return inner;
  return MapDb(e);
}

uint32_t StoreGetKeyCert(const std::string& storage, const std::string& name, uint32_t keySpec,
                         bool* found, std::vector<uint8_t>* cert) {
  if (IsTokenStorage(storage)) return pkcs11::GetCertificate(name, found, cert);
  {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (MemoryContainer* m = FindMemory(storage, name)) {
      *found = false;
      cert->clear();
      auto it = m->keys.find(keySpec);
      if (it != m->keys.end() && it->second.hasCert) {
        *found = true;
        *cert = it->second.cert;
      }
      return 0;
    }
  }
  *found = false;
  cert->clear();
  Database* db = nullptr;
  int64_t id = 0;
  uint32_t e = FindStored(storage, name, &db, &id);
  if (e != 0) return e;
  if (id == 0) return err::kNteBadKeyset;
  e = db->Query(
      "SELECT certificate FROM container_key_certs WHERE container_id = ? AND key_spec = ?",
      {id, static_cast<int64_t>(keySpec)}, [&](const SqlRow& r) {
        *found = true;
        *cert = r.Blob(0);
        return false;
      });
  if (e == err::kFileNotFound) e = 0;
  return MapDb(e);
}

}  // namespace fw::plat::crypt_internal
