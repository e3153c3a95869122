// The card provider's key storage on PKCS #11 tokens (pkcs11_internal.h).
#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/crypt/card_pin.h"
#include "platform/crypt/pkcs11.h"
#include "platform/crypt/pkcs11_internal.h"
#include "platform/registry/registry.h"

namespace fw::plat {
namespace pkcs11 {
namespace {

using Bytes = std::vector<uint8_t>;
using crypt_internal::Pkey;
using crypt_internal::SharedPkey;

constexpr const char* kNamePrefix = "pkcs11:";
constexpr const char* kDefaultModule = "p11-kit-proxy.so";
// The setting that turns the tokens off.
constexpr const char* kNoModule = "none";
// What the tokens showed serves store listings this long before they are
// read again; our own changes to a token drop it at once.
constexpr auto kListingFresh = std::chrono::seconds(2);

struct Session {
  // The slot number is good only for the life of this session; sessions are looked up by token
  // serial, and the slot is kept for C_GetTokenInfo calls.
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  std::string label;
  // Private keys found lately, and the public keys read, by CKA_ID.
  std::map<Bytes, CK_OBJECT_HANDLE> privateKeys;
  // Filled by PublicKey after a successful read. DeleteContainer and GenerateKey must drop the
  // entry of the id they touch, or PublicKey would go on answering with the old key.
  std::map<Bytes, SharedPkey> publicKeys;
};

// The certificates of the present tokens as last read.
struct Listing {
  // Cleared by Changed and DropSessions; ListCertificates reads the tokens again when it is false,
  // however recent `read` is.
  bool valid = false;
  std::chrono::steady_clock::time_point read;
  std::vector<TokenCertificate> certs;
};

// State shared by the whole storage, used under gMu. Load fills `path`, `f` and `initialized`;
// OpenSession fills `sessions`. Locate turns a container name into a serial, a CKA_ID and a
// session, and the public calls work on what it returns. `pending` holds names that
// CreateContainer reserved and that have no key yet; `known` remembers where a search found a
// name. Both go by serial, so they stay usable when a session is dropped and opened again.
struct Module {
  std::string path;  // of the loaded module; empty before the first use
  CK_FUNCTION_LIST_PTR f = nullptr;
  bool initialized = false;
  // Function lists by path. A module selected a second time is taken from here without another
  // dlopen, and only needs C_Initialize again.
  std::map<std::string, CK_FUNCTION_LIST_PTR> loaded;  // modules stay mapped
  std::map<std::string, Session> sessions;             // by token serial
  std::map<std::string, std::string> pending;          // created container -> serial
  std::map<std::string, std::string> known;            // container found -> serial
  Listing listing;
};

// Recursive because locked calls nest: CreateContainer calls ContainerExists, and each path
// through Load calls Pkcs11ModulePath, which locks as well. A plain mutex would deadlock there.
std::recursive_mutex gMu;

Module& M() {
  static Module m;
  return m;
}

// Folds the module's many codes into the few that callers tell apart. A code without a case of its
// own becomes NTE_FAIL, so a module's vendor codes end up there too.
uint32_t MapRv(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
      return 0;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return err::kScardWWrongChv;
    // Both mean that asking for the PIN again would not help, so they are kept apart from a wrong
    // PIN.
    case CKR_PIN_LOCKED:
    case CKR_PIN_EXPIRED:
      return err::kScardWChvBlocked;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
    // A dead session, an unknown slot and a finalised module all look to the caller like a card
    // that was pulled out: the handles held so far are worthless.
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SLOT_ID_INVALID:
    case CKR_CRYPTOKI_NOT_INITIALIZED:
      return err::kScardWRemovedCard;
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_MEMORY:
      return err::kScardEReaderUnavailable;
    case CKR_FUNCTION_CANCELED:
      return err::kScardWCancelledByUser;
    case CKR_USER_NOT_LOGGED_IN:
      return err::kScardWCardNotAuthenticated;
    case CKR_HOST_MEMORY:
      return err::kNteNoMemory;
    case CKR_KEY_HANDLE_INVALID:
    case CKR_OBJECT_HANDLE_INVALID:
      return err::kNteBadKey;
    case CKR_KEY_SIZE_RANGE:
    case CKR_TEMPLATE_INCONSISTENT:
      return err::kNteBadFlags;
    case CKR_MECHANISM_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_KEY_FUNCTION_NOT_PERMITTED:
      return err::kNteBadAlgid;
    case CKR_TOKEN_WRITE_PROTECTED:
      return err::kNtePerm;
    default:
      return err::kNteFail;
  }
}

// Trimmed is a blank-padded token field without its padding.
std::string Trimmed(const CK_UTF8CHAR* p, size_t n) {
  // The field has a fixed width and need not end in a null byte, so its length must be given. A
  // 16-byte serial field holding "1234" and twelve blanks gives "1234"; blanks inside the text
  // stay.
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string Hex(const Bytes& b) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// Takes whole bytes only: an empty or odd-length text is refused. On a bad digit it returns false
// with the bytes read so far left in `out`, so callers must not use `out` then.
bool Unhex(std::string_view s, Bytes* out) {
  if (s.empty() || s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    // High digit first. For "4A", v becomes 4, is shifted to 0x40, then takes 10 in its low bits:
    // 0x4A.
    for (char c : {s[i], s[i + 1]}) {
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else
        return false;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Where a container lives.
struct Place {
  std::string serial;
  Bytes id;
};

bool ParseName(const std::string& name, Place* out) {
  return ParseTokenContainerName(name, &out->serial, &out->id);
}

// Ends the life of every Session, so a Session pointer obtained earlier must not be used after
// this. `pending` and `known` are left alone, since they name tokens by serial and not by handle.
void DropSessions(Module& m) {
  m.sessions.clear();
  m.listing.valid = false;
}

// Changed says that what a token shows has changed (our own write, a login).
void Changed(Module& m) { m.listing.valid = false; }

// Brings the module in use in line with the configured path; it must succeed before m.f may be
// called. With the same path and a running module it is just a comparison, so it can stand at the
// head of each operation.
uint32_t Load(Module& m) {
  const std::string path = Pkcs11ModulePath();
  if (m.initialized && m.path == path) return 0;
  if (path == kNoModule) return err::kScardENoService;
  // The configured path changed while another module was running. That one is finalised first,
  // which ends its sessions, and the handles and the listing taken from it are forgotten before
  // `f` is replaced.
  if (m.initialized) {
    m.f->C_Finalize(nullptr);
    m.initialized = false;
    DropSessions(m);
  }
  auto it = m.loaded.find(path);
  if (it == m.loaded.end()) {
    // RTLD_NOW makes a library with unresolved symbols fail here and not in the middle of a later
    // call. RTLD_LOCAL keeps its symbols out of the global scope, because PKCS #11 modules export
    // functions of the same names.
    void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) return err::kScardENoService;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(dl, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (get == nullptr || get(&f) != CKR_OK || f == nullptr) {
      ::dlclose(dl);
      return err::kScardENoService;
    }
    it = m.loaded.emplace(path, f).first;
  }
  // Set before C_Initialize: if that fails, `initialized` stays false and the next call tries
  // again, this time with the function list from `loaded`.
  m.path = path;
  m.f = it->second;
  CK_C_INITIALIZE_ARGS args{};
  // Calls may come from different threads, so the module is told it may use the system's own
  // locks.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = m.f->C_Initialize(&args);
  // Another part of the process may have initialised the same module before us; it is then ready
  // for use, so this counts as success.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return err::kScardENoService;
  m.initialized = true;
  return 0;
}

struct TokenInfo {
  CK_SLOT_ID slot = 0;
  std::string serial, label;
  CK_FLAGS flags = 0;
};

// Asks for the slot list twice, first for the count and then for the numbers. Slots that do not
// answer or hold an uninitialised token are left out, so one bad reader does not hide the other
// tokens.
uint32_t PresentTokens(Module& m, std::vector<TokenInfo>* out) {
  out->clear();
  CK_ULONG n = 0;
  CK_RV rv = m.f->C_GetSlotList(CK_TRUE, nullptr, &n);
  if (rv != CKR_OK) return rv == CKR_CRYPTOKI_NOT_INITIALIZED ? err::kScardWRemovedCard : MapRv(rv);
  std::vector<CK_SLOT_ID> slots(n);
  rv = m.f->C_GetSlotList(CK_TRUE, slots.data(), &n);
  if (rv != CKR_OK) return MapRv(rv);
  // A token may have gone between the two calls: with a count of 3 and then 2 slots returned, the
  // third entry would be a made-up slot 0.
  slots.resize(n);
  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO ti{};
    if (m.f->C_GetTokenInfo(slot, &ti) != CKR_OK) continue;
    if ((ti.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
    TokenInfo t;
    t.slot = slot;
    t.serial = Trimmed(ti.serialNumber, sizeof ti.serialNumber);
    t.label = Trimmed(ti.label, sizeof ti.label);
    t.flags = ti.flags;
    out->push_back(std::move(t));
  }
  return 0;
}

// OpenSession gives the session on the token `serial`, opening one when
// there is none or the last one went away: SCARD_E_NO_SMARTCARD when no
// present token has that serial.
uint32_t OpenSession(Module& m, const std::string& serial, Session** out) {
  if (uint32_t e = Load(m); e != 0) return e;
  // C_GetSessionInfo serves as the test of life. A session that still answers is handed out again,
  // which also keeps its login and its cached keys.
  auto it = m.sessions.find(serial);
  if (it != m.sessions.end()) {
    CK_SESSION_INFO si{};
    const CK_RV rv = m.f->C_GetSessionInfo(it->second.handle, &si);
    if (rv == CKR_OK) {
      *out = &it->second;
      return 0;
    }
    // The session went with its token: a module that was finalised under
    // us, or a token that went away (or broke) while we used it. The card
    // was removed; the next use looks for the token afresh.
    m.sessions.erase(it);
    Changed(m);
    // With these two codes only the session is gone, so a new one is opened below in the same
    // call. Any other code is reported as a removed card.
    if (rv != CKR_SESSION_HANDLE_INVALID && rv != CKR_SESSION_CLOSED) {
      return err::kScardWRemovedCard;
    }
  }
  std::vector<TokenInfo> tokens;
  if (uint32_t e = PresentTokens(m, &tokens); e != 0) return e;
  for (const TokenInfo& t : tokens) {
    // The first token with this serial is taken. The pointer handed out below points into the map
    // and holds until that entry is erased or DropSessions runs.
    if (t.serial != serial) continue;
    Session s;
    s.slot = t.slot;
    s.label = t.label;
    // A read-write session is needed to create and destroy objects on the token.
    // CKF_SERIAL_SESSION must be set in every C_OpenSession call by the standard.
    CK_RV rv = m.f->C_OpenSession(t.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                  &s.handle);
    // A write-protected token refuses a read-write session but can still be read and can still
    // sign, so a read-only one will do.
    if (rv == CKR_TOKEN_WRITE_PROTECTED) {
      rv = m.f->C_OpenSession(t.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s.handle);
    }
    if (rv != CKR_OK) return MapRv(rv);
    *out = &m.sessions.emplace(serial, std::move(s)).first->second;
    return 0;
  }
  return err::kScardENoSmartcard;
}

// Collects the handles of all objects of one class, or with `id` just those with that CKA_ID.
// Private objects do not show up before the login, so an empty result then does not prove that
// there is no private key.
uint32_t Find(Module& m, Session& s, CK_OBJECT_CLASS cls, const Bytes* id,
              std::vector<CK_OBJECT_HANDLE>* out) {
  out->clear();
  CK_ATTRIBUTE tmpl[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, nullptr, 0}};
  CK_ULONG count = 1;
  if (id != nullptr) {
    tmpl[1].pValue = const_cast<uint8_t*>(id->data());
    tmpl[1].ulValueLen = id->size();
    count = 2;
  }
  CK_RV rv = m.f->C_FindObjectsInit(s.handle, tmpl, count);
  if (rv != CKR_OK) return MapRv(rv);
  CK_OBJECT_HANDLE batch[64];
  CK_ULONG got = 0;
  // Handles come in batches of up to 64 until a batch is empty: 70 objects take three calls, with
  // 64, 6 and 0.
  while ((rv = m.f->C_FindObjects(s.handle, batch, 64, &got)) == CKR_OK && got > 0) {
    out->insert(out->end(), batch, batch + got);
  }
  // The search must be closed even after an error, since a session has one search at a time and
  // the next C_FindObjectsInit would fail. The error of the search itself comes before the error
  // of closing it.
  const CK_RV fin = m.f->C_FindObjectsFinal(s.handle);
  return MapRv(rv != CKR_OK ? rv : fin);
}

// Reads an attribute of unknown length in two calls: a null pointer asks for the length, the
// second call fills the buffer.
uint32_t Attr(Module& m, Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, Bytes* out) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  CK_RV rv = m.f->C_GetAttributeValue(s.handle, obj, &a, 1);
  if (rv != CKR_OK) return MapRv(rv);
  // The module's mark for a length it cannot give; taken as a number it would ask for an enormous
  // buffer.
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return err::kNteBadKey;
  out->assign(a.ulValueLen, 0);
  a.pValue = out->data();
  rv = m.f->C_GetAttributeValue(s.handle, obj, &a, 1);
  if (rv != CKR_OK) return MapRv(rv);
  // The second call reports the length actually written, which may be smaller than the first
  // answer.
  out->resize(a.ulValueLen);
  return 0;
}

bool LoggedIn(Module& m, Session& s) {
  CK_SESSION_INFO si{};
  return m.f->C_GetSessionInfo(s.handle, &si) == CKR_OK &&
         (si.state == CKS_RW_USER_FUNCTIONS || si.state == CKS_RO_USER_FUNCTIONS);
}

// Gone says whether the session's token went away (a token whose files are
// gone, or a broken one, no longer answers for itself).
bool Gone(Module& m, Session& s) {
  CK_TOKEN_INFO ti{};
  return m.f->C_GetTokenInfo(s.slot, &ti) != CKR_OK;
}

// Login logs the token in for its private keys, through its PIN pad when it
// has one, else with the PIN the thread's card prompt gives.
uint32_t Login(Module& m, Session& s, const std::string& serial, const std::string& container) {
  // A login holds for the token and not for one operation, so the user is asked once and later
  // calls on the session pass here.
  if (LoggedIn(m, s)) return 0;
  CK_TOKEN_INFO ti{};
  if (CK_RV rv = m.f->C_GetTokenInfo(s.slot, &ti); rv != CKR_OK) return MapRv(rv);
  // A token that wants no login shows its private keys as it is; asking for a PIN would be
  // pointless.
  if ((ti.flags & CKF_LOGIN_REQUIRED) == 0) return 0;
  if (ti.flags & CKF_USER_PIN_LOCKED) return err::kScardWChvBlocked;
  CK_RV rv = CKR_OK;
  if (ti.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
    // The null PIN tells the module to take it from the token's own pad, so the PIN does not pass
    // through this process and no prompt is needed.
    rv = m.f->C_Login(s.handle, CKU_USER, nullptr, 0);
  } else {
    // The prompt belongs to the calling thread. Without one there is nobody to ask, and the call
    // fails rather than trying an empty PIN. While the question is open gMu is held, so other
    // threads wait.
    const CardPinPrompt* prompt = CurrentCardPinPrompt();
    if (prompt == nullptr || !*prompt) return err::kScardWCardNotAuthenticated;
    CardPinQuestion q;
    q.tokenLabel = s.label;
    q.tokenSerial = serial;
    q.container = container;
    q.retry = (ti.flags & CKF_USER_PIN_COUNT_LOW) != 0;
    q.finalTry = (ti.flags & CKF_USER_PIN_FINAL_TRY) != 0;
    SecretText pin;
    // A question that could not be put leaves the token as without one.
    if (uint32_t e = (*prompt)(q, &pin); e != 0) {
      return e == err::kCancelled ? err::kScardWCancelledByUser : err::kScardWCardNotAuthenticated;
    }
    rv =
        m.f->C_Login(s.handle, CKU_USER,
                     reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.c_str())), pin.size());
  }
  // Someone else in the process may have logged in since the check above; the keys are open either
  // way.
  if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
  // What the token shows changes with the login.
  if (rv == CKR_OK) Changed(m);
  return MapRv(rv);
}

// Locate finds the token and the CKA_ID of a container: a token name
// directly, any other name through the key whose CKA_ID is the name's bytes
// on a present token (or the token a pending container was reserved on).
// NTE_BAD_KEYSET when no present token has it.
uint32_t Locate(Module& m, const std::string& name, Place* out, Session** session) {
  // On success `out` and `*session` belong together. A token name goes straight to its token
  // without a search, so success here says that the token is present, not that the key exists;
  // callers check that themselves.
  if (ParseName(name, out)) return OpenSession(m, out->serial, session);
  out->id.assign(name.begin(), name.end());
  // A reserved name has no object on the token yet, so the search below could not find it.
  if (auto p = m.pending.find(name); p != m.pending.end()) {
    out->serial = p->second;
    return OpenSession(m, out->serial, session);
  }
  // A container found before is on that token: when the token went away
  // meanwhile, the card was removed.
  if (auto k = m.known.find(name); k != m.known.end()) {
    out->serial = k->second;
    const uint32_t e = OpenSession(m, out->serial, session);
    if (e != err::kScardENoSmartcard) return e;
    // The remembered token is absent; the name is forgotten there and looked for on the tokens
    // that are present.
    m.known.erase(k);
  }
  if (uint32_t e = Load(m); e != 0) return e;
  std::vector<TokenInfo> tokens;
  if (uint32_t e = PresentTokens(m, &tokens); e != 0) return e;
  for (const TokenInfo& t : tokens) {
    Session* s = nullptr;
    // A token that cannot be opened is passed over, since another one may hold the key.
    if (OpenSession(m, t.serial, &s) != 0) continue;
    // The public key and the certificate come first because they are usually visible before the
    // login, when the private key is still hidden.
    for (CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_PRIVATE_KEY}) {
      std::vector<CK_OBJECT_HANDLE> found;
      if (Find(m, *s, cls, &out->id, &found) == 0 && !found.empty()) {
        out->serial = t.serial;
        m.known[name] = t.serial;
        *session = s;
        return 0;
      }
    }
  }
  return err::kNteBadKeyset;
}

uint32_t HasObject(Module& m, Session& s, const Bytes& id, bool* has) {
  *has = false;
  for (CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_PRIVATE_KEY}) {
    std::vector<CK_OBJECT_HANDLE> found;
    if (uint32_t e = Find(m, s, cls, &id, &found); e != 0) return e;
    if (!found.empty()) {
      *has = true;
      return 0;
    }
  }
  return 0;
}

// An object that was already absent is no error: nothing found gives 0. It stops at the first
// object that cannot be destroyed, so some may already be gone when it fails.
uint32_t DestroyAll(Module& m, Session& s, CK_OBJECT_CLASS cls, const Bytes& id) {
  std::vector<CK_OBJECT_HANDLE> found;
  if (uint32_t e = Find(m, s, cls, &id, &found); e != 0) return e;
  for (CK_OBJECT_HANDLE h : found) {
    if (CK_RV rv = m.f->C_DestroyObject(s.handle, h); rv != CKR_OK) return MapRv(rv);
  }
  return 0;
}

// Builds an OpenSSL key from the token's big-endian numbers; null when any step fails. `n` and `e`
// have to live until OSSL_PARAM_BLD_to_param has run, because the builder only keeps references to
// them.
Pkey RsaPublic(const Bytes& modulus, const Bytes& exponent) {
  ossl::BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  ossl::BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
  ossl::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (n == nullptr || e == nullptr || bld == nullptr ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  ossl::ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return Pkey(pkey);
}

// Works for a public key object and also for a private one whose modulus and public exponent can
// be read, which is how PublicKey manages without a public key object.
uint32_t KeyFromObject(Module& m, Session& s, CK_OBJECT_HANDLE obj, SharedPkey* out) {
  Bytes n, e;
  if (uint32_t r = Attr(m, s, obj, CKA_MODULUS, &n); r != 0) return r;
  if (uint32_t r = Attr(m, s, obj, CKA_PUBLIC_EXPONENT, &e); r != 0) return r;
  Pkey k = RsaPublic(n, e);
  if (k == nullptr) return err::kNteBadKey;
  *out = crypt_internal::Share(std::move(k));
  return 0;
}

uint32_t KeyFromCertificate(const Bytes& der, SharedPkey* out) {
  // d2i_X509 moves the pointer it is given, so it gets a copy.
  const unsigned char* p = der.data();
  ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x == nullptr) return err::kNteBadKey;
  // This returns a reference of its own, so the key outlives the certificate freed at the end of
  // the function.
  EVP_PKEY* k = X509_get_pubkey(x.get());
  if (k == nullptr) return err::kNteBadKey;
  *out = crypt_internal::Share(Pkey(k));
  return 0;
}

bool IsCaCertificate(const Bytes& der) {
  const unsigned char* p = der.data();
  ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // A certificate that cannot be parsed counts as an authority's, so ReadTokenCertificates leaves
  // it out while keys are hidden.
  return x == nullptr || (X509_get_extension_flags(x.get()) & EXFLAG_CA) != 0;
}

// Call it after Login, or the key may be hidden and the answer is NTE_NO_KEY. A cached handle is
// returned without asking the token and may be stale; Sign deals with that.
uint32_t PrivateKeyOf(Module& m, Session& s, const Bytes& id, CK_OBJECT_HANDLE* out) {
  if (auto it = s.privateKeys.find(id); it != s.privateKeys.end()) {
    *out = it->second;
    return 0;
  }
  std::vector<CK_OBJECT_HANDLE> found;
  if (uint32_t e = Find(m, s, CKO_PRIVATE_KEY, &id, &found); e != 0) return e;
  if (found.empty()) return err::kNteNoKey;
  *out = s.privateKeys[id] = found.front();
  return 0;
}

uint32_t ReadTokenCertificates(Module& m, Session& s, const std::string& serial,
                               std::vector<TokenCertificate>* out) {
  std::vector<CK_OBJECT_HANDLE> certs, keys;
  if (uint32_t e = Find(m, s, CKO_CERTIFICATE, nullptr, &certs); e != 0) return e;
  if (certs.empty()) return 0;
  std::vector<Bytes> keyIds;
  // Public keys count too: before the login they are often the sole sign that a key with this
  // CKA_ID exists.
  for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
    if (uint32_t e = Find(m, s, cls, nullptr, &keys); e != 0) return e;
    for (CK_OBJECT_HANDLE k : keys) {
      Bytes id;
      if (Attr(m, s, k, CKA_ID, &id) == 0 && !id.empty()) keyIds.push_back(std::move(id));
    }
  }
  CK_TOKEN_INFO ti{};
  if (CK_RV rv = m.f->C_GetTokenInfo(s.slot, &ti); rv != CKR_OK) return MapRv(rv);
  // Decides how to read a certificate without a matching key: hidden keys leave it open, visible
  // keys mean it has none.
  const bool keysHidden = (ti.flags & CKF_LOGIN_REQUIRED) != 0 && !LoggedIn(m, s);
  // A token without keys (a trust list) is not read further.
  if (keyIds.empty() && !keysHidden) return 0;
  // Before the login a token hides its private keys: a certificate that is
  // not an authority's and carries a CKA_ID then counts as its key's.
  for (CK_OBJECT_HANDLE c : certs) {
    TokenCertificate tc;
    Bytes id;
    // Without a CKA_ID no container name can be formed; a certificate that cannot be read is
    // skipped and the rest are still listed.
    if (Attr(m, s, c, CKA_ID, &id) != 0 || id.empty()) continue;
    if (Attr(m, s, c, CKA_VALUE, &tc.der) != 0 || tc.der.empty()) continue;
    const bool withKey = std::find(keyIds.begin(), keyIds.end(), id) != keyIds.end();
    if (!withKey && !(keysHidden && !IsCaCertificate(tc.der))) continue;
    tc.container = TokenContainerName(serial, id);
    tc.keySpec = crypt::kAtKeyExchange;
    out->push_back(std::move(tc));
  }
  return 0;
}

