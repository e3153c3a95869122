/*
 * Gives callers numeric handles for contexts, keys and hashes, and implements the context calls on
 * top of them. A handle maps to a shared_ptr in one process-wide table; a lookup copies that
 * pointer under the table's lock, so an object in use outlives the removal of its handle.
 * CryptAcquireContext resolves the provider, checks, creates or deletes the container in the
 * store, and registers the new state, whose users CryptContextAddRef and CryptReleaseContext then
 * count. Prompts for key use are kept apart from the table: one for the process and an optional
 * override per thread.
 */
#include "platform/crypt/crypt_prov.h"

#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/core/last_error.h"
#include "platform/crypt/crypt_internal.h"

namespace fw::plat {
namespace crypt_internal {
namespace {

// One lock guards the three maps and the providers' reference counts.
struct HandleTable {
  std::mutex mu;
  // One counter serves all three maps, so handles run 0x10000, 0x10001 and so on across kinds: a
  // key's number is not found among the hashes, and a released number is not handed out again.
  uintptr_t next = 0x10000;
  std::unordered_map<uintptr_t, std::shared_ptr<ProvState>> provs;
  std::unordered_map<uintptr_t, std::shared_ptr<KeyObject>> keys;
  std::unordered_map<uintptr_t, std::shared_ptr<HashObject>> hashes;
};

// Handles may still be released while the process exits (by the
// process-wide engine's destructor), so the table is never destroyed.
template <typename T>
class NeverDestroyed {
 public:
  // A union member is neither constructed nor destroyed by itself: the constructor builds the
  // value in place, and the empty destructor leaves it alive at exit.
  NeverDestroyed() { std::construct_at(&value_); }
  ~NeverDestroyed() {}
  T& get() { return value_; }

