#include "platform/registry/registry.h"

#include <cstring>

#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"

namespace fw::plat {
namespace {

const std::vector<std::string> kSchema = {
    "CREATE TABLE reg_key (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, UNIQUE (parent, fold));"
    "INSERT INTO reg_key (id, parent, name, fold) VALUES"
    " (1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),"
    " (3, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine');"
    "CREATE TABLE reg_value (key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (key, fold));"};

uint32_t Fail32(uint32_t e) {
  SetLastError(e);
  return e;
}

// Db opens the database and makes sure the registry's tables exist (a check
// the connection makes once, without a write lock).
Database* Db(uint32_t* error) {
  Database* db = Database::ForDataRoot();
  if (db == nullptr) {
    *error = GetLastError() != 0 ? GetLastError() : err::kBadDatabase;
    return nullptr;
  }
  *error = db->EnsureSchema("registry", kSchema);
  return *error == 0 ? db : nullptr;
}

int64_t RootId(RootKey root) {
  switch (root) {
    case RootKey::kClassesRoot:
      return 1;
    case RootKey::kCurrentUser:
      return 2;
    case RootKey::kLocalMachine:
      return 3;
  }
  return 0;
}

// The registry's limits: a key name of 255 characters, a value name of
// 16,383, a path 512 keys deep.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;

// Splits a key path at "\" in one pass. A trailing "\" is ignored; empty
// segments inside the path or at its start are a bad path name, as the
// registry says, and a name or depth beyond the limits an invalid parameter.
uint32_t SplitPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty()) return 0;
  // Split first: the last byte may be the trail byte of a Big5 character
  // (許, 功, 蓋 end in 0x5C), which is no separator.
  std::vector<std::string_view> segs = MbSplit(path, '\\');
  if (segs.size() > 1 && segs.back().empty()) segs.pop_back();
  if (segs.size() > kMaxDepth) return err::kInvalidParameter;
  for (std::string_view seg : segs) {
    if (seg.empty()) return err::kBadPathname;
    if (seg.size() > kMaxKeyName && FromAnsi(seg).size() > kMaxKeyName)
      return err::kInvalidParameter;
  }
  parts->assign(segs.begin(), segs.end());
  return 0;
}

uint32_t FindChild(Database* db, int64_t parent, const std::string& name, int64_t* id) {
  *id = 0;
  uint32_t e = db->Query("SELECT id FROM reg_key WHERE parent = ? AND fold = ?",
                         {parent, MbToLower(name)}, [&](const SqlRow& r) {
                           *id = r.Int(0);
                           return false;
                         });
  if (e != 0) return e;
  return *id == 0 ? err::kFileNotFound : 0;
}

uint32_t Resolve(Database* db, RootKey root, std::string_view subKey, bool create, int64_t* id) {
  std::vector<std::string> parts;
  if (uint32_t e = SplitPath(subKey, &parts); e != 0) return e;
  int64_t cur = RootId(root);
  if (cur == 0) return err::kInvalidHandle;
  for (const auto& part : parts) {
    int64_t next = 0;
    uint32_t e = FindChild(db, cur, part, &next);
    if (e == err::kFileNotFound && create) {
      e = db->Exec("INSERT INTO reg_key (parent, name, fold) VALUES (?, ?, ?)",
                   {cur, part, MbToLower(part)});
      if (e != 0) return e;
      next = db->LastInsertId();
    } else if (e != 0) {
      return e;
    }
    cur = next;
  }
  *id = cur;
  return 0;
}

// Paths up to this many keys resolve in one statement (a chain of joins, one
// per key); deeper ones key by key.
constexpr size_t kMaxChain = 24;

// Joins finds the last key of a path of `depth` (at least 1) keys: ?1 is the
// parent of the first key, ?2 to ?depth+1 the folded names, and the last key
// is k<depth>. `where` is the condition on the first key.
std::string Joins(size_t depth, std::string* where) {
  std::string from = "reg_key k1";
  for (size_t i = 2; i <= depth; ++i) {
    const std::string k = "k" + std::to_string(i);
    from += " JOIN reg_key " + k + " ON " + k + ".parent = k" + std::to_string(i - 1) + ".id AND " +
            k + ".fold = ?" + std::to_string(i + 1);
  }
  *where = "k1.parent = ?1 AND k1.fold = ?2";
  return from;
}

