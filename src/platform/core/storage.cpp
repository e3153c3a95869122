#include "platform/core/storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

// SQLite retries a locked database for up to 15 seconds before it gives the result that becomes
// kBusy.
constexpr int kBusyTimeoutMs = 15000;

std::filesystem::path ComputeDataRoot() {
  // The first variable that is set and not empty wins. This one is taken as the root itself, while
  // the two below get a subfolder appended.
  if (const char* v = std::getenv("FWCAPI_HOME"); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v != '\0') {
    return std::filesystem::path(v) / "fenwick-atl";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return std::filesystem::path(home) / ".local" / "share" / "fenwick-atl";
}

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  // Unset, empty and "0" mean off; any other text means on, even "false".
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

// Guards Cache(), not the connections in it, which lock themselves. gFailWrites is atomic because
// Run reads it without this mutex.
std::mutex gMutex;
std::atomic<int> gFailWrites{0};
// The map owns the connections, keyed by database path. Pointers handed out by ForDataRoot stay
// valid until the map is cleared.
std::map<std::string, std::unique_ptr<Database>>& Cache() {
  static std::map<std::string, std::unique_ptr<Database>> cache;
  return cache;
}

// Bind binds without copying: every value outlives the statement's use,
// whose lease clears the bindings before the call that bound them returns.
void Bind(sqlite3_stmt* stmt, int index, const SqlValue& v) {
  auto blob = [&](const uint8_t* data, size_t size) {
    sqlite3_bind_blob(stmt, index, size == 0 ? "" : static_cast<const void*>(data),
                      static_cast<int>(size), SQLITE_STATIC);
  };
  if (std::holds_alternative<std::nullptr_t>(v)) {
    sqlite3_bind_null(stmt, index);
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    sqlite3_bind_int64(stmt, index, *i);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
  } else if (const auto* b = std::get_if<std::vector<uint8_t>>(&v)) {
    blob(b->data(), b->size());
  } else if (const auto* view = std::get_if<SqlBytes>(&v)) {
    blob(view->data(), view->size());
  }
}

// UriPath escapes a file path for an SQLite URI.
std::string UriPath(const std::filesystem::path& file) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : file.string()) {
    // In a URI a '?' would start the parameters, a '#' the fragment and a '%' an escape. So "/a?b"
    // becomes "/a%3Fb", and each byte of a non-ASCII character is escaped by itself.
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

uint32_t OpenError(int rc, bool readOnly) {
  // The low byte is the primary result code; extended codes add detail above it. 526 & 0xFF = 14,
  // which is SQLITE_CANTOPEN.
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return err::kFileCorrupt;
    case SQLITE_FULL:
      return err::kDiskFull;
    case SQLITE_NOMEM:
      return err::kNotEnoughMemory;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return err::kAccessDenied;
    default:
      return readOnly ? err::kAccessDenied : err::kDatabaseFailure;
  }
}

// HeaderDamaged reads the database file's first 100 bytes: a file that is
// not an SQLite database, or one shorter than its header says (a truncated
// copy), is damaged. Without pending log frames the header on disk is the
// last committed one, so its page count is the file's least length.
bool HeaderDamaged(const std::filesystem::path& file, uint64_t fileSize, bool logPending) {
  if (fileSize == 0) return false;  // a new database
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // the open that follows reports why
  uint8_t h[100] = {};
  const ssize_t n = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  static const char kMagic[] = "SQLite format 3";
  if (n != static_cast<ssize_t>(sizeof h) || std::memcmp(h, kMagic, sizeof kMagic) != 0)
    return true;
  auto be32 = [&](int at) {
    return static_cast<uint32_t>(h[at]) << 24 | static_cast<uint32_t>(h[at + 1]) << 16 |
           static_cast<uint32_t>(h[at + 2]) << 8 | h[at + 3];
  };
  uint32_t pageSize = static_cast<uint32_t>(h[16]) << 8 | h[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return true;
  const uint32_t pages = be32(28);
  const bool sizeValid = pages != 0 && be32(24) == be32(92);
  return !logPending && sizeValid && fileSize < static_cast<uint64_t>(pages) * pageSize;
}

bool LogPending(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file.string() + "-wal", ec);
  return !ec && size > 0;
}