// Picks the first token that can be written to and offers RSA key pair generation; null when there
// is none. The pointer points into `tokens` and must not outlive it.
const TokenInfo* FirstKeyMaker(Module& m, const std::vector<TokenInfo>& tokens) {
  for (const TokenInfo& t : tokens) {
    if (t.flags & CKF_WRITE_PROTECTED) continue;
    CK_MECHANISM_INFO mi{};
    if (m.f->C_GetMechanismInfo(t.slot, CKM_RSA_PKCS_KEY_PAIR_GEN, &mi) == CKR_OK) return &t;
  }
  return nullptr;
}

}  // namespace

uint32_t ContainerExists(const std::string& name, bool* exists) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  *exists = false;
  // A reserved name exists for callers though the token holds nothing for it yet; this is also why
  // creating it twice gives NTE_EXISTS.
  if (m.pending.count(name) != 0) {
    *exists = true;
    return 0;
  }
  Place where;
  Session* s = nullptr;
  uint32_t e = Locate(m, name, &where, &s);
  // Not found anywhere is an answer here and not a failure: `*exists` stays false.
  if (e == err::kNteBadKeyset) return 0;
  if (e != 0) return e;
  // Locate may have succeeded from the name or from `known` alone, so the token is asked whether
  // an object is really there.
  return HasObject(m, *s, where.id, exists);
}

