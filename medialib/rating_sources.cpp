#include "medialib/rating_sources.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/number_text.h"
#include "medialib/local_path.h"
#include "medialib/players/player_library.h"
#include "medialib/players/player_places.h"

namespace medialib {

// What the sources say of one path, in the shape of a library entry.
struct RatingSources::Answer {
  bool known = false;  // some source holds an entry for the path
  std::string userRating = "0", effectiveRating = "0", genre;
};

namespace {

bool isBlank(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// The identity of a library file as last seen, to tell whether it must be read again.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileStamp of(const std::string& file) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
  }
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

// Never leaves by an exception: a library that cannot be read is reported, not a failure.
RatingSource::State readInto(const PlayerPlace& place, PlayerLibrary& library,
                             std::string& problem) {
  try {
    library = ReadPlayerLibrary(place.format, place.file);
    return RatingSource::State::Read;
  } catch (const std::exception& e) {
    library = PlayerLibrary();
    problem = e.what();
    return RatingSource::State::Skipped;
  }
}

class OneAnswer : public Media {
 public:
  OneAnswer(std::shared_ptr<const RatingSources::Answer> answer, std::string path)
      : m_answer(std::move(answer)), m_path(std::move(path)) {}
  std::string getItemInfo(const std::string& attribute) override;

 private:
  std::shared_ptr<const RatingSources::Answer> m_answer;
  std::string m_path;
};

class AnswerList : public Playlist {
 public:
  AnswerList(std::shared_ptr<const RatingSources::Answer> answer, std::string path)
      : m_answer(std::move(answer)), m_path(std::move(path)) {}
  int count() override;
  std::unique_ptr<Media> Item(int i) override {
    if (i != 0 || count() == 0) {
      throw ELibraryError("Media library: entry " + std::to_string(i) + " out of range");
    }
    return std::make_unique<OneAnswer>(m_answer, m_path);
  }

 private:
  std::shared_ptr<const RatingSources::Answer> m_answer;
  std::string m_path;
};

class AnswerCollection : public MediaCollection {
 public:
  explicit AnswerCollection(RatingSources& sources) : m_sources(sources) {}
  std::unique_ptr<Playlist> getByAttribute(const std::string& attribute,
                                           const std::string& value) override {
    if (attribute != "SourceURL") {
      throw ELibraryError("Media library: entries cannot be looked up by " + attribute);
    }
    return std::make_unique<AnswerList>(m_sources.answer(value), value);
  }

 private:
  RatingSources& m_sources;
};

std::string OneAnswer::getItemInfo(const std::string& attribute) {
  if (attribute == "SourceURL") return m_path;
  if (attribute == "UserRating") return m_answer->userRating;
  if (attribute == "UserEffectiveRating") return m_answer->effectiveRating;
  if (attribute == "WM/Genre") return m_answer->genre;
  return "";
}

int AnswerList::count() { return m_answer->known ? 1 : 0; }

}  // namespace

// The players' libraries: every default place, and what was read at each. The libraries are read
// on threads of their own, all at once, while the caller goes on (a run walks its folders
// meanwhile); whatever asks for their contents waits for the reading to end.
class PlayerSet {
 public:
  struct Entry {
    PlayerPlace place;
    FileStamp stamp;
    RatingSource::State state = RatingSource::State::Missing;
    std::string problem;
    PlayerLibrary library;
  };

  explicit PlayerSet(std::vector<PlayerPlace> places) {
    for (PlayerPlace& place : places) m_entries.push_back({std::move(place), {}, {}, {}, {}});
    start();
  }
  ~PlayerSet() { settle(); }
  PlayerSet(const PlayerSet&) = delete;
  PlayerSet& operator=(const PlayerSet&) = delete;

  // Starts reading every library whose file changed since it was last read.
  void start() {
    settle();
    for (Entry& e : m_entries) {
      const FileStamp now = FileStamp::of(e.place.file);
      if (now == e.stamp && e.state != RatingSource::State::Missing) continue;
      if (!now.exists && e.state == RatingSource::State::Missing) continue;
      e.stamp = now;
      e.problem.clear();
      e.library = PlayerLibrary();
      if (!now.exists) {
        e.state = RatingSource::State::Missing;
        continue;
      }
      const auto read = [&e] { e.state = readInto(e.place, e.library, e.problem); };
      try {
        m_loads.push_back(std::async(std::launch::async, read));
      } catch (const std::system_error&) {
        read();  // no thread to be had: read it now
      }
    }
  }

