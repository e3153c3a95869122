#include "platform/cert/cert_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/cert/cert_internal.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/pkcs11_internal.h"
#include "platform/crypt/providers.h"

namespace fw::plat {
namespace {

using detail::CertElement;
using detail::StoreState;

// Zero means opens work normally; another value is the error that system store opens report.
std::atomic<uint32_t> gFailSystemOpen{0};
std::atomic<bool> gFailMemoryOpen{false};

const std::vector<std::string>& SchemaSteps() {
  // The hash index is not unique, since kCertStoreAddAlways may store the same certificate twice.
  // AUTOINCREMENT keeps a deleted row's number from being given out again, so an old rowId cannot
  // come to mean another certificate, and new rows sort last.
  static const std::vector<std::string> steps = {
      "CREATE TABLE cert_store_certs ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " store TEXT NOT NULL,"
      " sha1 BLOB NOT NULL,"
      " encoded BLOB NOT NULL);"
      "CREATE INDEX cert_store_certs_by_store ON cert_store_certs (store, id);"
      "CREATE INDEX cert_store_certs_by_hash ON cert_store_certs (store, sha1);"
      "CREATE TABLE cert_store_props ("
      " cert_id INTEGER NOT NULL REFERENCES cert_store_certs (id) ON DELETE CASCADE,"
      " prop_id INTEGER NOT NULL,"
      " value BLOB NOT NULL,"
      " PRIMARY KEY (cert_id, prop_id));"};
  return steps;
}

// Runs the schema steps once per database. The path is part of the key, so a different database at
// a reused address is still set up. The lock is held throughout, so two threads cannot build the
// tables at once, and a failure is not remembered, so the next open tries again.
uint32_t EnsureStoreSchema(Database* db) {
  static std::mutex mutex;
  static std::set<std::pair<Database*, std::string>> done;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_pair(db, db->path().string());
  if (done.count(key) != 0) return 0;
  uint32_t e = db->EnsureSchema("cert_store", SchemaSteps());
  if (e == 0) done.insert(key);
  return e;
}

SqlBytes Sha1Of(const CertElement& e) { return e.Resolve().cert->sha1; }

// The certificate and properties stay in the element for contexts that still hold it. With no
// store to lock, DeleteCertificateFromStore then refuses it.
void Detach(CertElement& e) {
  e.store.reset();
  e.rowId = 0;
}

// Persistable properties of an element: everything it holds except the key
// context, which lives in memory only.
const std::map<uint32_t, std::vector<uint8_t>>& PersistableProps(const CertElement& e) {
  return e.Resolve().props;
}

// ByRow is the position of `row` in a persistent store's entries, which are
// kept in row order (rows are numbered in insertion order).
std::vector<std::shared_ptr<CertElement>>::iterator ByRow(StoreState& s, int64_t row) {
  // Finds the first entry whose row is not below `row`, which is also where a new entry belongs.
  // With rows 3, 7 and 9, asking for 7 gives the second entry, and asking for 8 gives the third.
  return std::lower_bound(s.entries.begin(), s.entries.end(), row,
                          [](const auto& e, int64_t r) { return e->rowId < r; });
}

// ByRow may land on a later row or on the end, so the number is checked again before the entry is
// returned.
std::shared_ptr<CertElement> FindEntryByRow(StoreState& s, int64_t row) {
  auto it = ByRow(s, row);
  return it != s.entries.end() && (*it)->rowId == row ? *it : nullptr;
}

// The store's rows from row `?2` on, each with its properties, in row order.
constexpr const char* kRowsFrom =
    "SELECT c.id, c.encoded, c.sha1, p.prop_id, p.value FROM cert_store_certs c"
    " LEFT JOIN cert_store_props p ON p.cert_id = c.id"
    " WHERE c.store = ? AND c.id >= ? ORDER BY c.id, p.prop_id";

// RowElement is a new element of the store for a row of kRowsFrom; null
// for a row whose bytes are not one DER value (damaged behind the store's
// back: skipped, not fatal).
std::shared_ptr<CertElement> RowElement(const SqlRow& row, const std::shared_ptr<StoreState>& s) {
  const uint8_t* bytes = nullptr;
  const size_t size = row.BlobView(1, &bytes);
  const uint8_t* sha1 = nullptr;
  const size_t sha1Size = row.BlobView(2, &sha1);
  auto decoded = detail::StoredCertificate(bytes, size, sha1, sha1Size);
  if (decoded == nullptr) return nullptr;
  auto element = std::make_shared<CertElement>();
  element->cert = std::move(decoded);
  element->store = s;
  element->rowId = row.Int(0);
  return element;
}

// LoadAll reads every row of a store this handle has not read yet: one
// query, nothing to compare.
bool LoadAll(const std::shared_ptr<StoreState>& s) {
  std::vector<std::shared_ptr<CertElement>> all;
  std::shared_ptr<CertElement> current;
  int64_t currentId = 0;
  uint32_t e = s->db->QueryScan(kRowsFrom, {s->storeKey, int64_t{0}}, [&](const SqlRow& row) {
    if (const int64_t id = row.Int(0); id != currentId) {
      currentId = id;
      current = RowElement(row, s);
      if (current != nullptr) all.push_back(current);
    }
    if (current != nullptr && !row.IsNull(3)) {
      current->props[static_cast<uint32_t>(row.Int(3))] = row.Blob(4);
    }
    return true;
  });
  // A database that never held a store (read-only data root) is empty.
  if (e != 0 && e != err::kFileNotFound) return false;
  s->entries = std::move(all);
  SetLastError(0);
  return true;
}

// Refresh brings a persistent store's entries in line with its rows: entries
// whose rows are gone leave, rows this handle has not seen yet (added by
// another handle or process) are read with their stored thumbprints, and
// every known entry stays the same element. It reads the row numbers (from
// the index alone) and then only the rows it lacks; nothing is decoded until
// a field is asked for.
bool Refresh(const std::shared_ptr<StoreState>& s) {
  if (s->entries.empty()) return LoadAll(s);
  std::vector<int64_t> ids;
  uint32_t e = s->db->Query("SELECT id FROM cert_store_certs WHERE store = ? ORDER BY id",
                            {s->storeKey}, [&](const SqlRow& row) {
                              ids.push_back(row.Int(0));
                              return true;
                            });
  if (e != 0) {
    // A database that never held a store (read-only data root) is empty.
    if (e == err::kFileNotFound) {
      for (auto& el : s->entries) Detach(*el);
      s->entries.clear();
      return true;
    }
    return false;
  }
  // Both lists are in row order: walk them together.
  std::vector<std::shared_ptr<CertElement>> kept;
  std::vector<int64_t> missing;
  kept.reserve(ids.size());
  auto known = s->entries.begin();
  for (int64_t id : ids) {
    while (known != s->entries.end() && (*known)->rowId < id) Detach(**known++);
    if (known != s->entries.end() && (*known)->rowId == id) {
      kept.push_back(std::move(*known++));
    } else {
      missing.push_back(id);
      kept.push_back(nullptr);  // filled below
    }
  }
  while (known != s->entries.end()) Detach(**known++);

  if (!missing.empty()) {
    // The rows come in row order, as `missing` and the empty slots of `kept`.
    size_t m = 0, slot = 0;
    auto nextSlot = [&]() {
      while (kept[slot] != nullptr) ++slot;
    };
    std::shared_ptr<CertElement> current;
    e = s->db->QueryScan(kRowsFrom, {s->storeKey, missing.front()}, [&](const SqlRow& row) {
      int64_t id = row.Int(0);
      if (!current || current->rowId != id) {
        current.reset();
        // Rows deleted between the two reads leave their slots empty.
        while (m < missing.size() && missing[m] < id) {
          nextSlot();
          ++slot;
          ++m;
        }
        if (m == missing.size() || missing[m] != id) return m < missing.size();
        nextSlot();
        ++m;
        current = RowElement(row, s);
        if (current == nullptr) {
          ++slot;  // a damaged row is skipped, not fatal
          return true;
        }
        kept[slot++] = current;
      }
      if (!row.IsNull(3)) current->props[static_cast<uint32_t>(row.Int(3))] = row.Blob(4);
      return true;
    });
    if (e != 0) return false;
    kept.erase(std::remove(kept.begin(), kept.end(), nullptr), kept.end());
  }
  s->entries = std::move(kept);
  SetLastError(0);
  return true;
}

// RefreshTokens puts the certificates of the present tokens beside the
// store's rows: one element per certificate and key, kept while its token
// shows it, so that its in-memory properties (the cached key context)
// survive between enumerations. A certificate that is a row of the store
// already is shown once, as the row.
void RefreshTokens(StoreState& s) {
  std::vector<pkcs11::TokenCertificate> certs;
  if (uint32_t e = pkcs11::ListCertificates(&certs); e != 0) {
    // Without a module there are no tokens. A module that stopped answering
    // says nothing of its tokens: what was shown stays, and using its keys
    // tells what happened to them.
    if (e == err::kScardENoService) {
      for (const auto& old : s.tokenEntries) Detach(*old);
      s.tokenEntries.clear();
    }
    return;
  }
  std::set<std::array<uint8_t, 20>> rows;
  for (const auto& e : s.entries) rows.insert(e->Resolve().cert->sha1);
  ProviderDesc card;
  std::vector<std::shared_ptr<CertElement>> kept;
  for (const pkcs11::TokenCertificate& tc : certs) {
    auto decoded = detail::DecodeCertificate(tc.der.data(), tc.der.size());
    if (decoded == nullptr || rows.count(decoded->sha1) != 0 ||
        s.hiddenTokenCerts.count(decoded->sha1) != 0) {
      continue;
    }
    const std::u16string container = FromAnsi(tc.container);
    auto known = std::find_if(s.tokenEntries.begin(), s.tokenEntries.end(), [&](const auto& el) {
      KeyProvInfo info;
      return el->cert->sha1 == decoded->sha1 && CertContext(el).GetKeyProvInfo(&info) &&
             info.containerName == container;
    });
    if (known != s.tokenEntries.end()) {
      kept.push_back(*known);
      continue;
    }
    if (card.name.empty() && !crypt_internal::CardProvider(&card)) return;
    auto el = std::make_shared<CertElement>();
    el->cert = std::move(decoded);
    el->onToken = true;
    KeyProvInfo info;
    info.containerName = container;
    info.provName = FromAnsi(card.name);
    info.provType = card.type;
    info.keySpec = tc.keySpec;
    CertContext(el).SetKeyProvInfo(&info, kCertSetPropertyInhibitPersistFlag);
    kept.push_back(std::move(el));
  }
  for (const auto& old : s.tokenEntries) {
    if (std::find(kept.begin(), kept.end(), old) == kept.end()) Detach(*old);
  }
  s.tokenEntries = std::move(kept);
}

// `replace` decides who wins when a property is already stored: true takes the new value, false
// keeps the old one. It opens no transaction itself, so callers run it inside theirs.
uint32_t InsertProps(Database* db, int64_t row,
                     const std::map<uint32_t, std::vector<uint8_t>>& props, bool replace) {
  for (const auto& [id, value] : props) {
    uint32_t e = db->Exec(replace ? "INSERT OR REPLACE INTO cert_store_props (cert_id, prop_id, "
                                    "value) VALUES (?, ?, ?)"
                                  : "INSERT OR IGNORE INTO cert_store_props (cert_id, prop_id, "
                                    "value) VALUES (?, ?, ?)",
                          {row, static_cast<int64_t>(id), value});
    if (e != 0) return e;
  }
  return 0;
}

// What writing one certificate did to its row.
struct Persisted {
  int64_t row = 0;
  bool inserted = false;  // a new row
  bool replaced = false;  // an existing row took the new copy's place
};

// One certificate to write: its bytes, its thumbprint and the properties
// that go with it.
struct ToWrite {
  SqlBytes bytes;
  SqlBytes sha1;
  const std::map<uint32_t, std::vector<uint8_t>>* props;
};

const std::map<uint32_t, std::vector<uint8_t>>& NoProps() {
  static const std::map<uint32_t, std::vector<uint8_t>> none;
  return none;
}

ToWrite WriteOf(const CertElement& e) {
  return {SqlBytes(e.Resolve().cert->encoded), Sha1Of(e), &PersistableProps(e)};
}

// KnownRows is the first row of each thumbprint of a store, where a write
// knows them all (see ReadKnownRows): one table of slots, probed in order
// from the thumbprint's first bytes (a thumbprint is its own hash), so that
// a batch of many certificates allocates nothing per certificate.
class KnownRows {
 public:
  explicit KnownRows(size_t most) {
    size_t capacity = 16;
    while (capacity < most + most / 4) capacity <<= 1;
    slots_.resize(capacity);
    mask_ = capacity - 1;
  }
  // Find is the row of `sha1`, or 0 (rows are numbered from 1).
  int64_t Find(SqlBytes sha1) const { return slots_[SlotOf(sha1)].row; }
  // Prefetch asks the processor for the slot where `sha1` would start, so
  // that its look-up, one certificate later, does not wait for memory.
  void Prefetch(SqlBytes sha1) const { __builtin_prefetch(&slots_[Home(sha1)]); }
  // Add records `row` for `sha1` unless it has one (an earlier row stays
  // first).
  void Add(SqlBytes sha1, int64_t row) {
    Slot& slot = slots_[SlotOf(sha1)];
    if (slot.row != 0) return;
    std::copy_n(sha1.begin(), slot.sha1.size(), slot.sha1.begin());
    slot.row = row;
  }