uint32_t CreateContainer(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  bool exists = false;
  if (uint32_t e = ContainerExists(name, &exists); e != 0) return e;
  if (exists) return err::kNteExists;
  Place where;
  if (ParseName(name, &where)) {
    Session* s = nullptr;
    if (uint32_t e = OpenSession(m, where.serial, &s); e != 0) return e;
  } else {
    std::vector<TokenInfo> tokens;
    // The module is already loaded: ContainerExists answered without error and without a
    // reservation, so its Locate call went through Load.
    if (uint32_t e = PresentTokens(m, &tokens); e != 0) return e;
    const TokenInfo* t = FirstKeyMaker(m, tokens);
    if (t == nullptr) return err::kScardENoSmartcard;
    where.serial = t->serial;
  }
  // Nothing is written to the token and no PIN is asked; the reservation lives in this process
  // until GenerateKey or DeleteContainer ends it.
  m.pending[name] = where.serial;
  // Locate prefers `pending`, but GenerateKey removes that entry later. An old `known` entry could
  // then send the name to a different token from the one that holds the new key.
  m.known.erase(name);
  return 0;
}

uint32_t DeleteContainer(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  // A container that is still just reserved has no objects of its own to destroy, so dropping the
  // reservation is enough.
  if (m.pending.erase(name) != 0) return 0;
  Place where;
  Session* s = nullptr;
  if (uint32_t e = Locate(m, name, &where, &s); e != 0) return e;
  bool exists = false;
  // Checked before the login, so that the user is not asked for a PIN to delete something that is
  // not there.
  if (uint32_t e = HasObject(m, *s, where.id, &exists); e != 0) return e;
  if (!exists) return err::kNteBadKeyset;
  if (uint32_t e = Login(m, *s, where.serial, name); e != 0) return e;
  // The caches go before the objects: if destroying fails halfway, no handle of a destroyed key is
  // left behind.
  s->privateKeys.erase(where.id);
  s->publicKeys.erase(where.id);
  Changed(m);
  for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
    if (uint32_t e = DestroyAll(m, *s, cls, where.id); e != 0) return e;
  }
  return 0;
}