// ReadSql gives the last key's id with the value's type and data (null when
// the value is missing); the value's folded name is ?depth+2.
const std::string& ReadSql(size_t depth) {
  static const std::vector<std::string> sql = [] {
    std::vector<std::string> v(kMaxChain + 1);
    for (size_t d = 1; d <= kMaxChain; ++d) {
      std::string where;
      std::string from = Joins(d, &where);
      const std::string last = "k" + std::to_string(d);
      v[d] = "SELECT " + last + ".id, v.type, v.data FROM " + from +
             " LEFT JOIN reg_value v ON v.key = " + last + ".id AND v.fold = ?" +
             std::to_string(d + 2) + " WHERE " + where;
    }
    return v;
  }();
  return sql[depth];
}

// UpsertSql sets a value of the path's last key when that key exists (no row
// changes otherwise): ?depth+2 the value's folded name, then its name, type
// and data.
const std::string& UpsertSql(size_t depth) {
  static const std::vector<std::string> sql = [] {
    std::vector<std::string> v(kMaxChain + 1);
    for (size_t d = 1; d <= kMaxChain; ++d) {
      std::string where;
      std::string from = Joins(d, &where);
      v[d] = "INSERT INTO reg_value (key, name, fold, type, data) SELECT k" + std::to_string(d) +
             ".id, ?" + std::to_string(d + 3) + ", ?" + std::to_string(d + 2) + ", ?" +
             std::to_string(d + 4) + ", ?" + std::to_string(d + 5) + " FROM " + from + " WHERE " +
             where +
             " ON CONFLICT (key, fold) DO UPDATE SET name = excluded.name, type = excluded.type, "
             "data = excluded.data";
    }
    return v;
  }();
  return sql[depth];
}

constexpr const char* kUpsertById =
    "INSERT INTO reg_value (key, name, fold, type, data) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT (key, fold) DO UPDATE SET name = excluded.name, type = excluded.type, "
    "data = excluded.data";

constexpr std::string_view kSubtree =
    "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM reg_key k JOIN sub ON "
    "k.parent = sub.id) ";

}  // namespace

uint32_t RegReadValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t* type,
                      std::vector<uint8_t>* data, bool* keyExists) {
  *keyExists = false;
  data->clear();
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  std::vector<std::string> parts;
  if (uint32_t bad = SplitPath(subKey, &parts); bad != 0) return Fail32(bad);
  const int64_t rootId = RootId(root);
  if (rootId == 0) return Fail32(err::kInvalidHandle);
  const std::string fold = MbToLower(name);
  bool found = false;
  auto take = [&](const SqlRow& r, int col) {
    found = !r.IsNull(col);
    if (found) {
      *type = static_cast<uint32_t>(r.Int(col));
      *data = r.Blob(col + 1);
    }
  };
  if (parts.empty() || parts.size() > kMaxChain) {
    int64_t id = rootId;
    if (!parts.empty()) {
      if ((e = Resolve(db, root, subKey, false, &id)) != 0) return Fail32(e);
    }
    *keyExists = true;
    e = db->Query("SELECT type, data FROM reg_value WHERE key = ? AND fold = ?", {id, fold},
                  [&](const SqlRow& r) {
                    take(r, 0);
                    return false;
                  });
    // A database that was never written has no tables: nothing there.
    if (e != 0 && e != err::kFileNotFound) return Fail32(e);
  } else {
    bool row = false;
    std::vector<SqlValue> args = {rootId};
    for (const auto& part : parts) args.emplace_back(MbToLower(part));
    args.emplace_back(fold);
    e = db->QueryArgs(ReadSql(parts.size()), args, [&](const SqlRow& r) {
      row = true;
      take(r, 1);
      return false;
    });
    if (e != 0) return Fail32(e);
    if (!row) return Fail32(err::kFileNotFound);
    *keyExists = true;
  }
  if (!found) return Fail32(err::kFileNotFound);
  return 0;
}

