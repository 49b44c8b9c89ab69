// The media library as a SQLite database file. The schema is fixed, because people and other
// programs fill the file with their own tools:
//   PRAGMA application_id = 0x534F4E49 ("SONI"); PRAGMA user_version = 1;
//   media(id INTEGER PRIMARY KEY, SourceURL TEXT NOT NULL, UserRating TEXT,
//         UserEffectiveRating TEXT, "WM/Genre" TEXT), index media_source on SourceURL.

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "medialib/home_folders.h"
#include "medialib/local_path.h"
#include "medialib/media_library.h"

namespace medialib {
namespace {

constexpr int kApplicationId = 0x534F4E49;
constexpr int kSchemaVersion = 1;
// A library written by another program at the same moment is waited on this long, once in a
// run; once a lock has outlasted that wait, a lock is waited on for kShortWait at most.
constexpr std::chrono::milliseconds kBusyTimeout{3000};
constexpr std::chrono::milliseconds kShortWait{100};
// A library left out because it stayed locked is tried again at most this often (one attempt,
// no wait).
constexpr std::chrono::milliseconds kRetryEvery{1000};
// Within a lookup session, entries read ahead answer for this long after they were read.
constexpr std::chrono::milliseconds kAnswerLife{50};
// One read-ahead reads the entries of at most this many paths of the plan, and stops early once
// it has held its read transaction this long.
constexpr std::size_t kReadAheadPaths = 256;
constexpr std::chrono::microseconds kReadAheadTime{2000};

constexpr const char* kSchema =
    "PRAGMA application_id = 1397706313;"
    "PRAGMA user_version = 1;"
    "CREATE TABLE media ("
    "  id                  INTEGER PRIMARY KEY,"
    "  SourceURL           TEXT NOT NULL,"
    "  UserRating          TEXT,"
    "  UserEffectiveRating TEXT,"
    "  \"WM/Genre\"          TEXT"
    ");"
    "CREATE INDEX media_source ON media(SourceURL);";

// The path as typed and its lexically normalised absolute form: an entry stored under either is
// found (and under another spelling of the same normal form, see kAliases). Entries are taken in
// id order.
constexpr const char* kLookup =
    "SELECT SourceURL, coalesce(UserRating, '0'), coalesce(UserEffectiveRating, '0'),"
    " coalesce(\"WM/Genre\", '') FROM media WHERE SourceURL IN (?1, ?2) ORDER BY id";
// The same for a path that is its own normal form (the common case): one value, whose index
// entries already come in id order, so SQLite needs no temporary sort table.
constexpr const char* kLookupNormal =
    "SELECT SourceURL, coalesce(UserRating, '0'), coalesce(UserEffectiveRating, '0'),"
    " coalesce(\"WM/Genre\", '') FROM media WHERE SourceURL = ?1 ORDER BY id";

// Entries stored under an absolute path that is not in its normal form ("/a//b.mp3",
// "/a/./b.mp3"): the lookups of the normal form must find them too. People rarely write such
// paths, so they are listed once (and again when another program has changed the library) rather
// than normalised on every lookup. The absolute paths are read from the index alone, in order
// (a range of it: every text that begins with "/"), and tested by the caller: that costs less
// than a test in SQL, whose functions are called for every entry.
constexpr const char* kAbsolutePaths =
    "SELECT SourceURL FROM media WHERE SourceURL >= '/' AND SourceURL < '0' ORDER BY SourceURL";

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

struct Row {
  std::string sourceUrl, userRating, userEffectiveRating, genre;
};

// The library stayed locked by another program for longer than the wait.
class ELocked : public ELibraryError {
 public:
  using ELibraryError::ELibraryError;
};

std::string columnText(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
              : std::string();
}

class Connection {
 public:
  explicit Connection(const std::string& file) : m_file(file) {
    if (file.empty()) fail("no file name");
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) fail("its folder cannot be created (" + ec.message() + ")");
    }
    // "./" keeps a relative name from being read as a URI or a special name like ":memory:".
    const std::string name = file.front() == '/' ? file : "./" + file;
    open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!readable()) {
      // A library in WAL mode needs its -shm and -wal files beside it, which a read-only folder
      // does not let us make. Read only it opens when they are already there; otherwise it is
      // opened as immutable, which is sound here: no program can commit to it either without
      // making its -wal file in that folder.
      open(name, SQLITE_OPEN_READONLY);
      if (!readable()) open(uriFor(name) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
    // A library locked now is set up at its first lookup, which waits for it as any lookup does
    // (opening it waits for nothing).
    try {
      setUp();
    } catch (const ELocked&) {
    }
    m_locked = false;
    m_opening = false;
  }

  using Rows = std::shared_ptr<const std::vector<Row>>;

  // Outside a session every lookup reads the library as it is at that moment. While another
  // program keeps it locked (after one wait), lookups find nothing in it and are counted.
  Rows lookup(const std::string& path) {
    try {
      if (!available()) return lockedOut(path);
      Rows rows;
      if (m_sessions > 0) {
        rows = sessionLookup(path);
      } else {
        learnAliases();
        rows = query(path);
      }
      m_locked = false;
      return rows;
    } catch (const ELocked&) {
      return lockedOut(path);
    }
  }

  // The files looked up without the library since the run began (see lookup).
  long long lookupsLockedOut() const { return m_lockedOut; }

  Rows query(const std::string& path) {
    std::string normal;
    const bool isNormal = IsNormalAbsolute(path) || (normal = NormalPath(path)) == path;
    if (!m_aliases.empty()) {
      const auto it = m_aliases.find(isNormal ? path : normal);
      if (it != m_aliases.end()) return aliasQuery(path, isNormal ? path : normal, it->second);
    }
    sqlite3_stmt* s = isNormal ? m_lookupNormal.get() : m_lookup.get();
    // Resetting releases the read lock and the bound texts on every way out.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{s};
    if (sqlite3_bind_text(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        (!isNormal && sqlite3_bind_text(s, 2, normal.data(), static_cast<int>(normal.size()),
                                        SQLITE_STATIC) != SQLITE_OK)) {
      fail(sqlite3_errmsg(m_db.get()));
    }
    return rowsOf(s);
  }

  // The rows of a bound lookup statement, in id order. The many paths the library does not hold
  // share one empty answer.
  Rows rowsOf(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return m_noRows;
    auto rows = std::make_shared<std::vector<Row>>();
    rows->reserve(1);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
      rows->push_back({columnText(s, 0), columnText(s, 1), columnText(s, 2), columnText(s, 3)});
    }
    if (rc != SQLITE_DONE) failOn(rc);
    return rows;
  }

  // A lookup whose normal form is also stored under other spellings: every one of them is asked
  // for at once, so that the entries still come in id order.
  Rows aliasQuery(const std::string& path, const std::string& normal,
                  const std::vector<std::string>& aliases) {
    std::vector<const std::string*> values{&path};
    if (normal != path) values.push_back(&normal);
    for (const std::string& alias : aliases) values.push_back(&alias);
    std::string sql =
        "SELECT SourceURL, coalesce(UserRating, '0'), coalesce(UserEffectiveRating, '0'),"
        " coalesce(\"WM/Genre\", '') FROM media WHERE SourceURL IN (?";
    for (std::size_t i = 1; i < values.size(); ++i) sql += ", ?";
    sql += ") ORDER BY id";
    const Statement s = prepare(sql.c_str());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (sqlite3_bind_text(s.get(), static_cast<int>(i + 1), values[i]->data(),
                            static_cast<int>(values[i]->size()), SQLITE_STATIC) != SQLITE_OK) {
        fail(sqlite3_errmsg(m_db.get()));
      }
    }
    return rowsOf(s.get());
  }