uint32_t PublicKey(const std::string& name, SharedPkey* out) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  if (m.pending.count(name) != 0) return err::kNteNoKey;
  Place where;
  Session* s = nullptr;
  if (uint32_t e = Locate(m, name, &where, &s); e != 0) return e;
  if (auto it = s->publicKeys.find(where.id); it != s->publicKeys.end()) {
    *out = it->second;
    return 0;
  }
  uint32_t e = err::kNteNoKey;
  std::vector<CK_OBJECT_HANDLE> found;
  Bytes der;
  // Each branch is tried only while `e` is 0 and the one before found nothing. With no public key
  // object but a certificate, the second branch reads the key from it; an error in any step skips
  // the remaining ones.
  if ((e = Find(m, *s, CKO_PUBLIC_KEY, &where.id, &found)) == 0 && !found.empty()) {
    e = KeyFromObject(m, *s, found.front(), out);
  } else if (e == 0 && (e = Find(m, *s, CKO_CERTIFICATE, &where.id, &found)) == 0 &&
             !found.empty() && (e = Attr(m, *s, found.front(), CKA_VALUE, &der)) == 0) {
    e = KeyFromCertificate(der, out);
  } else if (e == 0 && (e = Find(m, *s, CKO_PRIVATE_KEY, &where.id, &found)) == 0 &&
             !found.empty()) {
    e = KeyFromObject(m, *s, found.front(), out);
  } else if (e == 0) {
    // After the login nothing can be hidden, so the key set does not exist. Before it a private
    // key may still be there unseen, so the answer is just that no key was found.
    e = LoggedIn(m, *s) ? err::kNteBadKeyset : err::kNteNoKey;
  }
  // Modules report a vanished token with varying codes, so the token itself is asked, and its
  // absence takes precedence.
  if (e != 0) return Gone(m, *s) ? err::kScardWRemovedCard : e;
  s->publicKeys[where.id] = *out;
  return 0;
}