uint32_t RegWriteValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t type,
                       const void* data, uint32_t size) {
  if (name.size() > kMaxValueName) return Fail32(err::kInvalidParameter);
  if (data == nullptr && size != 0) return Fail32(err::kInvalidParameter);
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  if (db->read_only()) return Fail32(err::kAccessDenied);
  std::vector<std::string> parts;
  if (uint32_t bad = SplitPath(subKey, &parts); bad != 0) return Fail32(bad);
  const int64_t rootId = RootId(root);
  if (rootId == 0) return Fail32(err::kInvalidHandle);
  const auto* p = static_cast<const uint8_t*>(data);
  const std::vector<uint8_t> bytes(p, p + size);
  const std::string fold = MbToLower(name);
  e = db->Write([&]() -> uint32_t {
    const size_t d = parts.size();
    if (d >= 1 && d <= kMaxChain) {
      // The common case, a key that exists: one statement.
      std::vector<SqlValue> args = {rootId};
      for (const auto& part : parts) args.emplace_back(MbToLower(part));
      args.emplace_back(fold);
      args.emplace_back(std::string(name));
      args.emplace_back(static_cast<int64_t>(type));
      args.emplace_back(bytes);
      uint32_t r = db->ExecArgs(UpsertSql(d), args);
      if (r != 0 || db->Changes() > 0) return r;
    }
    int64_t id = 0;
    if (uint32_t r = Resolve(db, root, subKey, true, &id); r != 0) return r;
    return db->Exec(kUpsertById, {id, std::string(name), fold, static_cast<int64_t>(type), bytes});
  });
  return e == 0 ? 0 : Fail32(e);
}

uint32_t RegTransaction(const std::function<uint32_t()>& body) {
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  return db->Write(body);
}

void RegKey::Close() { id_ = 0; }

uint32_t RegKey::Open(RootKey root, std::string_view subKey, uint32_t access, RegKey* out) {
  out->Close();
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  const bool wantWrite = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  if (wantWrite && db->read_only()) return Fail32(err::kAccessDenied);
  int64_t id = 0;
  e = Resolve(db, root, subKey, false, &id);
  if (e != 0) return Fail32(e);
  out->id_ = id;
  out->writable_ = !db->read_only();
  return 0;
}

uint32_t RegKey::Create(RootKey root, std::string_view subKey, RegKey* out) {
  out->Close();
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  if (db->read_only()) return Fail32(err::kAccessDenied);
  int64_t id = 0;
  e = db->Write([&] { return Resolve(db, root, subKey, true, &id); });
  if (e != 0) return Fail32(e);
  out->id_ = id;
  out->writable_ = true;
  return 0;
}

uint32_t RegKey::DeleteTree(RootKey root, std::string_view subKey) {
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  if (db->read_only()) return Fail32(err::kAccessDenied);
  e = db->Write([&]() -> uint32_t {
    int64_t id = 0;
    if (uint32_t r = Resolve(db, root, subKey, false, &id); r != 0) return r;
    std::string values = std::string(kSubtree) + "DELETE FROM reg_value WHERE key IN sub";
    if (uint32_t r = db->Exec(values, {id}); r != 0) return r;
    // The root keys themselves stay; below them the whole subtree goes.
    std::string keys = std::string(kSubtree) + "DELETE FROM reg_key WHERE id IN sub AND id > 3";
    return db->Exec(keys, {id});
  });
  return e == 0 ? 0 : Fail32(e);
}