  // Lists the entries stored under a path that is not in normal form, when the library is new to
  // this connection or another program has written it since they were last listed.
  void learnAliases() {
    const long long version = dataVersion();
    if (m_aliasesKnown && version == m_aliasVersion) return;
    m_aliases.clear();
    const Statement s = prepare(kAbsolutePaths);
    std::string last;  // the index gives a path stored twice twice in a row
    int step;
    while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      if (text == nullptr) continue;
      const std::string_view stored(text,
                                    static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
      if (IsNormalAbsolute(stored) || stored == last) continue;
      last = stored;
      m_aliases[NormalPath(last)].push_back(last);
    }
    if (step != SQLITE_DONE) failOn(step);
    m_aliasesKnown = true;
    m_aliasVersion = version;
  }

  // Entries whose user or effective rating is one to five stars; counted again only when another
  // program has written the library since.
  long long ratedEntries() {
    if (!available()) throw ELocked("Media library " + m_file + ": locked by another program");
    const long long version = dataVersion();
    if (m_ratedKnown && version == m_ratedVersion) return m_rated;
    // The scale's values as people write them; SQLite counts without a row crossing over to us.
    m_rated = single(
        "SELECT count(*) FROM media WHERE trim(UserRating) IN ('1', '25', '50', '75', '99')"
        " OR trim(UserEffectiveRating) IN ('1', '25', '50', '75', '99')");
    m_ratedVersion = version;
    m_ratedKnown = true;
    return m_rated;
  }