// ProcessStart is a process's start time in clock ticks since boot (0 when
// it is not running): with its id it names one process, whatever reuses the
// id later.
int64_t ProcessStart(int64_t pid) {
  // Read with plain calls: a process that ends meanwhile makes the read fail
  // (ESRCH), which only means that it is not running.
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  const std::string_view text(buf, static_cast<size_t>(n));
  const size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string_view::npos) return 0;
  // Fields from the state (3rd) on, separated by single spaces; the start
  // time is the 22nd.
  size_t pos = close + 2;
  for (int field = 3; field < 22; ++field) {
    pos = text.find(' ', pos);
    if (pos == std::string_view::npos) return 0;
    ++pos;
  }
  int64_t start = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    start = start * 10 + (text[pos] - '0');
  }
  return start;
}

int64_t SelfStart() {
  static const int64_t start = ProcessStart(::getpid());
  return start;
}

constexpr const char* kWritersTable =
    "CREATE TABLE IF NOT EXISTS storage_open_writers (pid INTEGER NOT NULL, started INTEGER NOT "
    "NULL, PRIMARY KEY (pid, started))";

}  // namespace

bool DataRootReadOnly(const std::filesystem::path& root) {
  // access also fails for a folder that does not exist, which therefore counts as read-only.
  return EnvFlag("FWCAPI_STORAGE_READONLY") || ::access(root.c_str(), W_OK) != 0;
}

std::filesystem::path DataRoot() {
  std::filesystem::path root = ComputeDataRoot();
  if (root.empty()) {
    SetLastError(err::kPathNotFound);
    return {};
  }
  std::error_code ec;
  // Only a folder created here gets mode 0700 below; an existing one keeps its permissions.
  if (!std::filesystem::is_directory(root, ec)) {
    std::filesystem::create_directories(root, ec);
    if (ec) {
      SetLastError(err::kAccessDenied);
      return {};
    }
    ::chmod(root.c_str(), 0700);
  }
  return root;
}

bool SqlRow::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t SqlRow::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
std::string SqlRow::Text(int col) const {
  // The text is fetched before its length, since the fetch may convert the value and the length
  // must be that of the converted form.
  const auto* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}
std::vector<uint8_t> SqlRow::Blob(int col) const {
  // SQLite returns null both for NULL and for an empty blob, so both give an empty vector; IsNull
  // tells them apart.
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + n);
}

// Hands out SQLite's own buffer without copying. It is valid only while the statement stays on
// this row, so a row callback must not keep the pointer.
size_t SqlRow::BlobView(int col, const uint8_t** data) const {
  *data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  return static_cast<size_t>(sqlite3_column_bytes(stmt_, col));
}

namespace {

// The settings the data root was last computed from, with its connection:
// while they stay the same (in every process but a test's, always), the
// root is not computed again.
struct LastRoot {
  std::string home, xdg, user;
  Database* db = nullptr;
};
LastRoot& Last() {
  static LastRoot last;
  return last;
}

LastRoot CurrentSettings() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
  };
  LastRoot now;
  now.home = env("FWCAPI_HOME");
  if (now.home.empty()) {
    now.xdg = env("XDG_DATA_HOME");
    if (now.xdg.empty()) now.user = env("HOME");
  }
  return now;
}

}  // namespace

Database* Database::ForDataRoot() {
  // Every registry and store call comes through here: the same settings as
  // last time give the same connection without any work (the variables are
  // compared where they stand, nothing is copied).
  {
    auto same = [](const char* name, const std::string& was) {
      const char* v = std::getenv(name);
      return v != nullptr ? was == v : was.empty();
    };
    std::lock_guard<std::mutex> lock(gMutex);
    const LastRoot& last = Last();
    if (last.db != nullptr && same("FWCAPI_HOME", last.home) &&
        (!last.home.empty() ||
         (same("XDG_DATA_HOME", last.xdg) && (!last.xdg.empty() || same("HOME", last.user))))) {
      return last.db;
    }
  }
  LastRoot settings = CurrentSettings();
  Database* db = OpenForDataRoot();
  if (db != nullptr) {
    std::lock_guard<std::mutex> lock(gMutex);
    settings.db = db;
    Last() = std::move(settings);
  }
  return db;
}