uint32_t GenerateKey(const std::string& name, uint32_t bits, bool signOnly, SharedPkey* pub) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  Place where;
  Session* s = nullptr;
  if (uint32_t e = Locate(m, name, &where, &s); e != 0) return e;
  if (uint32_t e = Login(m, *s, where.serial, name); e != 0) return e;
  s->privateKeys.erase(where.id);
  s->publicKeys.erase(where.id);
  Changed(m);
  // The new key gets the same CKA_ID, so older objects must go first or a search by id could
  // return the wrong one. The certificate goes as well, since it was issued for the old key.
  for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
    if (uint32_t e = DestroyAll(m, *s, cls, where.id); e != 0) return e;
  }
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE, decrypt = signOnly ? CK_FALSE : CK_TRUE;
  CK_ULONG modulusBits = bits;
  // 65537 as a big-endian number: 1 * 65536 + 0 * 256 + 1.
  CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  CK_UTF8CHAR* label = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(name.data()));
  CK_ATTRIBUTE pubT[] = {
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &no, sizeof no},
      {CKA_VERIFY, &yes, sizeof yes},
      {CKA_ENCRYPT, &decrypt, sizeof decrypt},
      {CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits},
      {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
      {CKA_ID, where.id.data(), where.id.size()},
      {CKA_LABEL, label, name.size()},
  };
  CK_ATTRIBUTE privT[] = {
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_SIGN, &yes, sizeof yes},
      {CKA_DECRYPT, &decrypt, sizeof decrypt},
      {CKA_ID, where.id.data(), where.id.size()},
      {CKA_LABEL, label, name.size()},
  };
  CK_MECHANISM mech{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pubKey = CK_INVALID_HANDLE, privKey = CK_INVALID_HANDLE;
  CK_RV rv = m.f->C_GenerateKeyPair(s->handle, &mech, pubT, sizeof pubT / sizeof pubT[0], privT,
                                    sizeof privT / sizeof privT[0], &pubKey, &privKey);
  if (rv != CKR_OK) return MapRv(rv);
  // Done only after success, so a failed generation leaves the reservation and can be repeated.
  // From here on a name of the caller's own is found by its CKA_ID.
  m.pending.erase(name);
  s->privateKeys[where.id] = privKey;
  return KeyFromObject(m, *s, pubKey, pub);
}

