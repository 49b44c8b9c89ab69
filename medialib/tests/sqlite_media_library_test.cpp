// The media library against real SQLite files, filled the way a person fills them.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "medialib/media_library.h"
#include "medialib/rating_sources.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_tree.h"

namespace medialib {
namespace {

namespace fs = std::filesystem;

using test_support::TempTree;

// A second program's connection to the same file.
class Shell {
 public:
  explicit Shell(const std::string& file) {
    if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("open");
  }
  ~Shell() { sqlite3_close(m_db); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  long long value(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr);
    long long v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -999;
    sqlite3_finalize(s);
    return v;
  }

 private:
  sqlite3* m_db = nullptr;
};

std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SqliteLibrary, CreatesFileFolderAndSchema) {
  TempTree dir;
  const std::string file = dir.path("new/folders/medialibrary.sqlite");
  ConnectMediaPlayer(file);
  ASSERT_TRUE(fs::is_regular_file(file));
  Shell shell(file);
  EXPECT_EQ(shell.value("PRAGMA application_id"), 1397706313);
  EXPECT_EQ(shell.value("PRAGMA user_version"), 1);
  EXPECT_EQ(shell.value("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                        "name = 'media_source' AND tbl_name = 'media'"),
            1);
  // The documented insert works on the created file, and the next connection finds it.
  shell.exec(
      "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating, \"WM/Genre\") "
      "VALUES ('/home/ann/Music/a.mp3', '75', '75', 'Jazz')");
  auto player = ConnectMediaPlayer(file);
  int effective = 0, user = 0;
  GetRatings(*player, "/home/ann/Music/a.mp3", effective, user);
  EXPECT_EQ(effective, 4);
  EXPECT_EQ(user, 4);
  std::string genre;
  GetLibraryGenre(*player, "/home/ann/Music/a.mp3", genre);
  EXPECT_EQ(genre, "Jazz");
}

class FilledLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectMediaPlayer(file);
    Shell shell(file);
    shell.exec(R"(INSERT INTO media(id, SourceURL, UserRating, UserEffectiveRating, "WM/Genre")
      VALUES (7, '/m/dup.mp3', '99', '99', 'Later'),
             (3, '/m/dup.mp3', '25', '50', 'First'),
             (9, '/m/dup.mp3', '1', '1', 'Last'),
             (4, '/m/null.mp3', NULL, NULL, NULL),
             (5, '/m/O''Brien; DROP TABLE media.mp3', '75', '0', 'Folk'),
             (6, '/m/zero.mp3', '0', '0', ''),
             (8, '/m/bad.mp3', 'x', '75', 'Pop'))");
    player = ConnectMediaPlayer(file);
  }
  TempTree dir;
  std::string file = dir.path("lib.sqlite");
  std::unique_ptr<MediaPlayer> player;
};

struct LookupCase {
  const char* path;
  int effective, user;
  const char* genre;
};

const LookupCase kLookupCases[] = {
    {"/m/dup.mp3", 3, 2, "First"},  // several entries: the one with the lowest id
    {"/m/null.mp3", 0, 0, ""},      // NULL ratings read as "0", a NULL genre as ""
    {"/m/O'Brien; DROP TABLE media.mp3", 0, 4, "Folk"},
    {"/m/zero.mp3", 0, 0, ""},
    {"/m/missing.mp3", -1, -1, ""},
    {"/m/DUP.mp3", -1, -1, ""},             // letter case counts
    {"/m//./x/../dup.mp3", 3, 2, "First"},  // compared in normal form
};

TEST_F(FilledLibrary, Lookups) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.path);
    int effective = 9, user = 9;
    GetRatings(*player, c.path, effective, user);
    EXPECT_EQ(effective, c.effective);
    EXPECT_EQ(user, c.user);
    std::string genre = "old";
    GetLibraryGenre(*player, c.path, genre);
    EXPECT_EQ(genre, c.genre);
  }
  Shell shell(file);
  EXPECT_EQ(shell.value("SELECT count(*) FROM media"), 7);
}