 private:
  struct Slot {
    std::array<uint8_t, 20> sha1{};
    int64_t row = 0;
  };
  // Home is the slot where the probe for `sha1` starts.
  size_t Home(SqlBytes sha1) const {
    uint64_t h = 0;
    std::memcpy(&h, sha1.data(), sizeof h);
    return static_cast<size_t>(h) & mask_;
  }
  // SlotOf is the slot that holds `sha1` or the empty one where it goes.
  size_t SlotOf(SqlBytes sha1) const {
    for (size_t i = Home(sha1);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.row == 0 || std::equal(slot.sha1.begin(), slot.sha1.end(), sha1.begin())) return i;
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// ReadKnownRows reads the thumbprints of the store's rows, with the first
// row of each, when the store holds at most `limit` rows (one read of the
// thumbprint index, which stops after `limit` + 1 entries): true with
// `*known` complete; false (and `*error` 0) when the store holds more.
// Several certificates written into a store of few rows (a new store's
// first import) then need no lookup each.
bool ReadKnownRows(StoreState& s, size_t limit, KnownRows* known, uint32_t* error) {
  size_t rows = 0;
  *error =
      s.db->Query("SELECT sha1, id FROM cert_store_certs WHERE store = ? ORDER BY sha1, id LIMIT ?",
                  {s.storeKey, static_cast<int64_t>(limit + 1)}, [&](const SqlRow& r) {
                    if (++rows > limit) return false;
                    const uint8_t* sha1 = nullptr;
                    // A thumbprint of another length (a damaged row) matches none.
                    if (r.BlobView(0, &sha1) == 20) known->Add({sha1, 20}, r.Int(1));
                    return true;
                  });
  return *error == 0 && rows <= limit;
}

// PersistOne writes one certificate into a persistent store inside the
// caller's transaction; 0 or the error to report. `known`, when not null,
// holds every row's thumbprint and takes those of the rows written.
uint32_t PersistOne(StoreState& s, const ToWrite& src, uint32_t disposition, KnownRows* known,
                    Persisted* out) {
  Database* db = s.db;
  const SqlBytes sha1 = src.sha1;
  const auto& props = *src.props;
  int64_t existing = 0;
  if (known != nullptr) {
    existing = known->Find(sha1);
  } else if (disposition != kCertStoreAddAlways) {
    // (Another copy is added whether one is there or not.)
    uint32_t q = db->Query(
        "SELECT id FROM cert_store_certs WHERE store = ? AND sha1 = ? ORDER BY id LIMIT 1",
        {s.storeKey, sha1}, [&](const SqlRow& r) {
          existing = r.Int(0);
          return false;
        });
    if (q != 0) return q;
  }
  if (existing != 0 && disposition != kCertStoreAddAlways) {
    out->row = existing;
    switch (disposition) {
      case kCertStoreAddNew:
        return err::kCryptEExists;
      case kCertStoreAddUseExisting:
        return InsertProps(db, existing, props, false);
      case kCertStoreAddReplaceExisting:
        out->replaced = true;
        if (uint32_t d = db->Exec("DELETE FROM cert_store_props WHERE cert_id = ?", {existing})) {
          return d;
        }
        return InsertProps(db, existing, props, true);
      case kCertStoreAddReplaceExistingInheritProperties:
        out->replaced = true;
        return InsertProps(db, existing, props, true);
      default:
        break;
    }
  }
  uint32_t ins = db->Exec("INSERT INTO cert_store_certs (store, sha1, encoded) VALUES (?, ?, ?)",
                          {s.storeKey, sha1, src.bytes});
  if (ins != 0) return ins;
  out->row = db->LastInsertId();
  out->inserted = true;
  if (known != nullptr) known->Add(sha1, out->row);
  return InsertProps(db, out->row, props, true);
}

// ApplyOne brings the handle's entries up to date with one committed write,
// without reading the rest of the store: a new row is appended, an existing
// one gets its stored properties. Other handles' and processes' changes
// show at the next enumeration.
// An element made for this add alone (`fresh`) becomes the store's own for
// a new row, rather than being copied.
bool ApplyOne(const std::shared_ptr<StoreState>& s, const std::shared_ptr<CertElement>& srcElement,
              bool fresh, uint32_t disposition, const Persisted& w, CertContext* added) {
  const CertElement& src = *srcElement;
  std::shared_ptr<CertElement> old = FindEntryByRow(*s, w.row);
  std::shared_ptr<CertElement> now = old;
  if (old && w.replaced) {
    s->entries.erase(ByRow(*s, w.row));
    Detach(*old);
    now = nullptr;
  }
  if (now == nullptr && fresh && w.inserted) {
    now = srcElement;
    now->store = s;
    now->rowId = w.row;
    s->entries.insert(ByRow(*s, w.row), now);
  } else if (now == nullptr) {
    now = std::make_shared<CertElement>();
    now->cert = src.Resolve().cert;  // the row's bytes: same thumbprint, same certificate
    now->store = s;
    now->rowId = w.row;
    if (w.inserted) {
      now->props = PersistableProps(src);
    } else {
      uint32_t e = s->db->Query(
          "SELECT prop_id, value FROM cert_store_props WHERE cert_id = ? ORDER BY prop_id", {w.row},
          [&](const SqlRow& r) {
            now->props[static_cast<uint32_t>(r.Int(0))] = r.Blob(1);
            return true;
          });
      if (e != 0) return false;
    }
    s->entries.insert(ByRow(*s, w.row), now);
  } else if (disposition == kCertStoreAddUseExisting) {
    for (const auto& [id, value] : PersistableProps(src)) now->props.emplace(id, value);
  }
  if (src.Resolve().keyContext && (now != old || !now->keyContext)) {
    now->keyContext = src.Resolve().keyContext;
  } else if (w.replaced && old && !now->keyContext &&
             disposition == kCertStoreAddReplaceExistingInheritProperties) {
    now->keyContext = old->keyContext;
  }
  if (added != nullptr) *added = CertContext(now, s);
  return true;
}

// WriteAll writes certificates into a persistent store in one
// transaction: all of them or none (false with the last error set).
bool WriteAll(StoreState& s, const std::vector<ToWrite>& toWrite, uint32_t disposition,
              std::vector<Persisted>* writes) {
  writes->assign(toWrite.size(), Persisted());
  uint32_t failure = 0;
  uint32_t e = s.db->Write([&]() -> uint32_t {
    // The store's rows (at most as many as the batch) and the batch's own.
    KnownRows known(toWrite.size() > 1 ? 2 * toWrite.size() : 0);
    bool complete = false;
    if (toWrite.size() > 1) {
      uint32_t r = 0;
      complete = ReadKnownRows(s, toWrite.size(), &known, &r);
      if (r != 0) return r;
    }
    for (size_t i = 0; i < toWrite.size(); ++i) {
      if (complete && i + 1 < toWrite.size()) known.Prefetch(toWrite[i + 1].sha1);
      if (uint32_t w =
              PersistOne(s, toWrite[i], disposition, complete ? &known : nullptr, &(*writes)[i]);
          w != 0) {
        failure = w;
        return w;
      }
    }
    return 0;
  });
  if (e != 0) return Fail(failure != 0 ? failure : e);
  return true;
}

// AddPersistent writes certificates into a persistent store in one
// transaction: all of them or none. `fresh`: the elements were made for
// this add and nothing else holds them.
bool AddPersistent(const std::shared_ptr<StoreState>& s,
                   const std::vector<std::shared_ptr<CertElement>>& srcs, uint32_t disposition,
                   std::vector<CertContext>* added, bool fresh = false) {
  std::vector<ToWrite> toWrite;
  toWrite.reserve(srcs.size());
  for (const auto& src : srcs) toWrite.push_back(WriteOf(*src));
  std::vector<Persisted> writes;
  if (!WriteAll(*s, toWrite, disposition, &writes)) return false;
  for (size_t i = 0; i < srcs.size(); ++i) {
    CertContext context;
    if (!ApplyOne(s, srcs[i], fresh, disposition, writes[i], &context)) return false;
    if (added != nullptr) added->push_back(std::move(context));
  }
  SetLastError(0);
  return true;
}

// CheckedElement is a new element for DER bytes being added: taken or
// refused as the decoder takes or refuses them, its fields read only when
// first asked for. Null (the last error set) for bytes that are no
// certificate.
std::shared_ptr<CertElement> CheckedElement(const uint8_t* data, size_t size) {
  auto cert = detail::CheckedCertificate(data, size);
  if (cert == nullptr) return nullptr;
  auto element = std::make_shared<CertElement>();
  element->cert = std::move(cert);
  return element;
}

// AddPersistentBytes writes DER certificates of the caller's into a
// persistent store in one transaction, for a caller that wants no contexts
// back: each is checked as the decoder checks it and written from the
// caller's bytes. A new row is read by the next enumeration, as one that
// another handle added; a row that was there already is brought up to date
// in the handle's entries as AddPersistent does.
bool AddPersistentBytes(const std::shared_ptr<StoreState>& s,
                        const std::vector<std::span<const uint8_t>>& certs, uint32_t disposition) {
  std::vector<std::array<uint8_t, 20>> sha1s(certs.size());
  std::vector<ToWrite> toWrite;
  toWrite.reserve(certs.size());
  for (size_t i = 0; i < certs.size(); ++i) {
    std::span<const uint8_t> own;
    if (!detail::CheckCertificate(certs[i].data(), certs[i].size(), &own, &sha1s[i])) return false;
    toWrite.push_back({own, sha1s[i], &NoProps()});
  }
  std::vector<Persisted> writes;
  if (!WriteAll(*s, toWrite, disposition, &writes)) return false;
  for (size_t i = 0; i < certs.size(); ++i) {
    if (writes[i].inserted) continue;
    auto element = CheckedElement(toWrite[i].bytes.data(), toWrite[i].bytes.size());
    if (element == nullptr || !ApplyOne(s, element, true, disposition, writes[i], nullptr)) {
      return false;
    }
  }
  SetLastError(0);
  return true;
}

bool AddMemory(const std::shared_ptr<StoreState>& s, const std::shared_ptr<CertElement>& srcElement,
               bool link, uint32_t disposition, CertContext* added) {
  const CertElement& src = *srcElement;
  const auto& sha1 = src.Resolve().cert->sha1;
  auto existing = std::find_if(s->entries.begin(), s->entries.end(),
                               [&](const auto& e) { return e->Resolve().cert->sha1 == sha1; });
  auto make = [&]() {
    auto el = std::make_shared<CertElement>();
    if (link) {
      el->linkTarget = srcElement->linkTarget ? srcElement->linkTarget : srcElement;
    } else {
      el->cert = src.Resolve().cert;
      el->props = src.Resolve().props;
      el->keyContext = src.Resolve().keyContext;
    }
    el->store = s;
    return el;
  };
  std::shared_ptr<CertElement> result;
  if (existing != s->entries.end() && disposition != kCertStoreAddAlways) {
    switch (disposition) {
      case kCertStoreAddNew:
        return Fail(err::kCryptEExists);
      case kCertStoreAddUseExisting: {
        result = *existing;
        if (!link && !result->linkTarget) {
          for (const auto& [id, value] : src.Resolve().props) result->props.emplace(id, value);
          if (!result->keyContext) result->keyContext = src.Resolve().keyContext;
        }
        break;
      }
      case kCertStoreAddReplaceExisting:
      case kCertStoreAddReplaceExistingInheritProperties: {
        std::shared_ptr<CertElement> old = *existing;
        result = make();
        if (disposition == kCertStoreAddReplaceExistingInheritProperties && !link &&
            !old->linkTarget) {
          for (const auto& [id, value] : old->props) result->props.emplace(id, value);
          if (!result->keyContext) result->keyContext = old->keyContext;
        }
        *existing = result;
        Detach(*old);
        break;
      }
      default:
        return Fail(err::kEInvalidArg);
    }
  } else {
    result = make();
    s->entries.push_back(result);
  }
  if (added != nullptr) *added = CertContext(result, s);
  SetLastError(0);
  return true;
}

// Relies on the dispositions being consecutive numbers, from kCertStoreAddNew up to the inheriting
// replacement.
bool ValidDisposition(uint32_t d) {
  return d >= kCertStoreAddNew && d <= kCertStoreAddReplaceExistingInheritProperties;
}

}  // namespace

namespace detail {

// A null `value` deletes the property, and deleting one that is not stored succeeds.
bool PersistProperty(StoreState& store, int64_t rowId, uint32_t id,
                     const std::vector<uint8_t>* value) {
  Database* db = store.db;
  bool gone = false;
  uint32_t e = db->Write([&]() -> uint32_t {
    // The check runs in the same transaction as the write, so the certificate cannot be deleted
    // between the two and leave a property without its row.
    bool exists = false;
    uint32_t q =
        db->Query("SELECT 1 FROM cert_store_certs WHERE id = ?", {rowId}, [&](const SqlRow&) {
          exists = true;
          return false;
        });
    if (q != 0) return q;
    if (!exists) {
      gone = true;
      return err::kCryptENotFound;
    }
    if (value == nullptr) {
      return db->Exec("DELETE FROM cert_store_props WHERE cert_id = ? AND prop_id = ?",
                      {rowId, static_cast<int64_t>(id)});
    }
    return db->Exec(
        "INSERT OR REPLACE INTO cert_store_props (cert_id, prop_id, value) VALUES (?, ?, ?)",
        {rowId, static_cast<int64_t>(id), *value});
  });
  if (e != 0) {
    SetLastError(gone ? err::kCryptENotFound : e);
    return false;
  }
  return true;
}

}  // namespace detail

CertStoreHandle CertStoreHandle::OpenSystemStore(std::string_view name) {
  if (uint32_t f = gFailSystemOpen.load(); f != 0) {
    SetLastError(f);
    return CertStoreHandle();
  }
  if (name.empty()) {
    SetLastError(err::kEInvalidArg);
    return CertStoreHandle();
  }
  Database* db = Database::ForDataRoot();
  if (db == nullptr) return CertStoreHandle();  // the last error says why
  if (uint32_t e = EnsureStoreSchema(db); e != 0) {
    SetLastError(e);
    return CertStoreHandle();
  }
  auto s = std::make_shared<StoreState>();
  s->persistent = true;
  s->name = std::string(name);
  s->storeKey = MbToUpper(name);
  s->db = db;
  s->withTokens = s->storeKey == "MY";
  SetLastError(0);
  return CertStoreHandle(std::move(s));
}

CertStoreHandle CertStoreHandle::OpenMemoryStore() {
  if (gFailMemoryOpen.load()) {
    SetLastError(gFailSystemOpen.load());
    return CertStoreHandle();
  }
  SetLastError(0);
  return CertStoreHandle(std::make_shared<StoreState>());
}

void CertStoreHandle::FailOpenForTesting(uint32_t code, bool memoryToo) {
  // A code of zero switches both failures off, whatever `memoryToo` says.
  gFailSystemOpen.store(code);
  gFailMemoryOpen.store(code != 0 && memoryToo);
}

bool CertStoreHandle::persistent() const { return state_ && state_->persistent; }

std::string CertStoreHandle::name() const { return state_ ? state_->name : std::string(); }

std::vector<CertContext> CertStoreHandle::Certificates() const {
  std::vector<CertContext> out;
  if (!state_) {
    SetLastError(err::kEInvalidArg);
    return out;
  }
  if (state_->persistent && !Refresh(state_)) return out;
  if (state_->withTokens) RefreshTokens(*state_);
  for (const auto& e : state_->entries) out.emplace_back(e, state_);
  for (const auto& e : state_->tokenEntries) {
    e->store = state_;
    out.emplace_back(e, state_);
  }
  SetLastError(0);
  return out;
}

// Searches the refreshed list, so a certificate added by another process is found too. Of several
// copies, the first in store order is returned.
CertContext CertStoreHandle::FindBySha1(const std::array<uint8_t, 20>& hash) const {
  for (CertContext& c : Certificates()) {
    if (c.element()->Resolve().cert->sha1 == hash) return c;
  }
  SetLastError(err::kCryptENotFound);
  return CertContext();
}

namespace {

// Set per thread: a prompt installed on one thread is not asked for adds made on another. Null
// means adds go ahead without asking.
thread_local const RootStorePrompt* tRootPrompt = nullptr;

// RootPromptApplies: adds to this store wait for the thread's root prompt.
bool RootPromptApplies(const std::shared_ptr<StoreState>& state) {
  return tRootPrompt != nullptr && state->persistent && state->storeKey == "ROOT";
}

// ConfirmRootAdds asks, for each certificate new to the user's "ROOT" store,
// whether it may be added; false (ERROR_CANCELLED) when one is declined.
bool ConfirmRootAdds(const std::shared_ptr<StoreState>& state,
                     const std::vector<std::shared_ptr<CertElement>>& elements) {
  if (!RootPromptApplies(state)) return true;
  const CertStoreHandle store(state);
  for (const auto& element : elements) {
    const CertContext cert(element);
    if (store.FindBySha1(element->Resolve().cert->sha1).valid()) continue;
    if (!(*tRootPrompt)(cert)) return Fail(err::kCancelled);
  }
  return true;
}

}  // namespace

// The thread keeps a pointer to this object's own prompt_, so the object must stay alive and in
// place. Scopes nest, and must end in reverse order on the thread that began them.
ScopedRootStorePrompt::ScopedRootStorePrompt(RootStorePrompt prompt)
    : prompt_(std::move(prompt)), previous_(tRootPrompt) {
  tRootPrompt = &prompt_;
}

ScopedRootStorePrompt::~ScopedRootStorePrompt() { tRootPrompt = previous_; }

bool CertStoreHandle::AddCertificate(const CertContext& cert, uint32_t disposition,
                                     CertContext* added) {
  if (added != nullptr) added->Reset();
  if (!state_ || !cert.valid() || !ValidDisposition(disposition)) return Fail(err::kEInvalidArg);
  if (state_->persistent) {
    std::vector<CertContext> out;
    if (!ConfirmRootAdds(state_, {cert.element()})) return false;
    if (!AddPersistent(state_, {cert.element()}, disposition, &out)) return false;
    if (added != nullptr) *added = std::move(out.front());
    return true;
  }
  // A memory store takes a copy; a link stays a link only through
  // AddCertificateLink.
  auto copy = std::make_shared<CertElement>();
  // Taken through Resolve, so adding a link stores the target's certificate and properties as an
  // independent copy.
  copy->cert = cert.element()->Resolve().cert;
  copy->props = cert.element()->Resolve().props;
  copy->keyContext = cert.element()->Resolve().keyContext;
  return AddMemory(state_, copy, false, disposition, added);
}

bool CertStoreHandle::AddEncodedCertificate(const uint8_t* data, size_t size, uint32_t disposition,
                                            CertContext* added) {
  if (added != nullptr) added->Reset();
  auto element = CheckedElement(data, size);
  if (element == nullptr) return false;
  return AddCertificate(CertContext(std::move(element)), disposition, added);
}

bool CertStoreHandle::AddEncodedCertificates(const std::vector<std::span<const uint8_t>>& certs,
                                             uint32_t disposition,
                                             std::vector<CertContext>* added) {
  if (added != nullptr) added->clear();
  if (!state_ || !ValidDisposition(disposition)) return Fail(err::kEInvalidArg);
  if (state_->persistent && added == nullptr && !RootPromptApplies(state_)) {
    return AddPersistentBytes(state_, certs, disposition);
  }
  std::vector<std::shared_ptr<CertElement>> elements;
  elements.reserve(certs.size());
  for (const auto& der : certs) {
    auto element = CheckedElement(der.data(), der.size());
    if (element == nullptr) return false;
    elements.push_back(std::move(element));
  }
  if (state_->persistent) {
    return ConfirmRootAdds(state_, elements) &&
           AddPersistent(state_, elements, disposition, added, true);
  }
  for (const auto& el : elements) {
    CertContext one;
    if (!AddMemory(state_, el, false, disposition, added != nullptr ? &one : nullptr)) return false;
    if (added != nullptr) added->push_back(std::move(one));
  }
  return true;
}

bool CertStoreHandle::AddCertificateLink(const CertContext& cert, uint32_t disposition,
                                         CertContext* added) {
  if (added != nullptr) added->Reset();
  if (!state_ || !cert.valid() || !ValidDisposition(disposition)) return Fail(err::kEInvalidArg);
  // A row stores the encoded certificate and has no place for a reference to another element.
  if (state_->persistent) return Fail(err::kNotSupported);
  return AddMemory(state_, cert.element(), true, disposition, added);
}

bool CertStoreHandle::Close(uint32_t flags) {
  if (!state_) return true;
  std::shared_ptr<StoreState> s = std::move(state_);
  if (flags & kCertCloseStoreForceFlag) {
    for (auto& e : s->entries) Detach(*e);
    s->entries.clear();
    for (auto& e : s->tokenEntries) Detach(*e);
    s->tokenEntries.clear();
  }
  if ((flags & kCertCloseStoreCheckFlag) && s.use_count() > 1) {
    return Fail(err::kCryptEPendingClose);
  }
  return true;
}

bool DeleteCertificateFromStore(const CertContext& cert) {
  if (!cert.valid()) return Fail(err::kEInvalidArg);
  const std::shared_ptr<CertElement>& el = cert.element();
  std::shared_ptr<StoreState> s = el->store.lock();
  if (!s) return Fail(err::kEInvalidArg);
  if (el->onToken) {
    // Our copy goes; the certificate stays on its token.
    auto it = std::find(s->tokenEntries.begin(), s->tokenEntries.end(), el);
    if (it == s->tokenEntries.end()) return Fail(err::kCryptENotFound);
    s->hiddenTokenCerts.insert(el->cert->sha1);
    s->tokenEntries.erase(it);
    Detach(*el);
    SetLastError(0);
    return true;
  }
  if (s->persistent) {
    Database* db = s->db;
    const int64_t row = el->rowId;
    bool missing = false;
    uint32_t e = db->Write([&]() -> uint32_t {
      if (uint32_t d = db->Exec("DELETE FROM cert_store_props WHERE cert_id = ?", {row})) return d;
      if (uint32_t d = db->Exec("DELETE FROM cert_store_certs WHERE id = ?", {row})) return d;
      missing = db->Changes() == 0;
      return 0;
    });
    if (e != 0) {
      SetLastError(e);
      return false;
    }
    auto it = std::find(s->entries.begin(), s->entries.end(), el);
    if (it != s->entries.end()) s->entries.erase(it);
    Detach(*el);
    if (missing) return Fail(err::kCryptENotFound);
    SetLastError(0);
    return true;
  }
  auto it = std::find(s->entries.begin(), s->entries.end(), el);
  if (it == s->entries.end()) return Fail(err::kCryptENotFound);
  s->entries.erase(it);
  Detach(*el);
  SetLastError(0);
  return true;
}

}  // namespace fw::plat
