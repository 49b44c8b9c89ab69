#include "run/file_rating.h"

#include <sys/xattr.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "id3v2/tag.h"

namespace run {
namespace {

constexpr std::string_view kWindowsMediaPlayer = "Windows Media Player 9 Series";

// Half stars round down; a rating above zero is at least one star.
int starsOnScale(double rating, double perStar) {
  if (!(rating > 0)) return 0;
  const double stars = std::floor(rating / perStar + 1e-6);
  return stars < 1 ? 1 : stars > 5 ? 5 : static_cast<int>(stars);
}

// The popularimeter's rating byte as stars, by the bands Windows Media Player writes (1, 64, 128,
// 196, 255) and most taggers read.
int popmStars(std::uint8_t rating) {
  if (rating == 0) return 0;
  if (rating < 32) return 1;
  if (rating < 96) return 2;
  if (rating < 160) return 3;
  if (rating < 224) return 4;
  return 5;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

double numberIn(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? value : 0;
}

// The frame's bytes as the file meant them: unsynchronisation removed and compression undone, as
// for a text frame. nullptr for an encrypted frame or one that cannot be restored.
const id3v2::MemoryStream* restoredData(id3v2::Tid3v2tag& tag, std::uint32_t i) {
  if (tag.Frames.FrameUnsynchronised(i)) tag.Frames.RemoveFrameUnsync(i);
  if (tag.Frames.FrameEncrypted(i)) return nullptr;
  if (tag.Frames.DataCompressed(i) && tag.Frames.DecompressFrame(i) != id3v2::InflateResult::Done) return nullptr;
  return &tag.Frames.Item(i).Data;
}

// POPM (id3v2.3.0 4.18): e-mail address (ISO-8859-1, NUL-terminated), rating byte, play counter.
// -1 when the frame holds no rating byte.
int popmRating(const id3v2::MemoryStream& data, bool& fromWindowsMediaPlayer) {
  std::size_t end = 0;
  while (end < data.size() && data[end] != 0) ++end;
  if (end + 1 >= data.size()) return -1;
  fromWindowsMediaPlayer =
      std::string_view(reinterpret_cast<const char*>(data.data()), end) == kWindowsMediaPlayer;
  return data[end + 1];
}

// TXXX (id3v2.3.0 4.2.2): encoding byte, description, terminator (two zero bytes on a two-byte
// boundary in UTF-16), value. The offset of the value; 0 when the frame has none.
std::uint32_t txxxValueStart(const id3v2::MemoryStream& data) {
  if (data.empty()) return 0;
  const bool wide = data[0] == 1 || data[0] == 2;
  for (std::size_t i = 1; i < data.size(); i += wide ? 2 : 1) {
    if (!wide && data[i] == 0) return static_cast<std::uint32_t>(i + 1);
    if (wide && i + 1 < data.size() && data[i] == 0 && data[i + 1] == 0) {
      return static_cast<std::uint32_t>(i + 2);
    }
  }
  return 0;
}

}  // namespace

int TagRatingStars(id3v2::Tid3v2tag& tag) {
  int playerPopm = -1, firstPopm = -1, fmps = 0;
  bool fmpsSeen = false;
  for (std::uint32_t i = 1; i <= tag.Frames.Count(); ++i) {
    const std::string& id = tag.Frames.Item(i).FrameID;
    if (id == "POPM") {
      const id3v2::MemoryStream* data = restoredData(tag, i);
      bool fromWindowsMediaPlayer = false;
      const int rating = data ? popmRating(*data, fromWindowsMediaPlayer) : -1;
      if (rating < 0) continue;
      if (fromWindowsMediaPlayer && playerPopm < 0) playerPopm = rating;
      if (firstPopm < 0) firstPopm = rating;
    } else if (id == "TXXX" && !fmpsSeen) {
      const id3v2::MemoryStream* data = restoredData(tag, i);
      const std::uint32_t valueStart = data ? txxxValueStart(*data) : 0;
      if (valueStart == 0) continue;
      std::string description, value;
      id3v2::Tid3v2tag::DecodeFrameText(*data, 1, valueStart - 1, (*data)[0], description, false);
      if (!equalsNoCase(description, "FMPS_Rating")) continue;
      fmpsSeen = true;
      id3v2::Tid3v2tag::DecodeFrameText(*data, valueStart, 0, (*data)[0], value, false);
      fmps = starsOnScale(numberIn(value), 0.2);
    }
  }
  const int popm = playerPopm >= 0 ? playerPopm : firstPopm;
  if (popm > 0) return popmStars(static_cast<std::uint8_t>(popm));
  return fmps;
}

int AttributeRatingStars(const std::string& path) {
  char value[16];
  const ssize_t size = ::getxattr(path.c_str(), "user.baloo.rating", value, sizeof value);
  if (size <= 0) return 0;
  return starsOnScale(numberIn(std::string_view(value, static_cast<std::size_t>(size))), 2.0);
}

}  // namespace run
