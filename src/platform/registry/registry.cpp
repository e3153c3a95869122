#include "platform/registry/registry.h"

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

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
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (key, fold));",
    // Each key's folded path from its root key ("hkey_current_user\\software"),
    // so that a path is found with one lookup.
    "ALTER TABLE reg_key ADD COLUMN path TEXT;"
    "WITH RECURSIVE p(id, path) AS (SELECT id, fold FROM reg_key WHERE parent = 0"
    " UNION ALL SELECT k.id, p.path || '\\' || k.fold FROM reg_key k JOIN p ON k.parent = p.id)"
    " UPDATE reg_key SET path = (SELECT path FROM p WHERE p.id = reg_key.id);"
    "CREATE UNIQUE INDEX reg_key_by_path ON reg_key (path);"};

uint32_t Fail32(uint32_t e) {
  SetLastError(e);
  return e;
}

// The scope is kept in the environment, so that a library this process
// loads (and its own copy of the registry) writes where the process does.
constexpr const char* kScopeVariable = "FWCAPI_MACHINE_SCOPE";

bool SystemScope() {
  const char* v = std::getenv(kScopeVariable);
  return v != nullptr && std::string_view(v) == "system";
}

bool MachineRoot(RootKey root) { return root != RootKey::kCurrentUser; }

uint32_t Ready(Database* db) { return db->EnsureSchema("registry", kSchema); }

// WithRegistry makes sure the registry's tables exist in a database just
// opened (a check the connection makes once, without a write lock); with no
// database, the error is the last one, else `missing`.
Database* WithRegistry(Database* db, uint32_t missing, uint32_t* error) {
  if (db == nullptr) {
    *error = GetLastError() != 0 ? GetLastError() : missing;
    return nullptr;
  }
  *error = Ready(db);
  return *error == 0 ? db : nullptr;
}

// Db is the user's database.
Database* Db(uint32_t* error) {
  return WithRegistry(Database::ForDataRoot(), err::kBadDatabase, error);
}

// SystemDb is the machine's database in the machine scope.
Database* SystemDb(uint32_t* error) {
  SetLastError(0);  // no machine root is a null without an error
  return WithRegistry(Database::ForSystemRoot(), err::kPathNotFound, error);
}

// DbFor is the database that holds (and takes writes of) `root`'s keys.
Database* DbFor(RootKey root, uint32_t* error) {
  if (MachineRoot(root) && SystemScope()) return SystemDb(error);
  return Db(error);
}

// Fallback is where a machine key the user's database lacks is read: the
// machine's database, when there is one with a registry in it.
Database* Fallback(RootKey root) {
  if (!MachineRoot(root) || SystemScope()) return nullptr;
  Database* db = Database::ForSystemRoot();
  if (db == nullptr) return nullptr;
  return Ready(db) == 0 ? db : nullptr;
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
  // Callers must reject 0 before looking anything up: it is the parent of the root rows, so a walk
  // from there would accept hkey_current_user as the first key of a path.
  return 0;
}

// The registry's limits: a key name of 255 characters, a value name of
// 16,383, a path 512 keys deep.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;

