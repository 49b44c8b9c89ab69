/*
 * Builds a test's surroundings: a temporary home with HOME and the XDG data and config variables
 * pointing into it, and players' library files made there in each player's own layout (three
 * SQLite schemas and one XML file). Db wraps one SQLite connection. The make functions use it to
 * create a schema and insert one row set per Song inside a single transaction. HeldElsewhere forks
 * a child that runs SQL on a connection of its own and keeps it open until the object is
 * destroyed, so a test can meet a library locked by another process. Its constructor returns only
 * after the child has reported that the SQL succeeded.
 */
#pragma once
// Test fixtures: a home folder of its own (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME pointed into a
// temporary folder), and the players' libraries made in it the way each player makes them: the
// SQLite schemas below are the ones Strawberry, Clementine and Elisa create (their CREATE TABLE
// and migration statements for the tables read here), rhythmdb.xml as Rhythmbox writes it.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support/scoped_env.h"
#include "test_support/temp_tree.h"

namespace medialib::test {

namespace fs = std::filesystem;

// Strawberry's collection (data/schema/schema.sql, schema version 20).
inline const char* const kStrawberrySchema = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (20);
CREATE TABLE IF NOT EXISTS directories (path TEXT NOT NULL, subdirs INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS subdirectories (directory_id INTEGER NOT NULL, path TEXT NOT NULL,
  mtime INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS songs (
  title TEXT, album TEXT, artist TEXT, albumartist TEXT,
  track INTEGER NOT NULL DEFAULT -1, disc INTEGER NOT NULL DEFAULT -1,
  year INTEGER NOT NULL DEFAULT -1, originalyear INTEGER NOT NULL DEFAULT -1,
  genre TEXT, compilation INTEGER NOT NULL DEFAULT 0, composer TEXT, performer TEXT,
  grouping TEXT, comment TEXT, lyrics TEXT,
  artist_id TEXT, album_id TEXT, song_id TEXT,
  beginning INTEGER NOT NULL DEFAULT 0, length INTEGER NOT NULL DEFAULT 0,
  bitrate INTEGER NOT NULL DEFAULT -1, samplerate INTEGER NOT NULL DEFAULT -1,
  bitdepth INTEGER NOT NULL DEFAULT -1,
  source INTEGER NOT NULL DEFAULT 0, directory_id INTEGER NOT NULL DEFAULT -1,
  url TEXT NOT NULL, filetype INTEGER NOT NULL DEFAULT 0,
  filesize INTEGER NOT NULL DEFAULT -1, mtime INTEGER NOT NULL DEFAULT -1,
  ctime INTEGER NOT NULL DEFAULT -1, unavailable INTEGER DEFAULT 0,
  fingerprint TEXT,
  playcount INTEGER NOT NULL DEFAULT 0, skipcount INTEGER NOT NULL DEFAULT 0,
  lastplayed INTEGER NOT NULL DEFAULT -1, lastseen INTEGER NOT NULL DEFAULT -1,
  compilation_detected INTEGER DEFAULT 0, compilation_on INTEGER NOT NULL DEFAULT 0,
  compilation_off INTEGER NOT NULL DEFAULT 0, compilation_effective INTEGER NOT NULL DEFAULT 0,
  art_embedded INTEGER DEFAULT 0, art_automatic TEXT, art_manual TEXT, art_unset INTEGER DEFAULT 0,
  effective_albumartist TEXT, effective_originalyear INTEGER NOT NULL DEFAULT 0,
  cue_path TEXT,
  rating INTEGER DEFAULT -1,
  acoustid_id TEXT, acoustid_fingerprint TEXT,
  musicbrainz_album_artist_id TEXT, musicbrainz_artist_id TEXT,
  musicbrainz_original_artist_id TEXT, musicbrainz_album_id TEXT,
  musicbrainz_original_album_id TEXT, musicbrainz_recording_id TEXT,
  musicbrainz_track_id TEXT, musicbrainz_disc_id TEXT, musicbrainz_release_group_id TEXT,
  musicbrainz_work_id TEXT,
  ebur128_integrated_loudness_lufs REAL, ebur128_loudness_range_lu REAL
);
)sql";

// Clementine's library: data/schema/schema.sql, then the migrations that add the columns of
// songs (schema-1, -2, -3, -4, -5, ... as Clementine 1.4 applies them).
inline const char* const kClementineSchema = R"sql(
CREATE TABLE directories (path TEXT NOT NULL, subdirs INTEGER NOT NULL);
CREATE TABLE songs (
  title TEXT, album TEXT, artist TEXT, albumartist TEXT, composer TEXT,
  track INTEGER, disc INTEGER, bpm REAL, year INTEGER, genre TEXT, comment TEXT,
  compilation INTEGER, length INTEGER, bitrate INTEGER, samplerate INTEGER,
  directory INTEGER NOT NULL, filename TEXT NOT NULL, mtime INTEGER NOT NULL,
  ctime INTEGER NOT NULL, filesize INTEGER NOT NULL
);
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (0);
ALTER TABLE songs ADD COLUMN sampler INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN art_automatic TEXT;
ALTER TABLE songs ADD COLUMN art_manual TEXT;
ALTER TABLE songs ADD COLUMN filetype INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN playcount INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN lastplayed INTEGER;
ALTER TABLE songs ADD COLUMN rating INTEGER;
ALTER TABLE songs ADD COLUMN forced_compilation_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN forced_compilation_off INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN effective_compilation NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN skipcount INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN score INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN beginning INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN cue_path TEXT;
ALTER TABLE songs ADD COLUMN unavailable INTEGER DEFAULT 0;
ALTER TABLE songs ADD COLUMN effective_albumartist TEXT;
ALTER TABLE songs ADD COLUMN etag TEXT;
ALTER TABLE songs ADD COLUMN performer TEXT;
ALTER TABLE songs ADD COLUMN grouping TEXT;
ALTER TABLE songs ADD COLUMN lyrics TEXT;
ALTER TABLE songs ADD COLUMN originalyear INTEGER;
ALTER TABLE songs ADD COLUMN effective_originalyear INTEGER;
CREATE INDEX idx_comp_artist ON songs (effective_compilation, artist);
UPDATE schema_version SET version=54;
)sql";

// Elisa's tracks database (DatabaseInterface, the tables of its current version).
inline const char* const kElisaSchema = R"sql(
CREATE TABLE IF NOT EXISTS `Composer` (`ID` INTEGER PRIMARY KEY NOT NULL,
  `Name` VARCHAR(55) NOT NULL, UNIQUE (`Name`));
CREATE TABLE IF NOT EXISTS `Artists` (`ID` INTEGER PRIMARY KEY NOT NULL,
  `Name` VARCHAR(55) NOT NULL, UNIQUE (`Name`));
CREATE TABLE IF NOT EXISTS `DatabaseVersion` (`Version` INTEGER PRIMARY KEY NOT NULL default 0);
CREATE TABLE IF NOT EXISTS `Albums` (`ID` INTEGER PRIMARY KEY NOT NULL,
  `Title` VARCHAR(55) NOT NULL, `ArtistName` VARCHAR(55), `AlbumPath` VARCHAR(255) NOT NULL,
  `CoverFileName` VARCHAR(255) NOT NULL, UNIQUE (`Title`, `ArtistName`, `AlbumPath`),
  CONSTRAINT fk_artists FOREIGN KEY (`ArtistName`) REFERENCES `Artists`(`Name`) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS `Genre` (`ID` INTEGER PRIMARY KEY NOT NULL,
  `Name` VARCHAR(85) NOT NULL, UNIQUE (`Name`));
CREATE TABLE IF NOT EXISTS `Lyricist` (`ID` INTEGER PRIMARY KEY NOT NULL,
  `Name` VARCHAR(55) NOT NULL, UNIQUE (`Name`));
CREATE TABLE IF NOT EXISTS "TracksData" (`FileName` VARCHAR(255) NOT NULL,
  `FileModifiedTime` DATETIME NOT NULL, `ImportDate` INTEGER NOT NULL, `FirstPlayDate` INTEGER,
  `LastPlayDate` INTEGER, `PlayCounter` INTEGER NOT NULL, PRIMARY KEY (`FileName`));
CREATE TABLE IF NOT EXISTS "Tracks" (`ID` INTEGER PRIMARY KEY AUTOINCREMENT,
  `FileName` VARCHAR(255) NOT NULL, `Priority` INTEGER NOT NULL, `Title` VARCHAR(85) NOT NULL,
  `ArtistName` VARCHAR(55), `AlbumTitle` VARCHAR(55), `AlbumArtistName` VARCHAR(55),
  `AlbumPath` VARCHAR(255), `TrackNumber` INTEGER, `DiscNumber` INTEGER,
  `Duration` INTEGER NOT NULL, `Rating` INTEGER NOT NULL DEFAULT 0, `Genre` VARCHAR(55),
  `Composer` VARCHAR(55), `Lyricist` VARCHAR(55), `Comment` VARCHAR(255), `Year` INTEGER,
  `Channels` INTEGER, `BitRate` INTEGER, `SampleRate` INTEGER,
  `HasEmbeddedCover` BOOLEAN NOT NULL,
  UNIQUE (`FileName`),
  UNIQUE (`Priority`, `Title`, `ArtistName`, `AlbumTitle`, `AlbumArtistName`, `AlbumPath`,
          `TrackNumber`, `DiscNumber`),
  CONSTRAINT fk_fileName FOREIGN KEY (`FileName`) REFERENCES `TracksData`(`FileName`)
    ON DELETE CASCADE,
  CONSTRAINT fk_artist FOREIGN KEY (`ArtistName`) REFERENCES `Artists`(`Name`),
  CONSTRAINT fk_tracks_composer FOREIGN KEY (`Composer`) REFERENCES `Composer`(`Name`),
  CONSTRAINT fk_tracks_lyricist FOREIGN KEY (`Lyricist`) REFERENCES `Lyricist`(`Name`),
  CONSTRAINT fk_tracks_genre FOREIGN KEY (`Genre`) REFERENCES `Genre`(`Name`),
  CONSTRAINT fk_tracks_album FOREIGN KEY (`AlbumTitle`, `AlbumArtistName`, `AlbumPath`)
    REFERENCES `Albums`(`Title`, `ArtistName`, `AlbumPath`));
CREATE INDEX IF NOT EXISTS `TracksFileNameIndex` ON `Tracks` (`FileName`);
)sql";

// A connection of the test's own, as the player would hold it.
class Db {
 public:
  // Parent folders are made first because sqlite3_open can create the file but not the folders it
  // lives in. A failed open throws runtime_error naming the file.
  explicit Db(const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("open " + file);
  }
  ~Db() { sqlite3_close(m_db); }
  // Copying is deleted because two copies would close the same handle twice.
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // sqlite3_exec runs every statement in the text, which is how a whole schema goes in with one
  // call. On failure, SQLite's message is copied, freed with sqlite3_free and thrown together with
  // the SQL.
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message pointer can be null, so a fixed text is used instead.
      const std::string message = error ? error : "sqlite error";
      sqlite3_free(error);
      throw std::runtime_error(message + " in: " + sql);
    }
  }
  // sql with %Q (quoted text or NULL) and %d as sqlite3_mprintf takes them.
  template <typename... Args>
  void execf(const char* sql, Args... args) {
    // In sqlite3_mprintf, %Q writes text in single quotes with inner quotes doubled, or NULL for a
    // null pointer; %s is inserted as it is.
    char* text = sqlite3_mprintf(sql, args...);
    // The text belongs to SQLite and must go back through sqlite3_free, so it is copied into a
    // string first.
    const std::string statement = text;
    sqlite3_free(text);
    exec(statement);
  }

 private:
  sqlite3* m_db = nullptr;
};

