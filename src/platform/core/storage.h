// Persistent platform state: one SQLite database per data root.
//
// Every user's registry, certificate stores and key containers live in
// "<data root>/platform.db". The database runs in WAL mode with a busy
// timeout, and every write runs in an immediate transaction, so several
// processes sharing a data root lose nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/persistence.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fw::plat {

// DataRoot is the folder that holds this user's platform state:
// $FWCAPI_HOME, else $XDG_DATA_HOME/fenwick-atl, else
// ~/.local/share/fenwick-atl. It is created (mode 0700) when missing; on
// failure the result is empty and the last error is set.
std::filesystem::path DataRoot();

// SystemDataRoot is the machine's data root, which every user reads and
// only its owner (root) writes: $FWCAPI_SYSTEM_HOME, else
// /var/lib/fenwick-atl. It is never created here: the package makes it.
std::filesystem::path SystemDataRoot();

// DataRootReadOnly is true when the platform state under `root` may only be
// read: the FWCAPI_STORAGE_READONLY switch (which also holds for root, whom
// file modes do not stop) or a folder that cannot be written.
bool DataRootReadOnly(const std::filesystem::path& root);

// SqlBytes is a blob bound without a copy: the bytes must outlive the call
// that binds them.
using SqlBytes = std::span<const uint8_t>;
using SqlValue = std::variant<std::nullptr_t, int64_t, std::string, std::vector<uint8_t>, SqlBytes>;

// SqlRow is one result row of a query, valid during the row callback only.
class SqlRow {
 public:
  explicit SqlRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  std::string Text(int col) const;
  std::vector<uint8_t> Blob(int col) const;
  // BlobView points at a blob column's bytes (valid until the next row) and
  // returns its size.
  size_t BlobView(int col, const uint8_t** data) const;

 private:
  sqlite3_stmt* stmt_;
};

// Callback refers to a caller's callable for the length of one call (a
// query's row callback, a transaction's body) without copying it: a
// statement or a transaction costs no allocation for its callback. It is
// made from the lambda the caller passes (implicitly, as std::function
// would be) and must not outlive it.
template <typename Sig>
class Callback;
template <typename R, typename... Args>
class Callback<R(Args...)> {
 public:
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, Callback> &&
                                        std::is_invocable_r_v<R, F&, Args...>>>
  Callback(F&& f) noexcept
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};
using RowCallback = Callback<bool(const SqlRow&)>;

// Database is the connection to one data root's database. Calls return a
// Win32 error code (0 on success): 5 when the database refuses to write
// (read-only data root), 112 when the disk is full, 1392 when the file is
// damaged, 4313 on an input/output failure, 1009 when it is otherwise
// unusable, 170 when another process held it too long. Every failing call
// also sets the last error. A database in which damage was seen takes no
// further writes (1392).
class Database {
 public:
  // ForDataRoot returns the process's connection for the current data root,
  // opening it on first use (connections are cached per data root path).
  // A data root that cannot be written is opened for reading only, without
  // creating anything in it. Opening writes nothing and reads only the
  // file's header and the list of open writers: a file that is not a
  // database or is shorter than its header says is refused at once, other
  // damage when a read meets it (SQLite checks every page it reads). The
  // whole-file quick check runs only when a writer that had the database
  // open ended without closing it. Where the log index cannot be made (a
  // full disk) a database without pending changes is still read, and every
  // write fails with the disk's code. Null when the database cannot be
  // opened or is damaged; the last error says why (1392 for a damaged or
  // foreign file, 5 when it may not be read).
  static Database* ForDataRoot();
  // ForSystemRoot is the connection to the machine's data root (see
  // SystemDataRoot), which holds what is registered for every user (the
  // control's registration, the machine allow-list): opened for writing
  // where this process may write it (its owner, root), for reading
  // otherwise. Null, with no error, when the machine has no such root.
  static Database* ForSystemRoot();
  // CloseAllForTesting drops the cached connections.
  static void CloseAllForTesting();
  // FailWritesForTesting makes every statement that would change a database
  // fail as SQLite fails it with `sqliteCode` (SQLITE_FULL for a full disk);
  // 0 ends it.
  static void FailWritesForTesting(int sqliteCode);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // EnsureSchema creates or upgrades the tables of one component. `steps[i]`
  // brings the component from version i to i + 1; applied steps are recorded
  // so each runs once per database. A connection checks each component once:
  // later calls cost nothing, and a database that is already up to date is
  // only read (no write transaction).
  uint32_t EnsureSchema(std::string_view component, const std::vector<std::string>& steps);