  const std::vector<Entry>& entries() {
    settle();
    return m_entries;
  }

  // The first library holding a rating for path gives the stars, the first with a genre that is
  // not blank the genre.
  void find(std::string_view normalPath, int& stars, std::string& genre) {
    stars = 0;
    genre.clear();
    for (const Entry& e : entries()) {
      if (e.library.byPath.empty()) continue;
      const std::optional<PlayerValues> found = e.library.byPath.find(normalPath);
      if (!found) continue;
      if (stars == 0) stars = found->stars;
      if (genre.empty() && !isBlank(found->genre)) genre = found->genre;
      if (stars > 0 && !genre.empty()) return;
    }
  }

  bool anyRead() {
    for (const Entry& e : entries()) {
      if (!e.library.byPath.empty()) return true;
    }
    return false;
  }

 private:
  void settle() {
    for (std::future<void>& load : m_loads) load.get();
    m_loads.clear();
  }

  std::vector<Entry> m_entries;
  std::vector<std::future<void>> m_loads;  // after m_entries: joined before they go
};

RatingSources::RatingSources(std::unique_ptr<MediaPlayer> own, std::string ownFile,
                             bool withPlayers, std::string ownProblem)
    : m_own(std::move(own)),
      m_ownFile(std::move(ownFile)),
      m_ownProblem(std::move(ownProblem)),
      m_players(std::make_unique<PlayerSet>(withPlayers ? DefaultPlayerPlaces()
                                                        : std::vector<PlayerPlace>())) {}

RatingSources::~RatingSources() = default;

std::unique_ptr<MediaCollection> RatingSources::mediaCollection() {
  // With no player library to ask, Sonilist's library answers alone, exactly as it is.
  if (m_own && !m_players->anyRead()) return m_own->mediaCollection();
  return std::make_unique<AnswerCollection>(*this);
}

void RatingSources::beginLookups(const LookupPlan& plan) {
  if (m_sessions++ == 0) {
    m_last.reset();
    m_players->start();
  }
  if (m_own) m_own->beginLookups(plan);
}

void RatingSources::endLookups() {
  if (m_own) m_own->endLookups();
  if (m_sessions > 0 && --m_sessions == 0) m_last.reset();
}

long long RatingSources::ratedEntries() { return m_own ? m_own->ratedEntries() : -1; }

long long RatingSources::lookupsLockedOut() { return m_own ? m_own->lookupsLockedOut() : 0; }

namespace {

// Stars for a rating text of Sonilist's library; -1 off the scale. Throws EConvertError for a text
// that is not a number.
int starsOfText(const std::string& text) { return StarsOfRating(StrToInt(text)); }

}  // namespace

std::shared_ptr<const RatingSources::Answer> RatingSources::answer(const std::string& path) {
  // Within a batch the record's two questions about a file (genre, then ratings) share one answer.
  if (m_sessions > 0 && m_last && m_lastPath == path) return m_last;

  auto answer = std::make_shared<Answer>();
  // Sonilist's library as it stands: its first entry's values.
  bool rated = false;
  std::unique_ptr<Playlist> list;
  if (m_own) {
    const std::unique_ptr<MediaCollection> collection = m_own->mediaCollection();
    if (!collection) throw ELibraryError("The media library gave no media collection");
    list = collection->getByAttribute("SourceURL", path);
    if (!list) throw ELibraryError("The media library gave no result list");
  }
  if (list && list->count() > 0) {
    const std::unique_ptr<Media> entry = list->Item(0);
    if (!entry) throw ELibraryError("The media library gave no entry");
    answer->known = true;
    answer->userRating = entry->getItemInfo("UserRating");
    answer->effectiveRating = entry->getItemInfo("UserEffectiveRating");
    answer->genre = entry->getItemInfo("WM/Genre");
    try {
      rated = starsOfText(answer->userRating) > 0 || starsOfText(answer->effectiveRating) > 0;
    } catch (const EConvertError&) {
      // Not a number: the values stay as they are, and the ratings question fails for this file
      // as it would without the players (the run counts the file); no other source stands in.
      rated = true;
    }
  }
  if (m_players->anyRead() && (!rated || isBlank(answer->genre))) {
    int stars = 0;
    std::string genre;
    if (IsNormalAbsolute(path)) {
      m_players->find(path, stars, genre);
    } else {
      m_players->find(NormalPath(path), stars, genre);
    }
    if (stars > 0 && !rated) {
      answer->userRating = RatingOfStars(stars);
      answer->effectiveRating = RatingOfStars(0);
      answer->known = true;
    }
    if (!genre.empty() && isBlank(answer->genre)) {
      answer->genre = genre;
      answer->known = true;
    }
  }
  if (m_sessions > 0) {
    m_lastPath = path;
    m_last = answer;
  }
  return answer;
}

std::vector<RatingSource> RatingSources::sources() {
  std::vector<RatingSource> list;
  RatingSource own;
  own.name = "Sonilist library";
  own.file = m_ownFile;
  own.problem = m_ownProblem;
  if (!m_own) {
    own.state = m_ownProblem.empty() ? RatingSource::State::Missing : RatingSource::State::Skipped;
  } else {
    own.state = RatingSource::State::Read;
    // A count for the person only: a library that cannot give it now is named without one.
    try {
      own.rated = m_own->ratedEntries();
    } catch (const ELibraryError&) {
      own.rated = -1;
    }
  }
  list.push_back(own);
  for (const PlayerSet::Entry& e : m_players->entries()) {
    RatingSource source;
    source.name = e.place.name;
    source.file = e.place.file;
    source.state = e.state;
    source.problem = e.problem;
    if (e.state == RatingSource::State::Read) {
      source.songs = static_cast<long long>(e.library.songs);
      source.rated = static_cast<long long>(e.library.rated);
    }
    list.push_back(source);
  }
  return list;
}

std::string RatingSources::summaryLine() {
  const std::vector<RatingSource> all = sources();
  std::vector<std::string> named;
  // The players first, then Sonilist's own library, which most people leave nearly empty.
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].state != RatingSource::State::Read) continue;
    named.push_back(all[i].name + " (" + GroupedCount(all[i].rated) + " rated)");
  }
  if (all[0].state == RatingSource::State::Read) {
    named.push_back(all[0].name);
    if (all[0].rated >= 0) named.back() += " (" + GroupedCount(all[0].rated) + ")";
  }
  if (named.empty()) return "Ratings: the files' own tags only";
  std::string line = "Ratings: ";
  for (std::size_t i = 0; i < named.size(); ++i) line += (i ? ", " : "") + named[i];
  return line;
}