uint32_t RegKey::QueryValue(std::string_view name, uint32_t* type, uint8_t* data,
                            uint32_t* size) const {
  if (uint32_t e = CheckAlive(false); e != 0) return Fail32(e);
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  bool found = false;
  uint32_t t = 0;
  std::vector<uint8_t> bytes;
  e = db->Query("SELECT type, data FROM reg_value WHERE key = ? AND fold = ?",
                {id_, MbToLower(name)}, [&](const SqlRow& r) {
                  found = true;
                  t = static_cast<uint32_t>(r.Int(0));
                  bytes = r.Blob(1);
                  return false;
                });
  if (e != 0) return Fail32(e);
  if (!found) return Fail32(err::kFileNotFound);
  if (type != nullptr) *type = t;
  const auto need = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) {
    if (size != nullptr) *size = need;
    return 0;
  }
  if (size == nullptr) return Fail32(err::kInvalidParameter);
  if (*size < need) {
    *size = need;
    return Fail32(err::kMoreData);
  }
  if (need > 0) std::memcpy(data, bytes.data(), need);
  *size = need;
  return 0;
}

uint32_t RegKey::ReadValue(std::string_view name, uint32_t* type,
                           std::vector<uint8_t>* data) const {
  uint32_t size = 0;
  if (uint32_t e = QueryValue(name, type, nullptr, &size); e != 0) return e;
  data->assign(size, 0);
  uint8_t dummy = 0;
  return QueryValue(name, type, size == 0 ? &dummy : data->data(), &size);
}

uint32_t RegKey::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) {
  if (uint32_t e = CheckAlive(true); e != 0) return Fail32(e);
  if (name.size() > kMaxValueName) return Fail32(err::kInvalidParameter);
  if (data == nullptr && size != 0) return Fail32(err::kInvalidParameter);
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  const auto* p = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> bytes(p, p + size);
  e = db->Write([&]() -> uint32_t {
    bool alive = false;
    if (uint32_t r = db->Query("SELECT 1 FROM reg_key WHERE id = ?", {id_},
                               [&](const SqlRow&) { return !(alive = true); });
        r != 0) {
      return r;
    }
    if (!alive) return err::kKeyDeleted;
    return db->Exec(
        "INSERT INTO reg_value (key, name, fold, type, data) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (key, fold) DO UPDATE SET name = excluded.name, type = excluded.type, "
        "data = excluded.data",
        {id_, std::string(name), MbToLower(name), static_cast<int64_t>(type), bytes});
  });
  return e == 0 ? 0 : Fail32(e);
}

uint32_t RegKey::DeleteValue(std::string_view name) {
  if (uint32_t e = CheckAlive(true); e != 0) return Fail32(e);
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  int changed = 0;
  e = db->Write([&]() -> uint32_t {
    uint32_t r =
        db->Exec("DELETE FROM reg_value WHERE key = ? AND fold = ?", {id_, MbToLower(name)});
    changed = db->Changes();
    return r;
  });
  if (e != 0) return Fail32(e);
  return changed == 0 ? Fail32(err::kFileNotFound) : 0;
}

uint32_t RegKey::EnumKey(uint32_t index, std::string* name) const {
  if (uint32_t e = CheckAlive(false); e != 0) return Fail32(e);
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  bool found = false;
  e = db->Query("SELECT name FROM reg_key WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?",
                {id_, static_cast<int64_t>(index)}, [&](const SqlRow& r) {
                  found = true;
                  *name = r.Text(0);
                  return false;
                });
  if (e != 0) return Fail32(e);
  return found ? 0 : Fail32(err::kNoMoreItems);
}

uint32_t RegKey::EnumValue(uint32_t index, std::string* name, uint32_t* type,
                           std::vector<uint8_t>* data) const {
  if (uint32_t e = CheckAlive(false); e != 0) return Fail32(e);
  uint32_t e = 0;
  Database* db = Db(&e);
  if (db == nullptr) return Fail32(e);
  bool found = false;
  e = db->Query(
      "SELECT name, type, data FROM reg_value WHERE key = ? ORDER BY fold LIMIT 1 OFFSET ?",
      {id_, static_cast<int64_t>(index)}, [&](const SqlRow& r) {
        found = true;
        if (name != nullptr) *name = r.Text(0);
        if (type != nullptr) *type = static_cast<uint32_t>(r.Int(1));
        if (data != nullptr) *data = r.Blob(2);
        return false;
      });
  if (e != 0) return Fail32(e);
  return found ? 0 : Fail32(err::kNoMoreItems);
}

}  // namespace fw::plat