 private:
  union {
    T value_;
  };
};

HandleTable& Table() {
  static NeverDestroyed<HandleTable> table;
  return table.get();
}

// The caller must hold Table().mu, which guards both the counter and the map.
template <typename T>
uintptr_t Add(std::unordered_map<uintptr_t, std::shared_ptr<T>>& map, std::shared_ptr<T> obj) {
  uintptr_t h = Table().next++;
  map.emplace(h, std::move(obj));
  return h;
}

template <typename T>
std::shared_ptr<T> Lookup(std::unordered_map<uintptr_t, std::shared_ptr<T>>& map, uintptr_t h,
                          uint32_t error) {
  auto it = map.find(h);
  if (it == map.end()) {
    SetLastError(error);
    return nullptr;
  }
  return it->second;
}

std::mutex gPromptMu;
KeyUsePrompt& Prompt() {
  static NeverDestroyed<KeyUsePrompt> prompt;
  return prompt.get();
}
// Points into the innermost ScopedKeyUsePrompt of this thread, or is null when there is none.
thread_local const KeyUsePrompt* tKeyUsePrompt = nullptr;

}  // namespace

HCryptProv AddProv(std::shared_ptr<ProvState> state) {
  std::lock_guard<std::mutex> lock(Table().mu);
  return Add(Table().provs, std::move(state));
}
std::shared_ptr<ProvState> LookupProv(HCryptProv h) {
  std::lock_guard<std::mutex> lock(Table().mu);
  return Lookup(Table().provs, h, err::kNteBadUid);
}
HCryptKey AddKey(std::shared_ptr<KeyObject> key) {
  std::lock_guard<std::mutex> lock(Table().mu);
  return Add(Table().keys, std::move(key));
}
std::shared_ptr<KeyObject> LookupKey(HCryptKey h) {
  std::lock_guard<std::mutex> lock(Table().mu);
  return Lookup(Table().keys, h, err::kNteBadKey);
}
bool RemoveKey(HCryptKey h) {
  std::shared_ptr<KeyObject> doomed;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(Table().mu);
  auto it = Table().keys.find(h);
  if (it == Table().keys.end()) return Fail(err::kNteBadKey);
  doomed = std::move(it->second);
  Table().keys.erase(it);
  return true;
}
HCryptHash AddHash(std::shared_ptr<HashObject> hash) {
  std::lock_guard<std::mutex> lock(Table().mu);
  return Add(Table().hashes, std::move(hash));
}
std::shared_ptr<HashObject> LookupHash(HCryptHash h) {
  std::lock_guard<std::mutex> lock(Table().mu);
  return Lookup(Table().hashes, h, err::kNteBadHash);
}
bool RemoveHash(HCryptHash h) {
  // Declared before the lock, so reverse destruction order frees the mutex first and the object
  // after it.
  std::shared_ptr<HashObject> doomed;
  std::lock_guard<std::mutex> lock(Table().mu);
  auto it = Table().hashes.find(h);
  if (it == Table().hashes.end()) return Fail(err::kNteBadHash);
  doomed = std::move(it->second);
  Table().hashes.erase(it);
  return true;
}

// Returns the error code and leaves setting the last error to the caller. `out` may already be
// filled when the type turns out not to match.
uint32_t ResolveProvider(const char* provider, uint32_t provType, ProviderDesc* out) {
  if (provType == 0 || provType > 999) return err::kNteBadProvType;
  if (provider == nullptr || *provider == '\0') {
    return DefaultProvider(provType, out) ? 0 : err::kNteProvTypeNotDef;
  }
  if (!FindProvider(provider, out)) return err::kNteKeysetNotDef;
  if (out->type != provType) return err::kNteProvTypeNoMatch;
  return 0;
}

std::string StorageOf(const ProviderDesc& provider, bool machineKeyset) {
  return machineKeyset ? provider.keyStorage + "/machine" : provider.keyStorage;
}

std::string NewGuidContainerName() {
  uint8_t b[16];
  // A guessable name would let another import pick the same container, so
  // without the system's random source there is no name at all.
  if (RAND_bytes(b, sizeof b) != 1) return {};
  // Only the top bits are replaced: 0xA7 becomes 0x47 here, and 0xFF in b[8] becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4, random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) plus the terminator, 39 of the
  // 40 bytes.
  char s[40];
  std::snprintf(s, sizeof s,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return s;
}

// Works on a copy of the prompt and calls it with gPromptMu released, so a slow prompt blocks no
// other thread and may itself call SetKeyUsePrompt. A thread's override wins even when it is
// empty; with an empty prompt the use goes ahead unasked.
bool AskKeyUse(const std::string& container, const char* operation) {
  KeyUsePrompt prompt;
  if (tKeyUsePrompt != nullptr) {
    prompt = *tKeyUsePrompt;
  } else {
    std::lock_guard<std::mutex> lock(gPromptMu);
    prompt = Prompt();
  }
  if (!prompt || prompt(container, operation)) return true;
  return Fail(err::kCancelled);
}

}  // namespace crypt_internal

using namespace crypt_internal;

namespace {

constexpr uint32_t kKnownAcquireFlags = crypt::kCryptVerifyContext | crypt::kCryptNewKeyset |
                                        crypt::kCryptDeleteKeyset | crypt::kCryptMachineKeyset |
                                        crypt::kCryptSilent | 0x80 /* default container optional */;

// The size counts the terminator, so "abc" needs 4 bytes. `len` must not be null; it receives the
// needed size on every path, and a short buffer is left untouched.
bool PutText(const std::string& text, uint8_t* data, uint32_t* len) {
  uint32_t need = static_cast<uint32_t>(text.size() + 1);
  if (data == nullptr) {
    *len = need;
    return true;
  }
  if (*len < need) {
    *len = need;
    return Fail(err::kMoreData);
  }
  std::memcpy(data, text.c_str(), need);
  *len = need;
  return true;
}

}  // namespace

std::string DefaultContainerName() {
  // An empty USER counts as unset, and the user database is asked next.
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return "default";
}

bool CryptAcquireContext(HCryptProv* prov, const char* container, const char* provider,
                         uint32_t provType, uint32_t flags) {
  if (prov == nullptr) return Fail(err::kInvalidParameter);
  *prov = 0;
  if ((flags & ~kKnownAcquireFlags) != 0) return Fail(err::kNteBadFlags);
  // Compares with the whole constant, so if it spans several bits, all of them must be set.
  const bool verify = (flags & crypt::kCryptVerifyContext) == crypt::kCryptVerifyContext;
  const bool create = (flags & crypt::kCryptNewKeyset) != 0;
  const bool remove = (flags & crypt::kCryptDeleteKeyset) != 0;
  const bool named = container != nullptr && *container != '\0';
  if (create && remove) return Fail(err::kNteBadFlags);
  // A verify context has no container, so naming, creating or deleting one contradicts it.
  if (verify && (create || remove || named)) return Fail(err::kNteBadFlags);

  auto state = std::make_shared<ProvState>();
  if (uint32_t e = ResolveProvider(provider, provType, &state->provider); e != 0) return Fail(e);
  state->verifyContext = verify;
  if (!verify) {
    state->container = named ? container : DefaultContainerName();
    state->storage = StorageOf(state->provider, (flags & crypt::kCryptMachineKeyset) != 0);
    uint32_t e = 0;
    // Deleting opens nothing: the call ends here, with `*prov` still 0 even on success.
    if (remove) {
      e = StoreDeleteContainer(state->storage, state->container);
      return e == 0 ? true : Fail(e);
    }
    if (create) {
      e = StoreCreateContainer(state->storage, state->container, state->provider.name);
    } else {
      bool exists = false;
      e = StoreContainerExists(state->storage, state->container, &exists);
      // Opening does not create: a container that is absent is an error of its own, distinct from
      // a store that could not be read.
      if (e == 0 && !exists) e = err::kNteBadKeyset;
    }
    if (e != 0) return Fail(e);
  }
  *prov = AddProv(std::move(state));
  return true;
}

bool CryptContextAddRef(HCryptProv prov, uint32_t flags) {
  if (flags != 0) return Fail(err::kNteBadFlags);
  // Searches the map directly because LookupProv would lock the same non-recursive mutex again,
  // and because the count may change only under this lock.
  std::lock_guard<std::mutex> lock(Table().mu);
  auto it = Table().provs.find(prov);
  if (it == Table().provs.end()) return Fail(err::kNteBadUid);
  ++it->second->refs;
  return true;
}

bool CryptReleaseContext(HCryptProv prov, uint32_t flags) {
  std::shared_ptr<ProvState> doomed;
  std::lock_guard<std::mutex> lock(Table().mu);
  auto it = Table().provs.find(prov);
  if (it == Table().provs.end()) return Fail(err::kNteBadUid);
  if (flags != 0) return Fail(err::kNteBadFlags);
  // With two references, the first release leaves the handle valid and the second erases it. Calls
  // that already looked the state up keep it alive until they return.
  if (--it->second->refs == 0) {
    doomed = std::move(it->second);
    Table().provs.erase(it);
  }
  return true;
}

bool CryptGetProvParam(HCryptProv prov, uint32_t param, uint8_t* data, uint32_t* len,
                       uint32_t flags) {
  std::shared_ptr<ProvState> state = LookupProv(prov);
  if (state == nullptr) return false;
  if (len == nullptr) return Fail(err::kInvalidParameter);
  if (flags != 0) return Fail(err::kNteBadFlags);
  switch (param) {
    case crypt::kPpName:
      return PutText(state->provider.name, data, len);
    case crypt::kPpContainer:
      return PutText(state->container, data, len);
    case crypt::kPpUniqueContainer:
      // Storage is part of the name because user and machine containers may share a name:
      // container "c" in storage "s/machine" gives "s/machine\c".
      return PutText(state->storage + "\\" + state->container, data, len);
    case crypt::kPpProvType: {
      if (data == nullptr) {
        *len = 4;
        return true;
      }
      if (*len < 4) {
        *len = 4;
        return Fail(err::kMoreData);
      }
      std::memcpy(data, &state->provider.type, 4);
      *len = 4;
      return true;
    }
    default:
      return Fail(err::kNteBadType);
  }
}

bool ListKeyContainers(std::vector<KeyContainerInfo>* out) {
  uint32_t e = StoreList(out);
  return e == 0 ? true : Fail(e);
}

void SetKeyUsePrompt(KeyUsePrompt prompt) {
  std::lock_guard<std::mutex> lock(crypt_internal::gPromptMu);
  crypt_internal::Prompt() = std::move(prompt);
}

// Saves the previous override before installing its own, so scopes can nest. The thread keeps a
// pointer to this object's member, so the object must stay where it is while in force.
ScopedKeyUsePrompt::ScopedKeyUsePrompt(KeyUsePrompt prompt)
    : prompt_(std::move(prompt)), previous_(crypt_internal::tKeyUsePrompt) {
  crypt_internal::tKeyUsePrompt = &prompt_;
}

// Must run on the thread that built the object, innermost scope first; otherwise the wrong
// override would be restored.
ScopedKeyUsePrompt::~ScopedKeyUsePrompt() { crypt_internal::tKeyUsePrompt = previous_; }

namespace crypt_detail {
bool FreeProv(uintptr_t h) { return CryptReleaseContext(h, 0); }
}  // namespace crypt_detail

}  // namespace fw::plat