std::vector<std::string> RatingSources::warningLines() {
  std::vector<std::string> lines;
  const std::vector<RatingSource> all = sources();
  if (all[0].state == RatingSource::State::Skipped) {
    lines.push_back(all[0].name + " left out: " + all[0].problem);  // the problem names the file
  }
  if (const long long files = lookupsLockedOut(); files > 0) {
    lines.push_back(all[0].name + " " + m_ownFile + " left out for " + GroupedCount(files) +
                    (files == 1 ? " file" : " files") +
                    ": another program kept it locked for longer than three seconds");
  }
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].state != RatingSource::State::Skipped) continue;
    lines.push_back(all[i].name + " library skipped: " + all[i].file + ": " + all[i].problem);
  }
  return lines;
}

std::unique_ptr<RatingSources> ConnectRatingSources(bool withPlayers) {
  return ConnectRatingSources(DefaultLibraryPath(), withPlayers, true);
}

std::unique_ptr<RatingSources> ConnectRatingSources(const std::string& ownFile, bool withPlayers,
                                                    bool createOwn) {
  std::unique_ptr<MediaPlayer> own;
  std::string problem;
  std::error_code ec;
  if (createOwn || std::filesystem::exists(ownFile, ec)) {
    try {
      own = ConnectMediaPlayer(ownFile);
    } catch (const ELibraryError& e) {
      problem = e.what();
    }
  }
  return std::make_unique<RatingSources>(std::move(own), ownFile, withPlayers, problem);
}

std::string GroupedCount(long long count) {
  const std::string digits =
      common::groupedDigits(static_cast<std::uint64_t>(count < 0 ? -count : count));
  return count < 0 ? "-" + digits : digits;
}

}  // namespace medialib
