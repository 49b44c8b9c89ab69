#pragma once
// Internal to medialib/.
// The libraries of the media players people use on Linux, read as they are on disk: each reader
// gives a map from a file's path (decoded and normalised as local_path.h says) to the player's
// rating and genre for it. The files are only read, never written or kept open.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace medialib {

enum class PlayerFormat {
  Rhythmbox,   // rhythmdb.xml: <entry type="song"> with <location>, <rating> 0-5, <genre>
  Strawberry,  // SQLite, table songs: url, rating 0-1 (-1 unrated), genre, unavailable
  Clementine,  // SQLite, table songs: filename, rating 0-1 (-1 unrated), genre, unavailable
  Elisa,       // SQLite, table Tracks: FileName, Rating 0-10, Genre
};

// What a player's library says of one file.
struct PlayerValues {
  int stars = 0;  // 1 to 5; 0 when the player has no rating for the file
  std::string_view genre;
};

// The songs of one library by path, built once and then only looked up. A library of 50,000 songs
// is read at every start and looked up once for every file of a run, so the paths and genres are
// kept back to back in blocks of text (a table read in parts brings its parts' blocks along,
// uncopied), and an open-addressing index of their hashes finds them in a probe or two.
class PathTable {
 public:
  // Adds a song; the first song added for a path answers for it.
  void add(std::string_view path, int stars, std::string_view genre);
  // Room for about this many songs with this many bytes of text.
  void reserve(std::size_t songs, std::size_t bytes);
  // Adds every song of other after those already here.
  void append(PathTable&& other);
  // Builds the index; add() and append() are no longer called after it.
  void finish();

  std::optional<PlayerValues> find(std::string_view path) const;
  bool empty() const { return m_items.empty(); }
  // Songs added, a path added twice counted twice.
  std::size_t size() const { return m_items.size(); }

 private:
  struct Item {
    std::uint32_t block;  // in m_blocks
    std::uint32_t path;   // offset in the block; the genre follows the path
    std::uint32_t pathLength, genreLength;
    int stars;
  };
  struct Slot {
    std::uint32_t item;   // index in m_items + 1; 0 for an empty slot
    std::uint32_t check;  // the hash's high half, looked at before the path
  };
  std::string_view pathOf(const Item& item) const {
    return std::string_view(m_blocks[item.block]).substr(item.path, item.pathLength);
  }
  std::string& lastBlock();

  // How far the pages of a buffer being filled are known to be present.
  class Ahead {
   public:
    // Makes present the pages of data (of capacity bytes) up to needed bytes, and some beyond.
    void reach(const void* data, std::size_t capacity, std::size_t needed);

   private:
    const void* m_data = nullptr;
    std::size_t m_end = 0;
  };

  std::vector<std::string> m_blocks;
  std::vector<Item> m_items;
  std::vector<Slot> m_slots;  // a power of two of them, at most half used
  Ahead m_textAhead, m_itemsAhead;
};

// One library as read. Only songs with a rating or a genre are kept in byPath.
struct PlayerLibrary {
  PathTable byPath;
  std::size_t songs = 0;  // entries naming a local file
  std::size_t rated = 0;  // of those, entries with a rating
};

// A library that cannot be read as one of its format: damaged, of another schema, unreadable.
// The message says why, for the person.
class EPlayerLibrary : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the library in file. Throws EPlayerLibrary when it cannot be read; std::bad_alloc passes.
PlayerLibrary ReadPlayerLibrary(PlayerFormat format, const std::string& file);

// The two readers behind it. A rhythmdb.xml of more than two partSize bytes is read in parts of at
// least that size at once, on as many threads as there are processors (at most four). With scan
// false it is read with the XML parser alone (what the scan gives is checked against it).
inline constexpr std::size_t kRhythmdbPartSize = std::size_t(4) << 20;
PlayerLibrary ReadRhythmdb(const std::string& file, std::size_t partSize = kRhythmdbPartSize,
                           bool scan = true);
PlayerLibrary ReadPlayerDatabase(PlayerFormat format, const std::string& file);

// A player's rating on a scale of perStar units a star (Rhythmbox 1, Strawberry and Clementine 0.2,
// Elisa 2) as stars: half stars round down, a rating above zero is at least one star, more than
// five stars are five. 0 for no rating (zero, negative, not a number).
int StarsOnScale(double rating, double perStar);

// Adds one song to library: counts it, and keeps it when it says anything. path as it comes from
// LocalPathOfUrl.
void AddSong(PlayerLibrary& library, std::string_view path, int stars, std::string_view genre);

}  // namespace medialib