// Entries stored under a path that is not in normal form are found by the normal form and by any
// other spelling of it, first entry first; also ones another program stores later.
TEST_F(FilledLibrary, StoredPathsAreComparedInNormalForm) {
  Shell shell(file);
  shell.exec(R"(INSERT INTO media(id, SourceURL, UserRating, UserEffectiveRating, "WM/Genre")
    VALUES (20, '/m//a.mp3', '25', '25', 'Double'),
           (21, '/m/./b.mp3', '50', '50', 'Dot'),
           (22, '/m/x/../c.mp3', '75', '75', 'Up'),
           (2, '/m/sub//dup.mp3', '1', '1', 'Earliest'),
           (23, '/m/.hidden/d.mp3', '99', '99', 'Hidden'))");
  const struct {
    const char* path;
    int user;
    const char* genre;
  } cases[] = {
      {"/m/a.mp3", 2, "Double"},
      {"/m/./a.mp3", 2, "Double"},
      {"/m/b.mp3", 3, "Dot"},
      {"/m//b.mp3", 3, "Dot"},
      {"/m/c.mp3", 4, "Up"},
      {"/m/sub/dup.mp3", 1, "Earliest"},
      {"/m/.hidden/d.mp3", 5, "Hidden"},
      {"/m/dup.mp3", 2, "First"},
  };
  const auto check = [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      int effective = 9, user = 9;
      GetRatings(*player, c.path, effective, user);
      EXPECT_EQ(user, c.user);
      std::string genre;
      GetLibraryGenre(*player, c.path, genre);
      EXPECT_EQ(genre, c.genre);
    }
  };
  check();
  {
    LookupSession session(*player);
    check();
  }
  // Another program stores one more: the next session's lookups find it, and so do lookups
  // outside a session.
  shell.exec(R"(INSERT INTO media(SourceURL, UserRating, UserEffectiveRating)
    VALUES ('/m//e.mp3', '99', '0'), ('/m/./f.mp3', '1', '0'))");
  int effective = 9, user = 9;
  {
    LookupSession session(*player);
    GetRatings(*player, "/m/e.mp3", effective, user);
    EXPECT_EQ(user, 5);
  }
  GetRatings(*player, "/m/f.mp3", effective, user);
  EXPECT_EQ(user, 1);
}

TEST_F(FilledLibrary, PlaylistHoldsEveryEntryInIdOrder) {
  auto list = player->mediaCollection()->getByAttribute("SourceURL", "/m/dup.mp3");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->Item(0)->getItemInfo("WM/Genre"), "First");
  EXPECT_EQ(list->Item(1)->getItemInfo("WM/Genre"), "Later");
  EXPECT_EQ(list->Item(2)->getItemInfo("WM/Genre"), "Last");
  EXPECT_EQ(list->Item(0)->getItemInfo("SourceURL"), "/m/dup.mp3");
  EXPECT_EQ(list->Item(0)->getItemInfo("Title"), "");
  EXPECT_THROW(list->Item(3), ELibraryError);
  EXPECT_THROW(player->mediaCollection()->getByAttribute("Title", "x"), ELibraryError);
}

// Outside a lookup session every question reads the library as it is: a change between the two
// questions about one file is seen at once, also one that leaves the file's size alone.
TEST_F(FilledLibrary, ChangesBetweenTwoQuestionsAreSeen) {
  Shell shell(file);
  int effective = 0, user = 0;
  std::string genre;
  GetRatings(*player, "/m/zero.mp3", effective, user);
  shell.exec("UPDATE media SET UserRating = '99' WHERE SourceURL = '/m/zero.mp3'");
  GetRatings(*player, "/m/zero.mp3", effective, user);
  EXPECT_EQ(user, 5);
  GetLibraryGenre(*player, "/m/new.mp3", genre);
  shell.exec("INSERT INTO media(SourceURL, \"WM/Genre\") VALUES ('/m/new.mp3', 'Ska')");
  GetLibraryGenre(*player, "/m/new.mp3", genre);
  EXPECT_EQ(genre, "Ska");
  // A change before the first question of the next file, and another one before its second.
  shell.exec("UPDATE media SET \"WM/Genre\" = 'Folk' WHERE SourceURL = '/m/zero.mp3'");
  GetLibraryGenre(*player, "/m/zero.mp3", genre);
  EXPECT_EQ(genre, "Folk");
  shell.exec("UPDATE media SET UserRating = '25' WHERE SourceURL = '/m/zero.mp3'");
  GetRatings(*player, "/m/zero.mp3", effective, user);
  EXPECT_EQ(user, 2);
  GetLibraryGenre(*player, "/m/null.mp3", genre);
  shell.exec("UPDATE media SET \"WM/Genre\" = 'Jazz' WHERE SourceURL = '/m/null.mp3'");
  GetLibraryGenre(*player, "/m/null.mp3", genre);
  EXPECT_EQ(genre, "Jazz");
  shell.exec("PRAGMA journal_mode = WAL");
  GetLibraryGenre(*player, "/m/new.mp3", genre);
  shell.exec("UPDATE media SET \"WM/Genre\" = 'Dub' WHERE SourceURL = '/m/new.mp3'");
  GetLibraryGenre(*player, "/m/new.mp3", genre);
  EXPECT_EQ(genre, "Dub");
}

