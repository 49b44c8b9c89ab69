#pragma once
// Where ratings and library genres come from: Sonilist's own library first, then the libraries of
// the media players found at their default places in the person's home (Rhythmbox, Strawberry,
// Clementine, Elisa, also as Flatpaks). Together they answer as one media library.
//
// Each player's library is read once into memory, starting when the sources are made (in the
// background: the first question that needs a library waits for it), from a private copy when it
// is locked; a damaged one or one of another schema is skipped and reported. It is read again
// when a batch of lookups begins and its file has changed since. For a path, the first source that
// holds a rating gives it: Sonilist's library as it stands (its user and effective ratings), else
// the first player's stars on the library's scale (1, 25, 50, 75, 99) as a user rating. The genre
// is Sonilist's when not blank, else the first player's that is not blank. A Sonilist rating that
// is not a number is handed on as it is (the ratings question then fails for that file alone, as
// it does without the players).

#include <memory>
#include <string>
#include <vector>

#include "medialib/media_library.h"

namespace medialib {

class PlayerSet;

// One place ratings may come from, as last looked at.
struct RatingSource {
  enum class State {
    Missing,  // no file at this place
    Read,     // read; its songs and ratings counted
    Skipped,  // there, but could not be read: problem says why
  };
  std::string name;  // "Sonilist library", "Rhythmbox", "Strawberry Flatpak", ...
  std::string file;
  State state = State::Missing;
  long long songs = -1;  // entries with a local file; -1 when not counted
  long long rated = -1;  // of those, entries with a rating; -1 when not counted
  std::string problem;
};

class RatingSources : public MediaPlayer {
 public:
  // own is Sonilist's library, kept in ownFile (named in the report). With withPlayers false the
  // players are not looked for: ratings and genres come from Sonilist's library alone. A null own
  // leaves Sonilist's library out: the players (and the files' own tags) answer alone, and the
  // report says why (ownProblem; an empty one means the file does not exist).
  RatingSources(std::unique_ptr<MediaPlayer> own, std::string ownFile, bool withPlayers,
                std::string ownProblem = {});
  ~RatingSources() override;

  std::unique_ptr<MediaCollection> mediaCollection() override;
  // The outermost begin reads again every player library whose file changed.
  void beginLookups(const LookupPlan& plan) override;
  void endLookups() override;
  long long ratedEntries() override;
  long long lookupsLockedOut() override;

  // Sonilist's library first, then every place a player's library was looked for, in order of
  // precedence.
  std::vector<RatingSource> sources();
  // For the person, the sources that were read, for example
  // "Ratings: Rhythmbox (2,314 rated), Sonilist library (12)".
  std::string summaryLine();
  // One line for each library that had to be skipped or left out, naming it and saying why.
  std::vector<std::string> warningLines();

  // Used by the lookups.
  struct Answer;
  std::shared_ptr<const Answer> answer(const std::string& path);

 private:
  std::unique_ptr<MediaPlayer> m_own;  // null: left out
  std::string m_ownFile;
  std::string m_ownProblem;
  std::unique_ptr<PlayerSet> m_players;
  int m_sessions = 0;
  std::string m_lastPath;
  std::shared_ptr<const Answer> m_last;
};

// Sonilist's library at its default place (ConnectMediaPlayer()) with the players at theirs. A
// library of Sonilist's that cannot be opened or created (a home that cannot be written, a file
// that is not ours) is left out and named in warningLines(), as a player's library that cannot be
// read: the files' own ratings serve whatever else is missing, so nothing here makes it fail.
std::unique_ptr<RatingSources> ConnectRatingSources(bool withPlayers = true);
// The same for Sonilist's library in ownFile. With createOwn false a library that does not exist
// is left out rather than created, so that a question about the sources changes nothing.
std::unique_ptr<RatingSources> ConnectRatingSources(const std::string& ownFile, bool withPlayers,
                                                    bool createOwn);

// 1234567 as "1,234,567".
std::string GroupedCount(long long count);

}  // namespace medialib