// WalkPath checks a key path in one pass and hands each key's name (a view
// of `path`) to `onName` in order: names are cut at "\\", which the last
// byte of a Big5 character (許, 功, 蓋 end in 0x5C) never is. A trailing
// "\\" is ignored; empty names inside the path or at its start are a bad
// path name, as the registry says, and a name or depth beyond the limits an
// invalid parameter (the depth first). On failure the names handed out so
// far are to be thrown away.
template <typename OnName>
uint32_t WalkPath(std::string_view path, OnName&& onName) {
  if (path.empty()) return 0;
  const uint32_t cp = AnsiCodePage();
  size_t keys = 0;
  uint32_t bad = 0;
  auto take = [&](std::string_view name) {
    ++keys;
    if (bad == 0 && name.empty()) bad = err::kBadPathname;
    if (bad == 0 && name.size() > kMaxKeyName && FromAnsi(name).size() > kMaxKeyName) {
      bad = err::kInvalidParameter;
    }
    onName(name);
  };
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    const auto b = static_cast<uint8_t>(path[i]);
    if (b >= 0x80 && IsLeadByte(b, cp) && i + 1 < path.size()) {
      i += 2;
    } else if (path[i] == '\\') {
      take(path.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  // The piece after the last "\\": none when the path ends with it.
  if (keys == 0 || start < path.size()) take(path.substr(start));
  if (keys > kMaxDepth) return err::kInvalidParameter;
  return bad;
}

// SplitPath is WalkPath into a list of the names.
uint32_t SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  return WalkPath(path, [&](std::string_view name) { parts->push_back(name); });
}

const char* RootFold(RootKey root) {
  switch (root) {
    case RootKey::kClassesRoot:
      return "hkey_classes_root";
    case RootKey::kCurrentUser:
      return "hkey_current_user";
    case RootKey::kLocalMachine:
      return "hkey_local_machine";
  }
  return "";
}

// FoldedPath is the path column of the key `subKey` names below `root`,
// checked as WalkPath checks it and built in one buffer; `*isRoot` when it
// names the root key itself.
uint32_t FoldedPath(RootKey root, std::string_view subKey, std::string* path, bool* isRoot) {
  *path = RootFold(root);
  *isRoot = subKey.empty();
  path->reserve(path->size() + 1 + subKey.size());
  const uint32_t e = WalkPath(subKey, [&](std::string_view name) {
    *path += '\\';
    *path += name;
  });
  // The separators are single-byte characters, so folding the whole path
  // folds each key's name as it stands alone.
  MbToLowerInPlace(*path);
  return e;
}

// FindPath finds a key by its folded path: one lookup, whatever its depth.
uint32_t FindPath(Database* db, std::string path, int64_t* id) {
  *id = 0;
  uint32_t e =
      db->Query("SELECT id FROM reg_key WHERE path = ?", {std::move(path)}, [&](const SqlRow& r) {
        *id = r.Int(0);
        return false;
      });
  if (e != 0) return e;
  return *id == 0 ? err::kFileNotFound : 0;
}

uint32_t Resolve(Database* db, RootKey root, std::string_view subKey, bool create, int64_t* id) {
  if (!create) {
    std::string path;
    bool isRoot = false;
    if (uint32_t e = FoldedPath(root, subKey, &path, &isRoot); e != 0) return e;
    if (RootId(root) == 0) return err::kInvalidHandle;
    if (isRoot) {
      *id = RootId(root);
      return 0;
    }
    return FindPath(db, std::move(path), id);
  }
  std::vector<std::string_view> parts;
  if (uint32_t e = SplitPath(subKey, &parts); e != 0) return e;
  int64_t cur = RootId(root);
  if (cur == 0) return err::kInvalidHandle;
  std::string path = RootFold(root);
  for (const auto& part : parts) {
    const std::string fold = MbToLower(part);
    path += '\\';
    path += fold;
    int64_t next = 0;
    uint32_t e = FindPath(db, path, &next);
    if (e == err::kFileNotFound) {
      e = db->Exec("INSERT INTO reg_key (parent, name, fold, path) VALUES (?, ?, ?, ?)",
                   {cur, std::string(part), fold, path});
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

// A value of a key found by its folded path (?1), with the key's id: the
// value's type and data are null when the key has no such value (?2).
constexpr const char* kReadByPath =
    "SELECT k.id, v.type, v.data FROM reg_key k LEFT JOIN reg_value v ON v.key = k.id AND "
    "v.fold = ?2 WHERE k.path = ?1";

// Sets a value of the key with folded path ?1 when that key exists (no row
// changes otherwise): ?2 the value's folded name, then its name, type and
// data.
constexpr const char* kUpsertByPath =
    "INSERT INTO reg_value (key, name, fold, type, data) SELECT id, ?3, ?2, ?4, ?5 FROM reg_key "
    "WHERE path = ?1 ON CONFLICT (key, fold) DO UPDATE SET name = excluded.name, type = "
    "excluded.type, data = excluded.data";

// For a key whose id is known. The name is bound before the fold here, the other way round from
// UpsertSql. Replacing a value also replaces the spelling of its name.
constexpr const char* kUpsertById =
    "INSERT INTO reg_value (key, name, fold, type, data) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT (key, fold) DO UPDATE SET name = excluded.name, type = excluded.type, "
    "data = excluded.data";

// Prefix for a statement on a key and everything below it: sub starts with the bound id and adds
// children until none are left. The walk ends because keys form a tree, each one attached to a
// parent that was there before it.
constexpr std::string_view kSubtree =
    "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM reg_key k JOIN sub ON "
    "k.parent = sub.id) ";

}  // namespace

namespace {

uint32_t ReadIn(Database* db, RootKey root, std::string_view subKey, std::string_view name,
                uint32_t* type, std::vector<uint8_t>* data, bool* keyExists) {
  *keyExists = false;
  data->clear();
  uint32_t e = 0;
  std::string path;
  bool isRoot = false;
  if (uint32_t bad = FoldedPath(root, subKey, &path, &isRoot); bad != 0) return Fail32(bad);
  const int64_t rootId = RootId(root);
  if (rootId == 0) return Fail32(err::kInvalidHandle);
  std::string fold = MbToLower(name);
  bool found = false;
  auto take = [&](const SqlRow& r, int col) {
    found = !r.IsNull(col);
    if (found) {
      *type = static_cast<uint32_t>(r.Int(col));
      *data = r.Blob(col + 1);
    }
  };
  if (isRoot) {
    *keyExists = true;
    e = db->Query("SELECT type, data FROM reg_value WHERE key = ? AND fold = ?",
                  {rootId, std::move(fold)}, [&](const SqlRow& r) {
                    take(r, 0);
                    return false;
                  });
    // A database that was never written has no tables: nothing there.
    if (e != 0 && e != err::kFileNotFound) return Fail32(e);
  } else {
    bool row = false;
    e = db->Query(kReadByPath, {std::move(path), std::move(fold)}, [&](const SqlRow& r) {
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

}  // namespace

uint32_t RegReadValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t* type,
                      std::vector<uint8_t>* data, bool* keyExists) {
  uint32_t e = 0;
  Database* db = DbFor(root, &e);
  if (db == nullptr) return Fail32(e);
  e = ReadIn(db, root, subKey, name, type, data, keyExists);
  if (e == err::kFileNotFound && !*keyExists) {
    if (Database* machine = Fallback(root))
      e = ReadIn(machine, root, subKey, name, type, data, keyExists);
  }
  return e;
}

uint32_t RegWriteValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t type,
                       const void* data, uint32_t size) {
  if (name.size() > kMaxValueName) return Fail32(err::kInvalidParameter);
  if (data == nullptr && size != 0) return Fail32(err::kInvalidParameter);
  uint32_t e = 0;
  Database* db = DbFor(root, &e);
  if (db == nullptr) return Fail32(e);
  if (db->read_only()) return Fail32(err::kAccessDenied);
  std::string path;
  bool isRoot = false;
  if (uint32_t bad = FoldedPath(root, subKey, &path, &isRoot); bad != 0) return Fail32(bad);
  const int64_t rootId = RootId(root);
  if (rootId == 0) return Fail32(err::kInvalidHandle);
  const SqlBytes bytes(static_cast<const uint8_t*>(data), size);
  const std::string fold = MbToLower(name);
  // The common case, a key that exists: one statement in a transaction of
  // its own.
  if (!isRoot) {
    // The count comes with the statement: Changes() afterwards could be
    // another thread's.
    int changed = 0;
    e = db->ExecWrite(kUpsertByPath,
                      {std::move(path), fold, std::string(name), static_cast<int64_t>(type), bytes},
                      &changed);
    if (e != 0) return Fail32(e);
    if (changed > 0) return 0;
  }
  e = db->Write([&]() -> uint32_t {
    int64_t id = 0;
    if (uint32_t r = Resolve(db, root, subKey, true, &id); r != 0) return r;
    return db->Exec(kUpsertById, {id, std::string(name), fold, static_cast<int64_t>(type), bytes});
  });
  return e == 0 ? 0 : Fail32(e);
}

void SetMachineScope(MachineScope scope) {
  if (scope == MachineScope::kSystem) {
    ::setenv(kScopeVariable, "system", 1);
  } else {
    ::unsetenv(kScopeVariable);
  }
}

uint32_t RegTransaction(const std::function<uint32_t()>& body) {
  uint32_t e = 0;
  // In the machine scope the machine's keys are what an installer changes.
  Database* db = DbFor(RootKey::kLocalMachine, &e);
  if (db == nullptr) return Fail32(e);
  return db->Write(body);
}

void RegKey::Close() {
  id_ = 0;
  store_ = nullptr;
}

uint32_t RegKey::Open(RootKey root, std::string_view subKey, uint32_t access, RegKey* out) {
  out->Close();
  uint32_t e = 0;
  Database* db = DbFor(root, &e);
  if (db == nullptr) return Fail32(e);
  const bool wantWrite = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  if (wantWrite && db->read_only()) return Fail32(err::kAccessDenied);
  int64_t id = 0;
  e = Resolve(db, root, subKey, false, &id);
  // A machine key installed for every user, opened for reading.
  if (e == err::kFileNotFound && !wantWrite) {
    if (Database* machine = Fallback(root)) {
      e = Resolve(machine, root, subKey, false, &id);
      if (e == 0) db = machine;
    }
  }
  if (e != 0) return Fail32(e);
  out->id_ = id;
  out->writable_ = !db->read_only();
  out->store_ = db;
  return 0;
}

uint32_t RegKey::Create(RootKey root, std::string_view subKey, RegKey* out) {
  out->Close();
  uint32_t e = 0;
  Database* db = DbFor(root, &e);
  if (db == nullptr) return Fail32(e);
  if (db->read_only()) return Fail32(err::kAccessDenied);
  int64_t id = 0;
  e = db->Write([&] { return Resolve(db, root, subKey, true, &id); });
  if (e != 0) return Fail32(e);
  out->id_ = id;
  out->writable_ = true;
  out->store_ = db;
  return 0;
}

uint32_t RegKey::DeleteTree(RootKey root, std::string_view subKey) {
  uint32_t e = 0;
  Database* db = DbFor(root, &e);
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
  Database* db = store_;
  if (db == nullptr) return Fail32(err::kInvalidHandle);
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
  // For an empty value data->data() may be null, which QueryValue would take as a request for the
  // size; the dummy byte keeps this a real read.
  return QueryValue(name, type, size == 0 ? &dummy : data->data(), &size);
}

uint32_t RegKey::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) {
  if (uint32_t e = CheckAlive(true); e != 0) return Fail32(e);
  if (name.size() > kMaxValueName) return Fail32(err::kInvalidParameter);
  if (data == nullptr && size != 0) return Fail32(err::kInvalidParameter);
  uint32_t e = 0;
  Database* db = store_;
  if (db == nullptr) return Fail32(err::kInvalidHandle);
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
  Database* db = store_;
  if (db == nullptr) return Fail32(err::kInvalidHandle);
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
  Database* db = store_;
  if (db == nullptr) return Fail32(err::kInvalidHandle);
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
  Database* db = store_;
  if (db == nullptr) return Fail32(err::kInvalidHandle);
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
