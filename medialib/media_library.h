#pragma once
// The media library: the person's ratings and genres, looked up by file path.
//
// The interfaces have the shape of a media player's library: a player gives its media collection,
// the collection gives a playlist of the entries whose attribute has a value, a playlist gives a
// count and entries, an entry gives its attributes as text. Every failure of the library is raised
// as ELibraryError, which the run treats as any other failure.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace medialib {

class ELibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by StrToInt for a text that is not a whole number.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Media {
 public:
  virtual ~Media() = default;
  // The attribute's value as text; "" for an attribute the entry does not have.
  virtual std::string getItemInfo(const std::string& attribute) = 0;
};

class Playlist {
 public:
  virtual ~Playlist() = default;
  virtual int count() = 0;
  // Entry i, counted from 0.
  virtual std::unique_ptr<Media> Item(int i) = 0;
};

class MediaCollection {
 public:
  virtual ~MediaCollection() = default;
  // The entries whose attribute equals value, first entry first; an empty list when none does.
  virtual std::unique_ptr<Playlist> getByAttribute(const std::string& attribute,
                                                   const std::string& value) = 0;
};

// What a batch of lookups tells the library before it begins.
struct LookupPlan {
  // The paths the batch will ask for, in this order (each perhaps more than once in a row), or
  // null. The library may read ahead along them. The list must outlive the batch.
  const std::vector<std::string>* paths = nullptr;
  // Asked every few milliseconds while a lookup waits for another program's write to end; false
  // ends the wait at once, and the lookup then fails as one that waited too long. Empty: the
  // lookup waits its full time.
  std::function<bool()> keepWaiting;
};

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  virtual std::unique_ptr<MediaCollection> mediaCollection() = 0;
  // A batch of lookups (see LookupSession) begins and ends; calls nest, and the outermost plan
  // counts. By default nothing happens.
  virtual void beginLookups(const LookupPlan& plan) { (void)plan; }
  virtual void endLookups() {}
  // How many entries hold a rating (user or effective, 1 to 5 stars), for the person; -1 when the
  // library cannot tell.
  virtual long long ratedEntries() { return -1; }
  // How many files of the current (or last) run were looked up without the library because
  // another program kept it locked; 0 by default.
  virtual long long lookupsLockedOut() { return 0; }
};

// While a session lives, the library may answer lookups from entries it read ahead along the
// plan's paths: the entries of the next few dozen paths are read together, in one read
// transaction of at most a few milliseconds, and serve for up to 50 ms. No lock is held between
// those reads (in particular not while the caller reads its files), so another program writing
// the library waits a few milliseconds at most; its changes show up in answers read after its
// commit. Without a session every lookup sees the library as it is at that moment.
class LookupSession {
 public:
  explicit LookupSession(MediaPlayer& player, LookupPlan plan = {}) : m_player(player) {
    m_player.beginLookups(plan);
  }
  ~LookupSession() { m_player.endLookups(); }
  LookupSession(const LookupSession&) = delete;
  LookupSession& operator=(const LookupSession&) = delete;

 private:
  MediaPlayer& m_player;
};

// Opens the library file (SONILIST_MEDIA_LIBRARY, else $XDG_DATA_HOME/sonilist/medialibrary.sqlite,
// else ~/.local/share/sonilist/medialibrary.sqlite), creating it with its schema when it does not
// exist. Throws ELibraryError when it cannot be opened or created, or is not a library of ours.
// getByAttribute("SourceURL", path) finds the entries stored under the path as given or under any
// spelling of its lexically normalised absolute form ("/a/b.mp3" finds "/a//b.mp3" and
// "/a/./b.mp3"); letter case counts. A library locked by a writer is waited on for up to three
// seconds once in a run (less when the session's plan ends the wait; later locks for 0.1 s); a
// lock that outlasts the wait, or is held when the library is opened, leaves the library out:
// lookups find nothing in it and are counted (lookupsLockedOut), and it is tried again at most once
// a second. A library that cannot be written (a read-only file or folder) is opened to be read
// only.
std::unique_ptr<MediaPlayer> ConnectMediaPlayer();
// The file the library is kept in, by the rules above; an empty text when no home folder is known.
std::string DefaultLibraryPath();
// The same for a library at an explicit path.
std::unique_ptr<MediaPlayer> ConnectMediaPlayer(const std::string& libraryPath);

// Leading blanks, an optional sign, decimal digits, or hexadecimal after "$" or "0x". Anything else
// throws EConvertError(ConversionErrorText(text)).
int StrToInt(const std::string& text);
// The platform's message for a text that is no whole number, in the person's language (see
// common/message_language.h): "'abc' ist kein gültiger Integerwert" under a German locale,
// "'abc' is not a valid integer value" otherwise.
std::string ConversionErrorText(const std::string& text);

// The library's rating scale: 0 (unrated), 1, 25, 50, 75 and 99 for one to five stars. Stars for a
// value, -1 for a value off the scale; the value for 0 to 5 stars ("0" for any other count).
int StarsOfRating(int value);
std::string RatingOfStars(int stars);

// Star counts 0 to 5 from "UserEffectiveRating" and "UserRating" of the first entry for FileName;
// -1 when the file is not in the library or the value is not on the rating scale.
void GetRatings(MediaPlayer& player, const std::string& FileName, int& EffectiveStars,
                int& UserStars);

// The "WM/Genre" text of the first entry for FileName; "" when the library does not hold the file.
void GetLibraryGenre(MediaPlayer& player, const std::string& FileName, std::string& Genre);

}  // namespace medialib
