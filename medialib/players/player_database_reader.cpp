// The players that keep their library in SQLite: Strawberry, Clementine and Elisa. A library is
// opened read-only and read with one query, which holds the player's file for a moment only. The
// shared lock a running player may hold (Elisa 22.12 keeps one while it runs) lets that read
// through. A library locked for writing (a player saving, or one that keeps an exclusive lock) is
// read from a private copy instead: the database file with its journal or write-ahead log, so
// that SQLite restores the last committed state in the copy.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/temporary_file.h"
#include "common/unique_fd.h"
#include "medialib/local_path.h"
#include "medialib/players/player_library.h"

namespace medialib {
namespace {

namespace fs = std::filesystem;

// How long a library locked by its player is waited for before a copy is read instead.
constexpr int kBusyTimeoutMs = 100;
// A copy is made again when the library changed while it was copied.
constexpr int kCopyAttempts = 3;
constexpr std::size_t kCopyBuffer = 256 * 1024;

struct Query {
  const char* sql;
  double perStar;  // the player's rating units per star
};

// The columns each player's own schema gives them (Strawberry's and Clementine's songs table,
// Elisa's Tracks table). Songs that a player marks unavailable (their file is gone) are left out.
Query queryFor(PlayerFormat format) {
  switch (format) {
    case PlayerFormat::Strawberry:
      return {"SELECT url, rating, genre FROM songs WHERE coalesce(unavailable, 0) = 0", 0.2};
    case PlayerFormat::Clementine:
      return {"SELECT filename, rating, genre FROM songs WHERE coalesce(unavailable, 0) = 0", 0.2};
    case PlayerFormat::Elisa:
    case PlayerFormat::Rhythmbox:
      break;
  }
  return {"SELECT FileName, Rating, Genre FROM Tracks", 2.0};
}

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

[[noreturn]] void fail(const std::string& why) { throw EPlayerLibrary(why); }

// A result code that says the file is in use by its player (or its journal cannot be shared
// read-only), so that a private copy can still be read.
bool heldByItsPlayer(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

// Valid until the statement steps on.
std::string_view textOf(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
              : std::string_view();
}

double numberOf(sqlite3_stmt* s, int column) {
  switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, column);
    case SQLITE_TEXT: {
      const std::string_view text = textOf(s, column);
      double value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      return ec == std::errc() ? value : 0;
    }
    default:
      return 0;
  }
}

// Reads the library at file with one query. nullopt when the player holds the file.
std::optional<PlayerLibrary> readDatabase(const std::string& file, int openFlags,
                                          const Query& query) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, openFlags, nullptr);
  const std::unique_ptr<sqlite3, DbClose> db(raw);
  if (rc != SQLITE_OK) {
    if (heldByItsPlayer(rc)) return std::nullopt;
    fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // The whole table is read once: pages mapped rather than copied into a cache that is dropped
  // at the end. Only a hint: a build of SQLite without it reads as before.
  sqlite3_exec(db.get(), "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);

  sqlite3_stmt* rawStmt = nullptr;
  rc = sqlite3_prepare_v2(db.get(), query.sql, -1, &rawStmt, nullptr);
  const std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt(rawStmt);
  if (rc != SQLITE_OK) {
    if (heldByItsPlayer(rc)) return std::nullopt;
    if ((rc & 0xFF) == SQLITE_ERROR) {
      fail(std::string("another schema (") + sqlite3_errmsg(db.get()) + ")");
    }
    fail(sqlite3_errmsg(db.get()));
  }
  // The library grows with the songs read: the file's size says nothing of their number (a
  // sparse or mostly free file may be large and hold few).
  PlayerLibrary library;
  std::string path;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (!LocalPathOfUrl(textOf(stmt.get(), 0), path)) continue;
    const int stars = StarsOnScale(numberOf(stmt.get(), 1), query.perStar);
    AddSong(library, path, stars, textOf(stmt.get(), 2));
  }
  if (rc != SQLITE_DONE) {
    if (heldByItsPlayer(rc)) return std::nullopt;
    fail(sqlite3_errmsg(db.get()));
  }
  library.byPath.finish();
  return library;
}

struct FileState {
  bool exists = false;
  struct stat st {};
  bool operator==(const FileState& o) const {
    return exists == o.exists &&
           (!exists || (st.st_ino == o.st.st_ino && st.st_size == o.st.st_size &&
                        st.st_mtim.tv_sec == o.st.st_mtim.tv_sec &&
                        st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec));
  }
};

FileState stateOf(const std::string& file) {
  FileState state;
  state.exists = ::stat(file.c_str(), &state.st) == 0;
  return state;
}

// Copies the file from to the new file to, by reading and writing, so that a failure is told in
// the system's words ("No space left on device" for a full temporary folder). 0 or an errno value.
int copyFile(const std::string& from, const std::string& to) {
  const common::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.valid()) return errno;
  common::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return errno;
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.get(), buffer.data() + done, std::size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
  }
  return out.close() == 0 ? 0 : errno;
}

[[noreturn]] void failCopy(int error) {
  fail(std::string("cannot be copied (") + std::strerror(error) + ")");
}

// Copies the database with its rollback journal or write-ahead log, whichever are there, into
// folder. The database's state is compared before and after: a copy taken while the player wrote
// is taken again.
std::string copyInto(const common::TemporaryFolder& folder, const std::string& file) {
  const std::string copy = (folder.path() / "library.db").string();
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    const FileState before = stateOf(file);
    if (const int error = copyFile(file, copy)) failCopy(error);
    for (const char* suffix : {"-journal", "-wal"}) {
      ::unlink((copy + suffix).c_str());
      struct stat st {};
      if (::stat((file + suffix).c_str(), &st) == 0) {
        if (const int error = copyFile(file + suffix, copy + suffix)) failCopy(error);
      }
    }
    if (stateOf(file) == before) break;
  }
  return copy;
}

}  // namespace

PlayerLibrary ReadPlayerDatabase(PlayerFormat format, const std::string& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) fail("not a regular file");
  const Query query = queryFor(format);
  if (std::optional<PlayerLibrary> library =
          readDatabase(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, query)) {
    return std::move(*library);
  }
  // The copy is ours: it may be written, so that SQLite can roll back a journal left hot by a
  // write in progress.
  // In a folder of our own, removed with what SQLite adds to it (whatever way the program ends).
  const common::TemporaryFolder folder(common::TemporaryFolderBase(), "sonilist-player-");
  if (!folder.valid()) {
    fail(std::string("no private copy can be made (") + std::strerror(folder.error()) + ")");
  }
  const std::string copy = copyInto(folder, file);
  if (std::optional<PlayerLibrary> library =
          readDatabase(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, query)) {
    return std::move(*library);
  }
  fail("locked, and its copy could not be read either");
}

}  // namespace medialib