uint32_t Sign(const std::string& name, const std::vector<uint8_t>& input,
              std::vector<uint8_t>* signature) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  Place where;
  Session* s = nullptr;
  if (uint32_t e = Locate(m, name, &where, &s); e != 0) return e;
  if (uint32_t e = Login(m, *s, where.serial, name); e != 0) return e;
  CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
  CK_RV rv = CKR_OK;
  // The second round is for a stale cached handle: the first C_SignInit refuses it, the entry is
  // dropped, and PrivateKeyOf searches the token again. If the fresh handle is refused too, the
  // loop ends and the error is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    if (uint32_t e = PrivateKeyOf(m, *s, where.id, &key); e != 0) {
      return Gone(m, *s) ? err::kScardWRemovedCard : e;
    }
    rv = m.f->C_SignInit(s->handle, &mech, key);
    if (rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID) {
      s->privateKeys.erase(where.id);  // replaced by another program: find it again
      continue;
    }
    break;
  }
  if (rv == CKR_OK) {
    // Room for keys of up to 8192 bits (1024 * 8). The module sets `len` to the real size, so a
    // 2048-bit key leaves 256 bytes after the resize. On failure the result is empty.
    signature->assign(1024, 0);
    CK_ULONG len = signature->size();
    rv = m.f->C_Sign(s->handle, const_cast<uint8_t*>(input.data()), input.size(), signature->data(),
                     &len);
    signature->resize(rv == CKR_OK ? len : 0);
  }
  if (rv != CKR_OK) return Gone(m, *s) ? err::kScardWRemovedCard : MapRv(rv);
  return 0;
}