Database* Database::OpenForDataRoot() {
  // A root whose connection is open needs no look at the file system.
  std::filesystem::path computed = ComputeDataRoot();
  if (!computed.empty()) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto& cache = Cache();
    if (auto it = cache.find((computed / "platform.db").string()); it != cache.end()) {
      return it->second.get();
    }
  }
  std::filesystem::path root = DataRoot();
  if (root.empty()) return nullptr;
  return OpenAt(root, 0600);
}

std::filesystem::path SystemDataRoot() {
  if (const char* v = std::getenv("FWCAPI_SYSTEM_HOME"); v != nullptr && *v != '\0') return v;
  return "/var/lib/fenwick-atl";
}

Database* Database::ForSystemRoot() {
  const std::filesystem::path root = SystemDataRoot();
  std::error_code ec;
  // No system root: nothing was installed for the machine.
  if (!std::filesystem::is_directory(root, ec)) return nullptr;
  // Every user reads the machine's registration; only its owner writes it.
  return OpenAt(root, 0644);
}

Database* Database::OpenAt(const std::filesystem::path& root, unsigned fileMode) {
  std::filesystem::path file = root / "platform.db";
  std::lock_guard<std::mutex> lock(gMutex);
  auto& cache = Cache();
  if (auto it = cache.find(file.string()); it != cache.end()) return it->second.get();

  // A data root that cannot be written gives a read-only registry.
  const bool readOnly = DataRootReadOnly(root);
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    SetLastError(err::kFileCorrupt);
    return nullptr;
  }
  // An empty database file beside a protection key once held data: opening
  // it would silently start a new, empty store.
  if (exists && st.st_size == 0 && std::filesystem::exists(root / "protection.key")) {
    SetLastError(err::kFileCorrupt);
    return nullptr;
  }

  const bool logPending = LogPending(file);
  if (exists && HeaderDamaged(file, static_cast<uint64_t>(st.st_size), logPending)) {
    SetLastError(err::kFileCorrupt);
    return nullptr;
  }
  // Reading must not need the folder: where it cannot be written (a
  // read-only mount, a 0555 folder) nothing may be created beside the
  // database, so it is opened as immutable, unless a writer's log holds
  // changes that only its shared-memory index can show.
  auto openImmutable = [&](sqlite3** out, bool immutable) {
    std::string uri = "file:" + UriPath(file) + "?mode=ro";
    if (immutable) uri += "&immutable=1";
    return sqlite3_open_v2(uri.c_str(), out,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
  };
  sqlite3* raw = nullptr;
  int rc = SQLITE_OK;
  if (readOnly && !exists) {
    // Nothing was ever stored here: an empty database that refuses writes.
    rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  } else if (readOnly) {
    rc = openImmutable(&raw, !logPending);
  } else {
    rc = sqlite3_open_v2(file.c_str(), &raw,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                         nullptr);
  }
  if (rc != SQLITE_OK) {
    sqlite3_close(raw);
    SetLastError(OpenError(rc, readOnly));
    return nullptr;
  }
  auto conn = std::make_unique<Database>(Key(), raw, file, readOnly);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // The first read also makes the log's shared-memory index. Where that
  // cannot be written (a full disk) and the log holds nothing, the file
  // itself is complete: it is read as it is, and writes fail.
  bool unclean = false;
  uint32_t e = conn->WritersAtOpen(&unclean);
  if ((e == err::kDatabaseFailure || e == err::kDiskFull) && !readOnly && !LogPending(file)) {
    struct statvfs vfs {};
    const bool full = ::statvfs(root.c_str(), &vfs) == 0 && vfs.f_bavail == 0;
    conn.reset();
    raw = nullptr;
    rc = openImmutable(&raw, true);
    if (rc != SQLITE_OK) {
      sqlite3_close(raw);
      SetLastError(e);
      return nullptr;
    }
    conn = std::make_unique<Database>(Key(), raw, file, false);
    conn->RefuseWrites(full ? err::kDiskFull : e);
    e = conn->WritersAtOpen(&unclean);
  }
  if (e != 0) {
    SetLastError(e);
    return nullptr;
  }
  // A writer that ended without closing may have left damage that no read
  // meets for a long time (a truncated copy, a torn page): only then is
  // the whole file checked.
  if (unclean) {
    if (e = conn->Check(); e != 0) {
      SetLastError(e);
      return nullptr;
    }
  }
  if (!readOnly && conn->writeRefusal_ == 0) {
    ::chmod(file.c_str(), static_cast<mode_t>(fileMode));
    // Already in WAL mode (every database but a new one), these write nothing.
    sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;",
                 nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(raw, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  }
  Database* db = conn.get();
  cache.emplace(file.string(), std::move(conn));
  return db;
}

uint32_t Database::WritersAtOpen(bool* unclean) {
  *unclean = false;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  bool haveTable = false;
  uint32_t e =
      Query("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'storage_open_writers'",
            {}, [&](const SqlRow&) {
              haveTable = true;
              return false;
            });
  if (e != 0 || !haveTable) return e;
  return Query("SELECT pid, started FROM storage_open_writers", {}, [&](const SqlRow& r) {
    if (ProcessStart(r.Int(0)) != r.Int(1)) *unclean = true;
    return !*unclean;
  });
}

uint32_t Database::RegisterWriter() {
  if (writerRegistered_) return 0;
  if (uint32_t e = Exec(kWritersTable); e != 0) return e;
  std::vector<std::pair<int64_t, int64_t>> ended;
  uint32_t e = Query("SELECT pid, started FROM storage_open_writers", {}, [&](const SqlRow& r) {
    if (ProcessStart(r.Int(0)) != r.Int(1)) ended.emplace_back(r.Int(0), r.Int(1));
    return true;
  });
  if (e != 0) return e;
  for (const auto& [pid, started] : ended) {
    e = Exec("DELETE FROM storage_open_writers WHERE pid = ? AND started = ?", {pid, started});
    if (e != 0) return e;
  }
  e = Exec("INSERT OR REPLACE INTO storage_open_writers (pid, started) VALUES (?, ?)",
           {static_cast<int64_t>(::getpid()), SelfStart()});
  return e;
}

bool Database::TryWritable() {
  // Nothing of the old connection may be in use, and a disk that stays full
  // is not asked more than once a second.
  const auto now = std::chrono::steady_clock::now();
  if (depth_ != 0 || leases_ != 0 || now - lastReopen_ < std::chrono::seconds(1)) return false;
  lastReopen_ = now;
  sqlite3* fresh = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_exec(fresh, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(fresh);
    return false;
  }
  sqlite3_busy_timeout(fresh, kBusyTimeoutMs);
  sqlite3_exec(fresh, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
               nullptr);
  recent_ = {};
  stmts_.clear();
  sqlite3_close_v2(db_);
  db_ = fresh;
  writeRefusal_ = 0;
  return true;
}

uint32_t Database::Check() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::string verdict;
  uint32_t e = Query("PRAGMA quick_check(1)", {}, [&](const SqlRow& r) {
    verdict = r.Text(0);
    return false;
  });
  if (e != 0) return e;
  if (verdict != "ok") {
    damaged_ = true;
    SetLastError(err::kFileCorrupt);
    return err::kFileCorrupt;
  }
  return 0;
}

