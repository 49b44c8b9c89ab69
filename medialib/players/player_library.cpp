#include "medialib/players/player_library.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>

namespace medialib {
namespace {

bool isBlank(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

}  // namespace

PlayerLibrary ReadPlayerLibrary(PlayerFormat format, const std::string& file) {
  return format == PlayerFormat::Rhythmbox ? ReadRhythmdb(file) : ReadPlayerDatabase(format, file);
}

int StarsOnScale(double rating, double perStar) {
  if (!(rating > 0) || !(perStar > 0)) return 0;
  // The small allowance keeps 0.6 / 0.2 (2.9999999999999996 in binary) at three stars.
  const double stars = std::floor(rating / perStar + 1e-6);
  if (stars < 1) return 1;
  if (stars > 5) return 5;
  return static_cast<int>(stars);
}

void AddSong(PlayerLibrary& library, std::string_view path, int stars, std::string_view genre) {
  ++library.songs;
  if (stars > 0) ++library.rated;
  if (stars <= 0 && isBlank(genre)) return;
  library.byPath.add(path, stars, genre);
}

void PathTable::reserve(std::size_t songs, std::size_t bytes) {
  m_items.reserve(songs);
  m_text.reserve(bytes);
}

void PathTable::add(std::string_view path, int stars, std::string_view genre) {
  // Offsets are 32 bits: a library past 4 GiB of text is not one a player wrote.
  if (m_text.size() + path.size() + genre.size() > std::numeric_limits<std::uint32_t>::max() ||
      m_items.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();
  }
  Item item{};
  item.hash = std::hash<std::string_view>()(path);
  item.order = static_cast<std::uint32_t>(m_items.size());
  item.path = static_cast<std::uint32_t>(m_text.size());
  item.pathLength = static_cast<std::uint32_t>(path.size());
  m_text.append(path);
  item.genre = static_cast<std::uint32_t>(m_text.size());
  item.genreLength = static_cast<std::uint32_t>(genre.size());
  m_text.append(genre);
  item.stars = stars;
  m_items.push_back(item);
}

void PathTable::append(PathTable&& other) {
  if (m_items.empty()) {
    *this = std::move(other);
    return;
  }
  if (m_text.size() + other.m_text.size() > std::numeric_limits<std::uint32_t>::max() ||
      m_items.size() + other.m_items.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();
  }
  const auto textBase = static_cast<std::uint32_t>(m_text.size());
  const auto orderBase = static_cast<std::uint32_t>(m_items.size());
  m_text.append(other.m_text);
  m_items.reserve(m_items.size() + other.m_items.size());
  for (Item item : other.m_items) {
    item.path += textBase;
    item.genre += textBase;
    item.order += orderBase;
    m_items.push_back(item);
  }
  other = PathTable();
}

void PathTable::finish() {
  std::sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.order < b.order;
  });
}

std::optional<PlayerValues> PathTable::find(std::string_view path) const {
  const std::uint64_t hash = std::hash<std::string_view>()(path);
  auto it = std::lower_bound(m_items.begin(), m_items.end(), hash,
                             [](const Item& item, std::uint64_t h) { return item.hash < h; });
  for (; it != m_items.end() && it->hash == hash; ++it) {
    if (text(it->path, it->pathLength) == path) {
      return PlayerValues{it->stars, text(it->genre, it->genreLength)};
    }
  }
  return std::nullopt;
}

}  // namespace medialib