TEST_F(FilledLibrary, RelativePathsAreTakenFromTheCurrentFolder) {
  const fs::path old = fs::current_path();
  Shell(file).exec("INSERT INTO media(SourceURL, UserRating, UserEffectiveRating) VALUES ('" +
                   (fs::path(dir.path("")) / "rel.mp3").lexically_normal().string() + "', '50', '50')");
  fs::current_path(dir.path(""));
  int effective = 0, user = 0;
  GetRatings(*player, "rel.mp3", effective, user);
  fs::current_path(old);
  EXPECT_EQ(user, 3);
}

TEST_F(FilledLibrary, RatingThatIsNoNumberRaises) {
  int effective = 0, user = 0;
  EXPECT_THROW(GetRatings(*player, "/m/bad.mp3", effective, user), EConvertError);
  EXPECT_EQ(effective, 4);
  EXPECT_EQ(user, -1);
  // The connection stays usable after the failure.
  GetRatings(*player, "/m/zero.mp3", effective, user);
  EXPECT_EQ(user, 0);
}

TEST(SqliteLibrary, FilesThatAreNotOursAreRefusedAndLeftAlone) {
  TempTree dir;
  const std::string text = dir.path("notes.txt");
  std::ofstream(text) << "not a database, just some text that is long enough to be a header";
  const std::string other = dir.path("other.sqlite");
  Shell(other).exec("PRAGMA application_id = 42; CREATE TABLE media(x)");
  const std::string anonymous = dir.path("anonymous.sqlite");
  Shell(anonymous).exec("CREATE TABLE songs(path TEXT)");
  const std::string future = dir.path("future.sqlite");
  Shell(future).exec(
      "PRAGMA application_id = 1397706313; PRAGMA user_version = 2;"
      "CREATE TABLE media(id INTEGER PRIMARY KEY, SourceURL TEXT)");
  const std::string broken = dir.path("broken.sqlite");
  Shell(broken).exec(
      "PRAGMA application_id = 1397706313; PRAGMA user_version = 1;"
      "CREATE TABLE media(id INTEGER PRIMARY KEY, SourceURL TEXT)");
  fs::create_directory(dir.path("folder.sqlite"));

  for (const std::string& file :
       {text, other, anonymous, future, broken, dir.path("folder.sqlite"), std::string()}) {
    SCOPED_TRACE(file);
    const std::string before = file.empty() ? "" : contents(file);
    EXPECT_THROW(ConnectMediaPlayer(file), ELibraryError);
    if (!file.empty()) {
      EXPECT_EQ(contents(file), before);
    }
  }
}

TEST(SqliteLibrary, FolderThatCannotBeCreated) {
  TempTree dir;
  std::ofstream(dir.path("file")) << "x";
  EXPECT_THROW(ConnectMediaPlayer(dir.path("file/sub/lib.sqlite")), ELibraryError);
}

// Another program writing the library holds its lock briefly; the lookup waits for it.
TEST(SqliteLibrary, WaitsForAWriterToFinish) {
  TempTree dir;
  const std::string file = dir.path("lib.sqlite");
  auto player = ConnectMediaPlayer(file);
  Shell writer(file);
  writer.exec(
      "BEGIN EXCLUSIVE; INSERT INTO media(SourceURL, UserRating, UserEffectiveRating) "
      "VALUES ('/m/a.mp3', '99', '99')");
  std::thread finish([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer.exec("COMMIT");
  });
  int effective = 0, user = 0;
  EXPECT_NO_THROW(GetRatings(*player, "/m/a.mp3", effective, user));
  finish.join();
  EXPECT_EQ(user, 5);
}