  // SQLite's count of the library's changes by other connections (read before what it guards, so
  // that a change in between makes the next reading count again).
  long long dataVersion() {
    const int rc = sqlite3_step(m_dataVersion.get());
    const long long version = rc == SQLITE_ROW ? sqlite3_column_int64(m_dataVersion.get(), 0) : -1;
    sqlite3_reset(m_dataVersion.get());
    if (rc != SQLITE_ROW) failOn(rc);
    return version;
  }


  void beginSession(const LookupPlan& plan) {
    if (m_sessions++ > 0) return;
    // A run of its own: one long wait, and its own count of files looked up without the library.
    m_longWaitSpent = false;
    m_locked = false;
    m_lockedOut = 0;
    m_lastLockedOut.clear();
    m_plan = plan.paths;
    m_planPos = 0;
    m_keepWaiting = plan.keepWaiting;
    m_ahead.clear();
  }
  void endSession() {
    if (m_sessions > 0 && --m_sessions == 0) {
      m_plan = nullptr;
      m_keepWaiting = nullptr;
      m_ahead.clear();
    }
  }

 private:
  // Checks the library's identity and prepares the lookups (done once; again after a lock held
  // from the start).
  void setUp() {
    if (pragma("application_id") == 0 && isEmpty()) createSchema();
    if (pragma("application_id") != kApplicationId || pragma("user_version") != kSchemaVersion) {
      fail("it is not a Sonilist media library");
    }
    // From here on the person's library is only read.
    exec("PRAGMA query_only = 1");
    m_lookup = prepare(kLookup);
    m_lookupNormal = prepare(kLookupNormal);
    m_dataVersion = prepare("PRAGMA data_version");
    m_begin = prepare("BEGIN");
    m_commit = prepare("COMMIT");
    m_ready = true;
  }

  // False while the library is left out for a lock: it is tried again (and set up, when a lock
  // held it from the start) at most once a second.
  bool available() {
    if (m_locked && std::chrono::steady_clock::now() - m_lastTry < kRetryEvery) return false;
    if (!m_ready) {
      try {
        setUp();
      } catch (const ELocked&) {
        return false;
      }
    }
    return true;
  }

  Rows lockedOut(const std::string& path) {
    // The record asks twice about one file (genre, then ratings): counted once.
    if (path != m_lastLockedOut) {
      ++m_lockedOut;
      m_lastLockedOut = path;
    }
    return m_noRows;
  }