  // Exec and Query keep each statement prepared for the life of the
  // connection (keyed by its text), so a repeated call only binds and steps.
  uint32_t Exec(std::string_view sql, std::initializer_list<SqlValue> args = {});
  // Query calls `onRow` for each result row until it returns false. The
  // callback may run other statements, the same one included.
  uint32_t Query(std::string_view sql, std::initializer_list<SqlValue> args, RowCallback onRow);
  // QueryScan is Query for a statement that reads many pages once (every
  // row of a store): its pages pass through a small page cache, so that
  // the connection does not keep megabytes of pages no later read finds
  // (a scan longer than the cache evicts its own pages before any reuse).
  uint32_t QueryScan(std::string_view sql, std::initializer_list<SqlValue> args, RowCallback onRow);
  // QueryArgs and ExecArgs take their arguments as a vector, for statements
  // whose number of arguments varies.
  uint32_t QueryArgs(std::string_view sql, const std::vector<SqlValue>& args, RowCallback onRow);
  uint32_t ExecArgs(std::string_view sql, const std::vector<SqlValue>& args);
  // ExecWrite runs one statement that changes the database as a transaction
  // of its own (SQLite's autocommit; inside a Write, part of it), with the
  // refusals of Write: 5 read-only, 1392 damaged, the disk's code where the
  // database takes no writes. `changes`, when given, receives the rows the
  // statement changed, read before another thread can run a statement.
  uint32_t ExecWrite(std::string_view sql, std::initializer_list<SqlValue> args,
                     int* changes = nullptr);
  int64_t LastInsertId() const;
  int Changes() const;

  // Write runs `body` inside one immediate transaction (a savepoint when
  // nested): committed when it returns 0, rolled back otherwise. Returns the
  // body's code or the transaction's own failure.
  uint32_t Write(Callback<uint32_t()> body);

  // Counters of this connection, for tests and benchmarks: statements run
  // (each Exec and Query is one, cached or not, as is each schema step) and
  // outermost write transactions begun.
  struct Counters {
    uint64_t statements = 0;
    uint64_t writeTransactions = 0;
  };
  const Counters& counters() const { return counters_; }

  // Check runs SQLite's quick integrity check over the whole file: 0, or
  // 1392 (and the database takes no more writes) when it finds damage.
  uint32_t Check();

  bool read_only() const { return readOnly_; }
  bool damaged() const { return damaged_; }
  const std::filesystem::path& path() const { return path_; }

  // Only ForDataRoot can make the passkey, so connections come from the cache.
  class Key {
    friend class Database;
    Key() = default;
  };
  Database(Key, sqlite3* db, std::filesystem::path path, bool readOnly);
  void RefuseWrites(uint32_t code) { writeRefusal_ = code; }

 private:
  struct CachedStmt;
  class Lease;
  static Database* OpenForDataRoot();
  // OpenAt opens (or finds in the cache) the database of the folder `root`;
  // a database this process writes gets the mode `fileMode`.
  static Database* OpenAt(const std::filesystem::path& root, unsigned fileMode);
  uint32_t Acquire(std::string_view sql, const SqlValue* args, size_t count, Lease* out);
  uint32_t Run(Lease& stmt, const RowCallback* onRow);
  uint32_t MapError(int rc);
  // WritersAtOpen reads the writers that had the database open when this
  // connection came; `*unclean` when one of them has ended without closing.
  uint32_t WritersAtOpen(bool* unclean);
  // RegisterWriter records this process as an open writer, inside the first
  // write transaction (and forgets writers that ended without closing).
  uint32_t RegisterWriter();
  // TryWritable replaces a connection that refuses writes with a full one
  // once the log index can be made again (space was freed).
  bool TryWritable();

  sqlite3* db_;
  // Looked up by the statement's text as given (no copy of it per call).
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<CachedStmt>, TextHash, std::equal_to<>> stmts_;
  // The statements last found, by where their text lay (callers pass
  // literals): found again without hashing the text. The text is compared
  // all the same, since a caller's buffer may hold another one later.
  struct Recent {
    const char* data = nullptr;
    CachedStmt* slot = nullptr;
  };
  std::array<Recent, 32> recent_{};
  std::filesystem::path path_;
  bool readOnly_;
  bool damaged_ = false;
  // Set when the database can be read but not written (the log index
  // could not be made: a full disk): every write fails with this code.
  uint32_t writeRefusal_ = 0;
  bool writerRegistered_ = false;
  int leases_ = 0;  // statements in use
  std::chrono::steady_clock::time_point lastReopen_{};
  int depth_ = 0;
  Counters counters_;
  // Engines on several threads share one connection: each call (a whole
  // transaction for Write, a query with its callbacks) has it to itself, so
  // cached statements and transactions never interleave.
  std::recursive_mutex mu_;
  // The components whose schema this connection has seen up to date, with
  // the number of steps it saw.
  std::map<std::string, size_t, std::less<>> schemaSeen_;
};

}  // namespace fw::plat