uint32_t PutCertificate(const std::string& name, const std::vector<uint8_t>& der) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  Place where;
  Session* s = nullptr;
  if (uint32_t e = Locate(m, name, &where, &s); e != 0) return e;
  const unsigned char* p = der.data();
  // Parsed before the login and before anything is destroyed: bad input costs no PIN question and
  // leaves the stored certificate in place.
  ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x == nullptr) return err::kCryptEBadEncode;
  // With a null output pointer the i2d functions allocate the buffer themselves, so it must be
  // freed with OPENSSL_free. A failed encoding gives an empty result.
  auto encode = [](auto* obj, auto i2d) {
    unsigned char* out = nullptr;
    int n = i2d(obj, &out);
    Bytes b;
    if (n > 0) b.assign(out, out + n);
    OPENSSL_free(out);
    return b;
  };
  Bytes subject = encode(X509_get_subject_name(x.get()), i2d_X509_NAME);
  Bytes issuer = encode(X509_get_issuer_name(x.get()), i2d_X509_NAME);
  // The attribute takes the whole DER integer, not just its value: serial number 5 is stored as 02
  // 01 05.
  Bytes serial = encode(X509_get_serialNumber(x.get()), i2d_ASN1_INTEGER);
  if (uint32_t e = Login(m, *s, where.serial, name); e != 0) return e;
  Changed(m);
  if (uint32_t e = DestroyAll(m, *s, CKO_CERTIFICATE, where.id); e != 0) return e;
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE t[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_CERTIFICATE_TYPE, &type, sizeof type},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &no, sizeof no},
      {CKA_ID, where.id.data(), where.id.size()},
      {CKA_SUBJECT, subject.data(), subject.size()},
      {CKA_ISSUER, issuer.data(), issuer.size()},
      {CKA_SERIAL_NUMBER, serial.data(), serial.size()},
      {CKA_VALUE, const_cast<uint8_t*>(der.data()), der.size()},
  };
  CK_OBJECT_HANDLE obj = CK_INVALID_HANDLE;
  return MapRv(m.f->C_CreateObject(s->handle, t, sizeof t / sizeof t[0], &obj));
}