// A nonzero code makes changing statements inside a transaction fail as if SQLite had returned it;
// 0 ends that. A corruption code also marks the connection damaged, since it goes through
// MapError.
void Database::FailWritesForTesting(int sqliteCode) { gFailWrites.store(sqliteCode); }

void Database::CloseAllForTesting() {
  std::lock_guard<std::mutex> lock(gMutex);
  Last() = LastRoot();
  Cache().clear();
}

Database::Database(Key, sqlite3* db, std::filesystem::path path, bool readOnly)
    : db_(db), path_(std::move(path)), readOnly_(readOnly) {}

Database::~Database() {
  // A writer that closes says so: the next process need not check the file.
  if (writerRegistered_ && !damaged_ && depth_ == 0) {
    Exec("DELETE FROM storage_open_writers WHERE pid = ? AND started = ?",
         {static_cast<int64_t>(::getpid()), SelfStart()});
  }
  recent_ = {};
  stmts_.clear();
  sqlite3_close_v2(db_);
}

uint32_t Database::MapError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return 0;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return err::kAccessDenied;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return err::kBusy;
    case SQLITE_NOMEM:
      return err::kNotEnoughMemory;
    case SQLITE_FULL:
      return err::kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      // Once damage is seen, nothing more is written into this database.
      damaged_ = true;
      return err::kFileCorrupt;
    case SQLITE_CONSTRAINT:
      return err::kAlreadyExists;
    case SQLITE_IOERR:
      return err::kDatabaseFailure;
    case SQLITE_ERROR:
      // A missing table in a database that was never written is "nothing there".
      return readOnly_ || writeRefusal_ != 0 ? err::kFileNotFound : err::kBadDatabase;
    default:
      return err::kBadDatabase;
  }
}