// A lookup session reads ahead along its plan, in short read transactions: between lookups (while
// the caller reads its files, however long that takes) no lock is held, so a writer that does not
// wait at all gets through; answers read ahead serve for 50 ms, later ones see the change.
TEST(SqliteLibrary, LookupSessionHoldsNoLockBetweenLookups) {
  TempTree dir;
  const std::string file = dir.path("lib.sqlite");
  auto player = ConnectMediaPlayer(file);
  Shell writer(file);
  writer.exec(
      "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating, \"WM/Genre\")"
      " VALUES ('/m/a.mp3', '25', '25', 'Pop'), ('/m/b.mp3', '50', '50', 'Ska')");
  const std::vector<std::string> plan = {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/a.mp3"};
  int effective = 0, user = 0;
  std::string genre;
  {
    LookupSession session(*player, {&plan, nullptr});
    GetLibraryGenre(*player, "/m/a.mp3", genre);
    EXPECT_EQ(genre, "Pop");
    GetRatings(*player, "/m/a.mp3", effective, user);
    EXPECT_EQ(user, 2);
    // The writer holds the library; the next file of the plan is answered from what was read
    // ahead, without waiting for it.
    writer.exec("PRAGMA busy_timeout = 0; BEGIN EXCLUSIVE");
    const auto before = std::chrono::steady_clock::now();
    GetRatings(*player, "/m/b.mp3", effective, user);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(user, 3);
    writer.exec("UPDATE media SET UserRating = '99' WHERE SourceURL = '/m/c.mp3' OR id = 1;"
                "INSERT INTO media(SourceURL, UserRating) VALUES ('/m/c.mp3', '75'); COMMIT");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    GetRatings(*player, "/m/c.mp3", effective, user);
    EXPECT_EQ(user, 4);
    GetRatings(*player, "/m/a.mp3", effective, user);
    EXPECT_EQ(user, 5);
    // A path the plan does not hold is read on its own.
    GetRatings(*player, "/m/b.mp3", effective, user);
    EXPECT_EQ(user, 3);
    EXPECT_NO_THROW(writer.exec("UPDATE media SET UserRating = '1' WHERE id = 1"));
  }
  GetRatings(*player, "/m/a.mp3", effective, user);
  EXPECT_EQ(user, 1);
}

// A library held by a writer is waited for; the session's plan is asked between short sleeps
// and ends the wait when it answers false (the abort key).
TEST(SqliteLibrary, WaitForAWriterEndsWhenThePlanSaysSo) {
  TempTree dir;
  const std::string file = dir.path("lib.sqlite");
  auto player = ConnectMediaPlayer(file);
  Shell writer(file);
  writer.exec("BEGIN EXCLUSIVE");
  int asked = 0;
  LookupSession session(*player, {nullptr, [&asked] { return ++asked < 5; }});
  int effective = 0, user = 0;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_THROW(GetRatings(*player, "/m/a.mp3", effective, user), ELibraryError);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(asked, 5);
  // Once the writer is done, the same session reads again.
  writer.exec("INSERT INTO media(SourceURL, UserRating) VALUES ('/m/a.mp3', '50'); COMMIT");
  GetRatings(*player, "/m/a.mp3", effective, user);
  EXPECT_EQ(user, 3);
}

// A writer that keeps the library locked costs one wait in a run, not one a file: after the lock
// outlasts it, the files that follow are looked up without the library (counted), and it is
// tried again now and then, so that it answers again soon after the lock ends. A new run counts
// anew. (20 files took over a minute when each waited.)
TEST(SqliteLibrary, LockThatOutlastsTheWaitCostsOneWaitInARun) {
  TempTree dir;
  const std::string file = dir.path("lib.sqlite");
  auto player = ConnectMediaPlayer(file);
  Shell writer(file);
  writer.exec(
      "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating) VALUES"
      " ('/m/0.mp3', '99', '99')");
  std::vector<std::string> plan;
  for (int i = 0; i < 20; ++i) plan.push_back("/m/" + std::to_string(i) + ".mp3");
  writer.exec("BEGIN EXCLUSIVE");
  int effective = 0, user = 0;
  {
    LookupSession run(*player, {&plan, nullptr});
    const auto before = std::chrono::steady_clock::now();
    for (const std::string& path : plan) {
      std::string genre;
      EXPECT_NO_THROW(GetLibraryGenre(*player, path, genre));
      EXPECT_NO_THROW(GetRatings(*player, path, effective, user));
      EXPECT_EQ(user, -1) << path;  // nothing known of the file
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(6));
    EXPECT_EQ(player->lookupsLockedOut(), 20);
    writer.exec("COMMIT");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    GetRatings(*player, "/m/0.mp3", effective, user);
    EXPECT_EQ(user, 5);
    EXPECT_EQ(player->lookupsLockedOut(), 20);
  }
  LookupSession next(*player, {&plan, nullptr});
  EXPECT_EQ(player->lookupsLockedOut(), 0);
}

// A library locked when it is opened is not refused: it is left out until the lock ends, the
// files looked up meanwhile are named in the report, and then it answers.
TEST(SqliteLibrary, LockAtTheStartLeavesTheLibraryOutUntilItEnds) {
  TempTree dir;
  const std::string file = dir.path("lib.sqlite");
  ConnectMediaPlayer(file);
  Shell writer(file);
  writer.exec(
      "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating, \"WM/Genre\")"
      " VALUES ('/m/a.mp3', '75', '75', 'Jazz')");
  writer.exec("BEGIN EXCLUSIVE");
  std::unique_ptr<RatingSources> sources;
  ASSERT_NO_THROW(sources = std::make_unique<RatingSources>(ConnectMediaPlayer(file), file, false));
  int effective = 0, user = 0;
  std::string genre;
  {
    LookupSession run(*sources);
    EXPECT_NO_THROW(GetRatings(*sources, "/m/a.mp3", effective, user));
    EXPECT_EQ(user, -1);
    EXPECT_NO_THROW(GetRatings(*sources, "/m/b.mp3", effective, user));
  }
  EXPECT_EQ(sources->warningLines(),
            std::vector<std::string>{"Sonilist library " + file +
                                     " left out for 2 files: another program kept it locked for "
                                     "longer than three seconds"});
  writer.exec("COMMIT");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  GetRatings(*sources, "/m/a.mp3", effective, user);
  GetLibraryGenre(*sources, "/m/a.mp3", genre);
  EXPECT_EQ(user, 4);
  EXPECT_EQ(genre, "Jazz");
}

// Runs body in a child process that cannot write what its user does not own: as root, under the
// user "nobody" (root may write anything). The child's exit status is body's result.
int asUnprivilegedUser(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // Nothing may leave the child but its exit status: the test runner lives on in it.
    try {
      _exit(body() ? 0 : 1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(2);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// A library in a folder nobody may write to opens to be read, in either journal mode; in WAL mode
// SQLite cannot make the files it keeps beside the library there.
TEST(SqliteLibrary, LibraryInReadOnlyFolderOpensToBeRead) {
  for (const char* mode : {"WAL", "DELETE"}) {
    SCOPED_TRACE(mode);
    TempTree dir;
    const std::string file = dir.path("lib.sqlite");
    ConnectMediaPlayer(file);
    Shell(file).exec(std::string("PRAGMA journal_mode = ") + mode +
                     "; INSERT INTO media(SourceURL, UserRating, UserEffectiveRating)"
                     " VALUES ('/m/a.mp3', '75', '0')");
    ASSERT_FALSE(fs::exists(file + "-wal"));
    chmod((dir.path("")).c_str(), 0555);
    chmod(file.c_str(), 0444);
    EXPECT_EQ(asUnprivilegedUser([&file] {
                auto player = ConnectMediaPlayer(file);
                int effective = 0, user = 0;
                GetRatings(*player, "/m/a.mp3", effective, user);
                return user == 4 && effective == 0;
              }),
              0);
    EXPECT_FALSE(fs::exists(file + "-wal"));
    chmod((dir.path("")).c_str(), 0755);
  }
}

TEST(DefaultLibraryPath, FromEnvironment) {
  const test_support::ScopedEnv home("HOME", "/home/ann");
  test_support::ScopedEnv library("SONILIST_MEDIA_LIBRARY", std::nullopt);
  test_support::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(DefaultLibraryPath(), "/home/ann/.local/share/sonilist/medialibrary.sqlite");
  data.set("relative/data");
  EXPECT_EQ(DefaultLibraryPath(), "/home/ann/.local/share/sonilist/medialibrary.sqlite");
  data.set("/data");
  EXPECT_EQ(DefaultLibraryPath(), "/data/sonilist/medialibrary.sqlite");
  library.set("/x/lib.sqlite");
  EXPECT_EQ(DefaultLibraryPath(), "/x/lib.sqlite");

  TempTree dir;
  library.set(dir.path("env.sqlite"));
  ConnectMediaPlayer();
  EXPECT_TRUE(fs::is_regular_file(dir.path("env.sqlite")));
}

}  // namespace
}  // namespace medialib