// Needs no login of its own. A container without a certificate gives 0 with `*found` false and
// `der` empty, so callers must look at `found` and not just at the result.
uint32_t GetCertificate(const std::string& name, bool* found, std::vector<uint8_t>* der) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  *found = false;
  der->clear();
  Place where;
  Session* s = nullptr;
  if (uint32_t e = Locate(m, name, &where, &s); e != 0) return e;
  std::vector<CK_OBJECT_HANDLE> certs;
  if (uint32_t e = Find(m, *s, CKO_CERTIFICATE, &where.id, &certs); e != 0) return e;
  if (certs.empty()) return 0;
  if (uint32_t e = Attr(m, *s, certs.front(), CKA_VALUE, der); e != 0) return e;
  *found = true;
  return 0;
}

uint32_t ListCertificates(std::vector<TokenCertificate>* out) {
  std::lock_guard<std::recursive_mutex> lock(gMu);
  Module& m = M();
  out->clear();
  // Must come before the look at the listing: a changed module path drops the listing of the old
  // module here.
  if (uint32_t e = Load(m); e != 0) return e;
  const auto now = std::chrono::steady_clock::now();
  if (m.listing.valid && now - m.listing.read < kListingFresh) {
    *out = m.listing.certs;
    return 0;
  }
  std::vector<TokenInfo> tokens;
  if (uint32_t e = PresentTokens(m, &tokens); e != 0) {
    // If not even the slots can be listed, the sessions are not relied on either; the next use
    // opens new ones.
    DropSessions(m);
    return e;
  }
  for (const TokenInfo& t : tokens) {
    // A token that cannot sign with RSA (a trust list) holds no key of ours:
    // it is not read at all.
    CK_MECHANISM_INFO mi{};
    if (m.f->C_GetMechanismInfo(t.slot, CKM_RSA_PKCS, &mi) != CKR_OK ||
        (mi.flags & CKF_SIGN) == 0) {
      continue;
    }
    Session* s = nullptr;
    if (OpenSession(m, t.serial, &s) != 0) continue;
    std::vector<TokenCertificate> certs;
    // The certificates are gathered in a list of their own, so a token that fails halfway adds
    // nothing to `out`.
    if (ReadTokenCertificates(m, *s, t.serial, &certs) != 0) continue;
    out->insert(out->end(), certs.begin(), certs.end());
  }
  m.listing.valid = true;
  // The time from before the reading, so a slow token's reading time counts towards the age of the
  // listing.
  m.listing.read = now;
  m.listing.certs = *out;
  return 0;
}

}  // namespace pkcs11

std::string TokenContainerName(const std::string& serial, const std::vector<uint8_t>& id) {
  return pkcs11::kNamePrefix + serial + ":" + pkcs11::Hex(id);
}

bool ParseTokenContainerName(std::string_view name, std::string* serial, std::vector<uint8_t>* id) {
  const std::string_view prefix = pkcs11::kNamePrefix;
  // A name shorter than the prefix is fine here: substr then gives what there is and the
  // comparison fails.
  if (name.substr(0, prefix.size()) != prefix) return false;
  const size_t colon = name.rfind(':');
  // Refuses a name whose only colon is the prefix's own: in "pkcs11:0A" the last colon is at 6 and
  // the prefix is 7 long. In "pkcs11:12:34:0A" it is at 12, giving serial "12:34" and id 0A.
  if (colon < prefix.size()) return false;
  *serial = std::string(name.substr(prefix.size(), colon - prefix.size()));
  // An empty serial, as in "pkcs11::0A", is refused. `serial` has been written by then even when
  // the answer is false.
  return !serial->empty() && pkcs11::Unhex(name.substr(colon + 1), id);
}

std::string Pkcs11ModulePath() {
  // Read on each call, so a change of the variable takes effect at the next Load. An empty value
  // counts as not set.
  if (const char* v = std::getenv("FWCAPI_PKCS11_MODULE"); v != nullptr && *v != '\0') return v;
  std::lock_guard<std::recursive_mutex> lock(pkcs11::gMu);
  pkcs11::Module& m = pkcs11::M();
  // While a module runs its own path is the answer, so Load does not go to the registry for each
  // operation and a changed registry value waits for the next initialisation.
  if (m.initialized && !m.path.empty()) return m.path;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool keyExists = false;
  if (RegReadValue(RootKey::kLocalMachine, "Software\\KOVA\\FenwickATLv2\\Pkcs11", "Module", &type,
                   &data, &keyExists) == 0 &&
      type == kRegSz) {
    // Registry strings usually carry their terminating null in the data; left in, it would make
    // the path differ from the same name without it.
    std::string path(data.begin(), data.end());
    while (!path.empty() && path.back() == '\0') path.pop_back();
    if (!path.empty()) return path;
  }
  return pkcs11::kDefaultModule;
}

void Pkcs11ResetForTesting(bool behindOurBack) {
  std::lock_guard<std::recursive_mutex> lock(pkcs11::gMu);
  pkcs11::Module& m = pkcs11::M();
  if (!m.initialized) return;
  m.f->C_Finalize(nullptr);
  // `initialized` stays true and the sessions stay in the map, so the next OpenSession for a known
  // token finds out from C_GetSessionInfo.
  if (behindOurBack) return;
  // The library stays mapped and its function list stays in `loaded`. The next Load calls
  // C_Initialize again, and the path is looked up anew.
  m.initialized = false;
  m.path.clear();
  m.pending.clear();
  m.known.clear();
  pkcs11::DropSessions(m);
}

}  // namespace fw::plat