// One prepared statement of the connection's cache. `busy` while a caller
// steps it, so that a nested use of the same text gets a statement of its own.
struct Database::CachedStmt {
  sqlite3_stmt* stmt = nullptr;
  std::string_view text;  // the cache's key
  bool busy = false;
  ~CachedStmt() { sqlite3_finalize(stmt); }
};

// Lease is one use of a statement: bound on Acquire, reset (which also ends
// its read of the database) and unbound when it goes.
class Database::Lease {
 public:
  Lease() = default;
  ~Lease() {
    if (count_ != nullptr) --*count_;
    if (slot_ != nullptr) {
      sqlite3_reset(slot_->stmt);
      sqlite3_clear_bindings(slot_->stmt);
      slot_->busy = false;
    }
    sqlite3_finalize(own_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  sqlite3_stmt* get() const { return slot_ != nullptr ? slot_->stmt : own_; }

 private:
  friend class Database;
  CachedStmt* slot_ = nullptr;
  sqlite3_stmt* own_ = nullptr;
  int* count_ = nullptr;
};

uint32_t Database::Acquire(std::string_view sql, const SqlValue* args, size_t count, Lease* out) {
  ++counters_.statements;
  ++leases_;
  out->count_ = &leases_;
  constexpr size_t kMaxCached = 128;
  // The top five bits of a Fibonacci hash of the text's address pick one of
  // the 32 slots.
  static_assert(std::tuple_size_v<decltype(recent_)> == size_t{1} << (64 - 59));
  Recent& recent = recent_[(reinterpret_cast<uintptr_t>(sql.data()) * 0x9E3779B97F4A7C15ull) >> 59];
  CachedStmt* found = nullptr;
  if (recent.data == sql.data() && recent.slot->text == sql) {
    found = recent.slot;
  } else if (auto it = stmts_.find(sql); it != stmts_.end()) {
    found = it->second.get();
    recent = {sql.data(), found};
  }
  if (found != nullptr && !found->busy) {
    out->slot_ = found;
  } else {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      uint32_t e = MapError(rc);
      SetLastError(e);
      return e;
    }
    if (found == nullptr && stmts_.size() < kMaxCached) {
      auto slot = std::make_unique<CachedStmt>();
      slot->stmt = raw;
      out->slot_ = slot.get();
      const auto placed = stmts_.emplace(std::string(sql), std::move(slot)).first;
      placed->second->text = placed->first;
      recent = {sql.data(), placed->second.get()};
    } else {
      out->own_ = raw;
    }
  }
  if (out->slot_ != nullptr) out->slot_->busy = true;
  for (size_t i = 0; i < count; ++i) Bind(out->get(), static_cast<int>(i + 1), args[i]);
  return 0;
}

uint32_t Database::EnsureSchema(std::string_view component, const std::vector<std::string>& steps) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (readOnly_) return 0;
  if (damaged_) {
    SetLastError(err::kFileCorrupt);
    return err::kFileCorrupt;
  }
  if (auto it = schemaSeen_.find(component);
      it != schemaSeen_.end() && it->second >= steps.size()) {
    return 0;
  }
  auto readVersion = [&](int64_t* have) {
    *have = 0;
    return Query("SELECT version FROM schema_version WHERE component = ?", {std::string(component)},
                 [&](const SqlRow& r) {
                   *have = r.Int(0);
                   return false;
                 });
  };
  auto version = [&](int64_t* have) {
    uint32_t e = readVersion(have);
    if (e == 0) return e;
    // A database that was never written has no table of versions yet;
    // another process may have made it since the read failed.
    bool table = false;
    uint32_t t =
        Query("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'schema_version'",
              {}, [&](const SqlRow& r) {
                table = r.Int(0) != 0;
                return false;
              });
    if (t != 0) return e;
    if (table) return readVersion(have);
    SetLastError(0);
    return 0u;
  };
  // Up to date already (the usual case): reading says so, without taking
  // the write lock.
  int64_t have = 0;
  if (uint32_t e = version(&have); e != 0) return e;
  // Inside a caller's transaction what is read or done may still be rolled
  // back, so only what is committed is remembered.
  const bool committed = depth_ == 0;
  if (static_cast<size_t>(have) >= steps.size()) {
    if (committed) schemaSeen_[std::string(component)] = steps.size();
    return 0;
  }
  uint32_t result = Write([&]() -> uint32_t {
    uint32_t e = Exec(
        "CREATE TABLE IF NOT EXISTS schema_version (component TEXT PRIMARY KEY, version INTEGER "
        "NOT NULL)");
    if (e != 0) return e;
    // Another process may have upgraded it meanwhile.
    e = version(&have);
    if (e != 0) return e;
    for (size_t v = static_cast<size_t>(have); v < steps.size(); ++v) {
      ++counters_.statements;
      char* msg = nullptr;
      int rc = sqlite3_exec(db_, steps[v].c_str(), nullptr, nullptr, &msg);
      sqlite3_free(msg);
      if (rc != SQLITE_OK) {
        uint32_t m = MapError(rc);
        SetLastError(m);
        return m;
      }
    }
    if (static_cast<size_t>(have) >= steps.size()) return 0;
    return Exec("INSERT OR REPLACE INTO schema_version (component, version) VALUES (?, ?)",
                {std::string(component), static_cast<int64_t>(steps.size())});
  });
  if (result == 0 && committed) schemaSeen_[std::string(component)] = steps.size();
  return result;
}