  // Inside a session: answered from the entries read ahead, while they are fresh; otherwise the
  // entries of the path and of the plan's next paths are read ahead anew. Between two read-aheads
  // no read transaction is open.
  Rows sessionLookup(const std::string& path) {
    if (!m_ahead.empty() && std::chrono::steady_clock::now() - m_aheadAt < kAnswerLife) {
      if (!m_aheadPlanned) {
        if (m_aheadPath == path) return m_ahead.front();
      }
      // The lookups follow the plan: the path is the one last asked for or one of the next.
      const std::size_t end = std::min(m_aheadFrom + m_ahead.size(), m_planPos + 3);
      for (std::size_t i = m_planPos; m_aheadPlanned && i < end; ++i) {
        if ((*m_plan)[i] == path) {
          m_planPos = i;
          return m_ahead[i - m_aheadFrom];
        }
      }
    }
    return readAhead(path);
  }

  // m_ahead[0] answers for path; for a path of the plan, m_ahead[i] answers for the plan's path
  // at m_aheadFrom + i.
  Rows readAhead(const std::string& path) {
    m_ahead.clear();
    const std::size_t from = planPosition(path);
    m_aheadPlanned = from != kNotPlanned;
    // Prepared once: a run begins and ends a few hundred of these.
    const int begun = sqlite3_step(m_begin.get());
    sqlite3_reset(m_begin.get());
    if (begun != SQLITE_DONE) failOn(begun);
    struct Commit {
      sqlite3* db;
      sqlite3_stmt* commit;
      ~Commit() {
        const int rc = sqlite3_step(commit);
        sqlite3_reset(commit);
        if (rc != SQLITE_DONE) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    } commit{m_db.get(), m_commit.get()};
    learnAliases();
    m_aheadAt = std::chrono::steady_clock::now();
    Rows rows = query(path);
    m_ahead.push_back(rows);
    if (!m_aheadPlanned) {
      m_aheadPath = path;
      return rows;
    }
    m_aheadFrom = from;
    const std::size_t end = std::min(m_plan->size(), from + kReadAheadPaths);
    try {
      for (std::size_t i = from + 1;
           i < end && std::chrono::steady_clock::now() - m_aheadAt < kReadAheadTime; ++i) {
        m_ahead.push_back(query((*m_plan)[i]));
      }
    } catch (const ELibraryError&) {
      // The path that failed is read again, and fails for itself, when it is asked for.
    }
    return rows;
  }

  // Where path is in the plan: the lookups follow it, so the search starts where the last one
  // ended (and goes round to the plan's start). kNotPlanned for a path the plan does not hold.
  static constexpr std::size_t kNotPlanned = static_cast<std::size_t>(-1);
  std::size_t planPosition(const std::string& path) {
    if (m_plan == nullptr) return kNotPlanned;
    const std::size_t size = m_plan->size();
    for (std::size_t n = 0; n < size; ++n) {
      const std::size_t i = (m_planPos + n) % size;
      if ((*m_plan)[i] == path) return m_planPos = i;
    }
    return kNotPlanned;
  }

  // SQLite's busy handler: count is 0 on the first call of each wait for a lock. Waits up to
  // kBusyTimeout, asking the session's plan between short sleeps whether to go on waiting.
  static int onBusy(void* self, int count) {
    return static_cast<Connection*>(self)->waitForWriter(count) ? 1 : 0;
  }
  bool waitForWriter(int count) {
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
      m_waitStart = now;
      m_waitCut = false;
    }
    // Left out for a lock: each attempt is one, without a wait.
    if (m_locked || m_opening) return false;
    if (now - m_waitStart >= (m_longWaitSpent ? kShortWait : kBusyTimeout)) {
      m_longWaitSpent = true;
      return false;
    }
    if (m_keepWaiting) {
      // Nothing may be thrown through SQLite's own frames.
      bool goOn = false;
      try {
        goOn = m_keepWaiting();
      } catch (...) {
      }
      if (!goOn) {
        m_waitCut = true;
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 4 ? 1 : 10));
    return true;
  }