// Another process holding a library the way its running player does: it runs sql on a connection
// of its own and keeps that connection (and the locks it took) until the object goes.
class HeldElsewhere {
 public:
  // The ready pipe carries one byte from child to parent saying whether the open and the SQL
  // succeeded. Nothing is ever written on done: the child blocks reading it until the parent
  // closes the write end. The child's connection, and every lock it took, lives until then.
  HeldElsewhere(const std::string& file, const std::string& sql) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      // The connection is never closed in the child; it goes with the process at _exit.
      sqlite3* db = nullptr;
      const char ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                          ? '1'
                          : '0';
      // _exit, rather than exit, keeps the child from running the parent's atexit handlers or
      // flushing stdio buffers it inherited.
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char c;
      // read returns 0 once the last write end of done is closed, and -1 on error; either one ends
      // the wait.
      while (::read(done[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    m_done = done[1];
    char ok = '0';
    // If fork failed, no child writes. Because ready's write end was closed above, read sees end
    // of file and told is false.
    const bool told = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (m_pid < 0 || !told || ok != '1') throw std::runtime_error("cannot hold " + file);
  }
  // Closing done is what lets the child leave its read loop. waitpid then reaps it, so the locks
  // are gone by the time the destructor returns.
  ~HeldElsewhere() {
    ::close(m_done);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

 private:
  // Negative until fork succeeds, so the destructor only waits on a real child.
  pid_t m_pid = -1;
  // Write end of the done pipe, held only to be closed.
  int m_done = -1;
};

// One song of a player's library.
struct Song {
  std::string url;               // as the player stores it
  std::optional<double> rating;  // on the player's own scale; nullopt: unrated
  // An empty genre is left out of the XML and stored as NULL in the third schema, but stored as
  // empty text in the other two.
  std::string genre;
  // Written as 1 or 0 in the first two SQL layouts and ignored by the other two makers.
  bool unavailable = false;
};

// An unrated song gets -1. A set rating goes through std::to_string and %s as a bare number, so
// 0.6 becomes 0.600000. The other columns take the schema's defaults.
inline void makeStrawberry(const std::string& file, const std::vector<Song>& songs) {
  Db db(file);
  db.exec(kStrawberrySchema);
  db.exec("BEGIN");  // one transaction: one write to the disk, not one a song
  for (const Song& s : songs) {
    db.execf(
        "INSERT INTO songs (title, url, rating, genre, unavailable, source, directory_id) "
        "VALUES ('t', %Q, %s, %Q, %d, 2, 1)",
        s.url.c_str(), s.rating ? std::to_string(*s.rating).c_str() : "-1", s.genre.c_str(),
        s.unavailable ? 1 : 0);
  }
  db.exec("COMMIT");
}

// The URL goes into the filename column; ratings are written the same way as in makeStrawberry.
inline void makeClementine(const std::string& file, const std::vector<Song>& songs) {
  Db db(file);
  db.exec(kClementineSchema);
  db.exec("BEGIN");  // one transaction: one write to the disk, not one a song
  for (const Song& s : songs) {
    db.execf(
        "INSERT INTO songs (title, directory, filename, mtime, ctime, filesize, rating, "
        "genre, unavailable) VALUES ('t', 1, %Q, 0, 0, 1000, %s, %Q, %d)",
        s.url.c_str(), s.rating ? std::to_string(*s.rating).c_str() : "-1", s.genre.c_str(),
        s.unavailable ? 1 : 0);
  }
  db.exec("COMMIT");
}

// Each song's TracksData row is inserted before its Tracks row because of the foreign key on
// FileName. Ratings are truncated to int, with 0 for unrated songs, and each song gets the next
// Priority, 1, 2, 3 and so on.
inline void makeElisa(const std::string& file, const std::vector<Song>& songs) {
  Db db(file);
  db.exec(kElisaSchema);
  db.exec("BEGIN");
  int priority = 1;
  for (const Song& s : songs) {
    db.execf(
        "INSERT INTO TracksData (FileName, FileModifiedTime, ImportDate, PlayCounter) "
        "VALUES (%Q, 0, 0, 0)",
        s.url.c_str());
    if (!s.genre.empty())
      db.execf("INSERT OR IGNORE INTO Genre (Name) VALUES (%Q)", s.genre.c_str());
    db.execf(
        "INSERT INTO Tracks (FileName, Priority, Title, Duration, Rating, Genre, "
        "HasEmbeddedCover) VALUES (%Q, %d, 't', 200, %d, %Q, 0)",
        s.url.c_str(), priority++, s.rating ? static_cast<int>(*s.rating) : 0,
        s.genre.empty() ? nullptr : s.genre.c_str());
  }
  db.exec("COMMIT");
}

// XML text: &, < and > escaped as Rhythmbox's libxml2 writer escapes them.
inline std::string xmlText(const std::string& text) {
  // Quotes are left as they are, which is enough for element text but not for attribute values.
  // For example, a&b<c becomes a&amp;b&lt;c.
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The genre and rating elements are written only when set. A rating is written with
// std::to_string, so 4 becomes 4.000000.
inline std::string rhythmdbEntry(const Song& s) {
  std::string entry = "  <entry type=\"song\">\n    <title>t</title>\n";
  if (!s.genre.empty()) entry += "    <genre>" + xmlText(s.genre) + "</genre>\n";
  entry +=
      "    <artist>a</artist>\n    <album>b</album>\n    <duration>200</duration>\n"
      "    <location>" +
      xmlText(s.url) + "</location>\n    <mtime>1700000000</mtime>\n";
  if (s.rating) {
    std::string number = std::to_string(*s.rating);
    entry += "    <rating>" + number + "</rating>\n";
  }
  return entry + "    <media-type>audio/mpeg</media-type>\n  </entry>\n";
}

// The extra text goes after the entries and before the closing tag, letting a test add raw XML of
// its own. The file is truncated if it already exists.
inline void makeRhythmdb(const std::string& file, const std::vector<Song>& songs,
                         const std::string& extra = "") {
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream out(file, std::ios::binary);
  out << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n";
  for (const Song& s : songs) out << rhythmdbEntry(s);
  out << extra << "</rhythmdb>\n";
}

// A temporary folder as the home folder: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into it
// while the object lives, and are put back afterwards.
class TempHome {
 public:
  // Members are built in declaration order: the folder first, then m_home from its path, then the
  // three variables from m_home. Reordering the fields would read an unbuilt member.
  TempHome()
      : m_home(m_folder.path()),
        m_env{{"HOME", m_home.string()},
              {"XDG_DATA_HOME", (m_home / ".local/share").string()},
              {"XDG_CONFIG_HOME", (m_home / ".config").string()}} {}
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::string path(const std::string& relative) const { return (m_home / relative).string(); }
  // The same folder that XDG_DATA_HOME is set to in the constructor.
  std::string data(const std::string& relative) const {
    return (m_home / ".local/share" / relative).string();
  }
  // The same folder that XDG_CONFIG_HOME is set to in the constructor.
  std::string config(const std::string& relative) const {
    return (m_home / ".config" / relative).string();
  }
  // Sets another variable while the home lives.
  void set(const char* name, const std::string& value) { m_more.emplace_back(name, value); }

 private:
  // Declared first, so it is destroyed last, after every variable has been given back.
  test_support::TempTree m_folder;
  fs::path m_home;
  test_support::ScopedEnv m_env[3];
  // A std::list never moves its elements when it grows, so each ScopedEnv stays where it was
  // built.
  std::list<test_support::ScopedEnv> m_more;  // set after the home's, given back before them
};

}  // namespace medialib::test