uint32_t Database::Run(Lease& stmt, const RowCallback* onRow) {
  if (onRow == nullptr) {
    if (damaged_ && sqlite3_stmt_readonly(stmt.get()) == 0) {
      SetLastError(err::kFileCorrupt);
      return err::kFileCorrupt;
    }
    if (writeRefusal_ != 0 && sqlite3_stmt_readonly(stmt.get()) == 0) {
      SetLastError(writeRefusal_);
      return writeRefusal_;
    }
    if (int f = gFailWrites.load();
        f != 0 && depth_ > 0 && sqlite3_stmt_readonly(stmt.get()) == 0) {
      uint32_t e = MapError(f);
      SetLastError(e);
      return e;
    }
  }
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (onRow != nullptr && !(*onRow)(SqlRow(stmt.get()))) return 0;
  }
  uint32_t e = MapError(rc);
  if (e != 0) SetLastError(e);
  return e;
}

uint32_t Database::Exec(std::string_view sql, std::initializer_list<SqlValue> args) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Declared after the lock, so the statement is reset before the mutex is released.
  Lease stmt;
  if (uint32_t e = Acquire(sql, args.begin(), args.size(), &stmt); e != 0) return e;
  return Run(stmt, nullptr);
}

uint32_t Database::ExecArgs(std::string_view sql, const std::vector<SqlValue>& args) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  Lease stmt;
  if (uint32_t e = Acquire(sql, args.data(), args.size(), &stmt); e != 0) return e;
  return Run(stmt, nullptr);
}

uint32_t Database::Query(std::string_view sql, std::initializer_list<SqlValue> args,
                         RowCallback onRow) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  Lease stmt;
  if (uint32_t e = Acquire(sql, args.begin(), args.size(), &stmt); e != 0) return e;
  return Run(stmt, &onRow);
}