  void open(const std::string& name, int flags) {
    m_db.reset();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK) fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_busy_handler(m_db.get(), &Connection::onBusy, this);
  }

  // False when the library cannot be read because it cannot be written: SQLite then says it is
  // read-only or that a file beside it cannot be opened.
  bool readable() {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(m_db.get(), "PRAGMA application_id", -1, &raw, nullptr);
    const Statement s(raw);
    if (rc == SQLITE_OK) rc = sqlite3_step(s.get());
    if (isLock(rc)) noteLock();  // locked, so it exists: set up later (the wait is spent)
    return (rc & 0xFF) != SQLITE_READONLY && (rc & 0xFF) != SQLITE_CANTOPEN;
  }

  // A file name as a URI (RFC 3986: every byte that is not unreserved or "/" percent-encoded).
  static std::string uriFor(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : name) {
      const auto b = static_cast<unsigned char>(c);
      if (std::isalnum(b) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
        uri += c;
      } else {
        uri += '%';
        uri += kHex[b >> 4];
        uri += kHex[b & 15];
      }
    }
    return uri;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw ELibraryError("Media library " + m_file + ": " + why);
  }

  static bool isLock(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }
  void noteLock() {
    m_locked = true;
    m_lastTry = std::chrono::steady_clock::now();
  }

  // Fails for the result code rc of a statement: ELocked (the library left out for a while) when
  // another program kept the library locked through the wait, ELibraryError otherwise (also when
  // the session's plan cut the wait short).
  [[noreturn]] void failOn(int rc) {
    if (isLock(rc) && !std::exchange(m_waitCut, false)) {
      noteLock();
      throw ELocked("Media library " + m_file + ": " + sqlite3_errmsg(m_db.get()));
    }
    fail(sqlite3_errmsg(m_db.get()));
  }

  Statement prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr);
    Statement s(raw);
    if (isLock(rc)) failOn(rc);
    if (rc != SQLITE_OK) {
      fail(rc == SQLITE_ERROR ? "it is not a Sonilist media library (" +
                                    std::string(sqlite3_errmsg(m_db.get())) + ")"
                              : std::string(sqlite3_errmsg(m_db.get())));
    }
    return s;
  }

  void exec(const char* sql) {
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) failOn(rc);
  }

  long long single(const char* sql) {
    Statement s = prepare(sql);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) failOn(rc);
    return sqlite3_column_int64(s.get(), 0);
  }

  long long pragma(const std::string& name) { return single(("PRAGMA " + name).c_str()); }

  bool isEmpty() { return single("SELECT count(*) FROM sqlite_master") == 0; }

  // Under a write lock, so that two programs starting at once create the schema only once.
  void createSchema() {
    exec("BEGIN IMMEDIATE");
    try {
      if (pragma("application_id") == 0 && isEmpty()) exec(kSchema);
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::string m_file;
  // Lookup sessions: how many are open, the outermost one's plan, and the entries last read ahead.
  int m_sessions = 0;
  const std::vector<std::string>* m_plan = nullptr;
  std::size_t m_planPos = 0;
  std::function<bool()> m_keepWaiting;
  std::vector<Rows> m_ahead;
  std::size_t m_aheadFrom = 0;
  bool m_aheadPlanned = false;
  std::string m_aheadPath;  // the one path read, when it is not in the plan
  std::chrono::steady_clock::time_point m_aheadAt;
  std::chrono::steady_clock::time_point m_waitStart;
  // Locks: the run's one long wait is spent; the library is left out (since m_lastTry); the files
  // looked up without it in this run, the last of them.
  bool m_longWaitSpent = false;
  bool m_waitCut = false;  // the session's plan ended the last wait: a lookup failing, not a lock
  bool m_locked = false;
  std::chrono::steady_clock::time_point m_lastTry;
  long long m_lockedOut = 0;
  std::string m_lastLockedOut;
  bool m_ready = false;   // identity checked and lookups prepared
  bool m_opening = true;  // in the constructor
  const Rows m_noRows = std::make_shared<const std::vector<Row>>();
  std::unique_ptr<sqlite3, DbClose> m_db;  // closed after the statements below are finalised
  Statement m_lookup;
  Statement m_lookupNormal;
  Statement m_dataVersion;
  Statement m_begin;
  Statement m_commit;
  // Normal form -> the other spellings it is stored under; valid for the data version noted.
  std::unordered_map<std::string, std::vector<std::string>> m_aliases;
  bool m_aliasesKnown = false;
  long long m_aliasVersion = 0;
  // The count of rated entries and the data version it was counted at.
  bool m_ratedKnown = false;
  long long m_ratedVersion = 0;
  long long m_rated = 0;
};

// An entry shares its playlist's rows (they never change once read) instead of copying its own.
class SqliteMedia : public Media {
 public:
  SqliteMedia(Connection::Rows rows, std::size_t i)
      : m_rows(std::move(rows)), m_row((*m_rows)[i]) {}
  std::string getItemInfo(const std::string& attribute) override {
    if (attribute == "SourceURL") return m_row.sourceUrl;
    if (attribute == "UserRating") return m_row.userRating;
    if (attribute == "UserEffectiveRating") return m_row.userEffectiveRating;
    if (attribute == "WM/Genre") return m_row.genre;
    return "";
  }

 private:
  Connection::Rows m_rows;
  const Row& m_row;
};

class SqlitePlaylist : public Playlist {
 public:
  explicit SqlitePlaylist(Connection::Rows rows) : m_rows(std::move(rows)) {}
  int count() override { return static_cast<int>(m_rows->size()); }
  std::unique_ptr<Media> Item(int i) override {
    if (i < 0 || static_cast<std::size_t>(i) >= m_rows->size()) {
      throw ELibraryError("Media library: entry " + std::to_string(i) + " out of range");
    }
    return std::make_unique<SqliteMedia>(m_rows, static_cast<std::size_t>(i));
  }

 private:
  Connection::Rows m_rows;
};

class SqliteCollection : public MediaCollection {
 public:
  explicit SqliteCollection(std::shared_ptr<Connection> db) : m_db(std::move(db)) {}
  std::unique_ptr<Playlist> getByAttribute(const std::string& attribute,
                                           const std::string& value) override {
    if (attribute != "SourceURL") {
      throw ELibraryError("Media library: entries cannot be looked up by " + attribute);
    }
    return std::make_unique<SqlitePlaylist>(m_db->lookup(value));
  }

 private:
  std::shared_ptr<Connection> m_db;
};

class SqlitePlayer : public MediaPlayer {
 public:
  explicit SqlitePlayer(std::shared_ptr<Connection> db) : m_db(std::move(db)) {}
  std::unique_ptr<MediaCollection> mediaCollection() override {
    return std::make_unique<SqliteCollection>(m_db);
  }
  void beginLookups(const LookupPlan& plan) override { m_db->beginSession(plan); }
  void endLookups() override { m_db->endSession(); }
  long long ratedEntries() override { return m_db->ratedEntries(); }
  long long lookupsLockedOut() override { return m_db->lookupsLockedOut(); }

 private:
  std::shared_ptr<Connection> m_db;
};

}  // namespace

std::string DefaultLibraryPath() {
  if (const char* file = std::getenv("SONILIST_MEDIA_LIBRARY"); file && *file) return file;
  const std::string data = DataHome();
  return data.empty() ? data : data + "/sonilist/medialibrary.sqlite";
}

std::unique_ptr<MediaPlayer> ConnectMediaPlayer() {
  return ConnectMediaPlayer(DefaultLibraryPath());
}

std::unique_ptr<MediaPlayer> ConnectMediaPlayer(const std::string& libraryPath) {
  return std::make_unique<SqlitePlayer>(std::make_shared<Connection>(libraryPath));
}

}  // namespace medialib
