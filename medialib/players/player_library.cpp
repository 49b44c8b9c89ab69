/*
 * The shared part of the player readers: choosing the Rhythmbox or SQLite reader, turning ratings
 * into stars, counting songs, and the PathTable that keeps them. Songs go into the last text block
 * through add(), or whole tables are spliced on through append(). finish() then builds an
 * open-addressing index once, and find() probes it by hash, comparing the stored high half before
 * the path's text. The Ahead members make pages of the growing text and item buffers present ahead
 * of the writes.
 */
#include "medialib/players/player_library.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>

namespace medialib {
namespace {

// Any byte up to 32 (space and control characters) counts as blank; UTF-8 bytes above 127 do not.
bool isBlank(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// Memory [begin, begin + bytes) about to be written, its pages made present in one call. Page by
// page, the first write to each costs a trap, which on some machines is most of the cost of
// filling a large table. Only a hint.
void makePresent(const void* begin, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  // Only whole pages inside the range are advised: with 4096-byte pages, start 5000 and 10000
  // bytes give first 8192 and last 12288, one page.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + bytes) & ~(page - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
#else
  (void)begin;
  (void)bytes;
#endif
}

// Pages are made present this many bytes ahead of what is written.
constexpr std::size_t kPresentStep = std::size_t(256) << 10;

}  // namespace

void PathTable::Ahead::reach(const void* data, std::size_t capacity, std::size_t needed) {
  // Another address means the buffer was reallocated, so none of its pages are known present.
  if (data != m_data) {
    m_data = data;
    m_end = 0;
  }
  if (needed <= m_end || m_end >= capacity) return;
  // Goes at least kPresentStep past what is known, never past capacity: m_end 0, needed 100 and a
  // 1 MiB capacity give 256 KiB.
  const std::size_t end = std::min(capacity, std::max(needed, m_end + kPresentStep));
  makePresent(static_cast<const char*>(data) + m_end, end - m_end);
  m_end = end;
}

PlayerLibrary ReadPlayerLibrary(PlayerFormat format, const std::string& file) {
  return format == PlayerFormat::Rhythmbox ? ReadRhythmdb(file) : ReadPlayerDatabase(format, file);
}

int StarsOnScale(double rating, double perStar) {
  // Written as negations so that NaN also gives 0.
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
  // A song with neither rating nor genre is counted but not stored, so find() gives nullopt for
  // it.
  if (stars <= 0 && isBlank(genre)) return;
  library.byPath.add(path, stars, genre);
}

std::string& PathTable::lastBlock() {
  if (m_blocks.empty()) m_blocks.emplace_back();
  return m_blocks.back();
}

void PathTable::reserve(std::size_t songs, std::size_t bytes) {
  m_items.reserve(songs);
  lastBlock().reserve(bytes);
}

void PathTable::add(std::string_view path, int stars, std::string_view genre) {
  std::string& text = lastBlock();
  // Offsets are 32 bits: a library past 4 GiB of text is not one a player wrote.
  if (text.size() + path.size() + genre.size() > std::numeric_limits<std::uint32_t>::max() ||
      m_items.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::bad_alloc();
  }
  // Called before the appends, so the pages they write are already present; a reallocation they
  // cause is seen at the next call by its new address.
  m_textAhead.reach(text.data(), text.capacity(), text.size() + path.size() + genre.size());
  m_itemsAhead.reach(m_items.data(), m_items.capacity() * sizeof(Item),
                     (m_items.size() + 1) * sizeof(Item));
  Item item{};
  item.block = static_cast<std::uint32_t>(m_blocks.size() - 1);
  item.path = static_cast<std::uint32_t>(text.size());
  item.pathLength = static_cast<std::uint32_t>(path.size());
  item.genreLength = static_cast<std::uint32_t>(genre.size());
  item.stars = stars;
  text.append(path);
  text.append(genre);
  m_items.push_back(item);
}

void PathTable::append(PathTable&& other) {
  // An empty table takes other whole, blocks and items as they are.
  if (m_items.empty()) {
    *this = std::move(other);
    return;
  }
  if (m_items.size() + other.m_items.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::bad_alloc();
  }
  const auto blockBase = static_cast<std::uint32_t>(m_blocks.size());
  for (std::string& block : other.m_blocks) m_blocks.push_back(std::move(block));
  m_items.reserve(m_items.size() + other.m_items.size());
  for (Item item : other.m_items) {
    // Other's block numbers move past the blocks already here: with two here, its block 0 becomes
    // 2.
    item.block += blockBase;
    m_items.push_back(item);
  }
  other = PathTable();
}

void PathTable::finish() {
  std::size_t size = 16;
  while (size < m_items.size() * 2) size *= 2;
  m_slots.clear();
  m_slots.reserve(size);
  // Advised after reserve allocates and before assign writes the zeros.
  makePresent(m_slots.data(), size * sizeof(Slot));
  m_slots.assign(size, Slot{0, 0});
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    const std::string_view path = pathOf(m_items[i]);
    const std::uint64_t hash = std::hash<std::string_view>()(path);
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = m_slots[at];
      if (slot.item == 0) {
        // Stored as i + 1, since 0 marks an empty slot.
        slot = Slot{static_cast<std::uint32_t>(i + 1), check};
        break;
      }
      // A path added before answers for it.
      if (slot.check == check && pathOf(m_items[slot.item - 1]) == path) break;
    }
  }
}

std::optional<PlayerValues> PathTable::find(std::string_view path) const {
  if (m_slots.empty()) return std::nullopt;
  const std::uint64_t hash = std::hash<std::string_view>()(path);
  const auto check = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = m_slots[at];
    if (slot.item == 0) return std::nullopt;
    // A differing check moves on to the next slot without comparing text; the probe stops only at
    // an empty slot or a match.
    if (slot.check != check) continue;
    const Item& item = m_items[slot.item - 1];
    if (pathOf(item) == path) {
      // The genre lies right after the path in the same block.
      return PlayerValues{item.stars, std::string_view(m_blocks[item.block])
                                          .substr(item.path + item.pathLength, item.genreLength)};
    }
  }
}

}  // namespace medialib