uint32_t Database::QueryScan(std::string_view sql, std::initializer_list<SqlValue> args,
                             RowCallback onRow) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // The cache size is a setting of the connection: the one in force comes
  // back after the scan (shrinking the cache drops the pages beyond it).
  int64_t saved = 0;
  bool have = false;
  Query("PRAGMA cache_size", {}, [&](const SqlRow& r) {
    saved = r.Int(0);
    have = true;
    return false;
  });
  if (have) sqlite3_exec(db_, "PRAGMA cache_size = -32", nullptr, nullptr, nullptr);
  const uint32_t e = Query(sql, args, onRow);
  if (have) {
    const std::string restore = "PRAGMA cache_size = " + std::to_string(saved);
    sqlite3_exec(db_, restore.c_str(), nullptr, nullptr, nullptr);
  }
  return e;
}

uint32_t Database::QueryArgs(std::string_view sql, const std::vector<SqlValue>& args,
                             RowCallback onRow) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  Lease stmt;
  if (uint32_t e = Acquire(sql, args.data(), args.size(), &stmt); e != 0) return e;
  return Run(stmt, &onRow);
}

uint32_t Database::ExecWrite(std::string_view sql, std::initializer_list<SqlValue> args,
                             int* changes) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (changes != nullptr) *changes = 0;
  auto run = [&]() -> uint32_t {
    const uint32_t e = Exec(sql, args);
    if (e == 0 && changes != nullptr) *changes = sqlite3_changes(db_);
    return e;
  };
  // The first write of a connection, and one inside a transaction, go
  // through Write (which records this process as a writer).
  if (depth_ > 0 || !writerRegistered_ || writeRefusal_ != 0) return Write(run);
  if (readOnly_ || damaged_) {
    const uint32_t e = readOnly_ ? err::kAccessDenied : err::kFileCorrupt;
    SetLastError(e);
    return e;
  }
  if (int f = gFailWrites.load(); f != 0) {
    uint32_t e = MapError(f);
    SetLastError(e);
    return e;
  }
  ++counters_.writeTransactions;
  return run();
}

// Speaks of the whole connection and takes no lock; read it inside the Write body that did the
// insert, where other threads are kept out.
int64_t Database::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int Database::Changes() const { return sqlite3_changes(db_); }

uint32_t Database::Write(Callback<uint32_t()> body) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (readOnly_) {
    SetLastError(err::kAccessDenied);
    return err::kAccessDenied;
  }
  if (damaged_) {
    SetLastError(err::kFileCorrupt);
    return err::kFileCorrupt;
  }
  if (writeRefusal_ != 0 && !TryWritable()) {
    SetLastError(writeRefusal_);
    return writeRefusal_;
  }
  const bool outer = depth_ == 0;
  if (outer) ++counters_.writeTransactions;
  uint32_t e = Exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT fw_nested");
  if (e != 0) return e;
  ++depth_;
  uint32_t result = outer ? RegisterWriter() : 0;
  if (result == 0) result = body();
  --depth_;
  if (result == 0) {
    e = Exec(outer ? "COMMIT" : "RELEASE fw_nested");
    if (e == 0) {
      if (outer) writerRegistered_ = true;
      return 0;
    }
    result = e;
  }
  if (outer) {
    Exec("ROLLBACK");
  } else {
    Exec("ROLLBACK TO fw_nested");
    Exec("RELEASE fw_nested");
  }
  SetLastError(result);
  return result;
}

uint32_t InOneWrite(const std::function<uint32_t()>& body) {
  Database* db = Database::ForDataRoot();
  // Without a writable database the body still runs, and reports its own failures.
  if (db == nullptr || db->read_only() || db->damaged()) return body();
  bool ran = false;
  uint32_t result = 0;
  // What the body did is committed whatever it answers: it cleans up after
  // its own failures, and a rollback would undo tables that connections
  // already believe exist.
  uint32_t e = db->Write([&]() -> uint32_t {
    ran = true;
    result = body();
    return 0;
  });
  // The transaction could not begin, for example because the database stayed locked, so the body
  // runs outside one. The flag keeps it from running twice.
  if (!ran) return body();
  // The body's own failure takes precedence over one from the commit.
  return result != 0 ? result : e;
}

}  // namespace fw::plat
