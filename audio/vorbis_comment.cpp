#include "audio/vorbis_comment.h"

#include <algorithm>
#include <utility>

#include "common/utf8.h"

namespace audio {

namespace {

// Where a comment's value goes: a field, YEAR (a Date only when no DATE comes), a cover (noted,
// never kept) or nowhere.
enum class Target { Ignored, Field, Year, Cover };

// One row of the table; field is read only when target is Target::Field.
struct NameRule {
  std::string_view name;
  Target target;
  Field field;
};

// Several spellings may share a field, as TRACKTOTAL and TOTALTRACKS do; a name that comes twice
// in a block appends a second entry to the same vector.
const NameRule kNameRules[] = {
    {"TITLE", Target::Field, Field::Title},
    {"ARTIST", Target::Field, Field::Artist},
    {"ALBUM", Target::Field, Field::Album},
    {"DATE", Target::Field, Field::Date},
    {"YEAR", Target::Year, Field::Date},
    {"GENRE", Target::Field, Field::Genre},
    {"TRACKNUMBER", Target::Field, Field::Track},
    {"TRACKTOTAL", Target::Field, Field::TrackTotal},
    {"TOTALTRACKS", Target::Field, Field::TrackTotal},
    {"ALBUMARTIST", Target::Field, Field::AlbumArtist},
    {"ALBUM ARTIST", Target::Field, Field::AlbumArtist},
    {"ALBUM_ARTIST", Target::Field, Field::AlbumArtist},
    {"DISCNUMBER", Target::Field, Field::Disc},
    {"DISCTOTAL", Target::Field, Field::DiscTotal},
    {"TOTALDISCS", Target::Field, Field::DiscTotal},
    {"COMPOSER", Target::Field, Field::Composer},
    {"COMMENT", Target::Field, Field::Comment},
    {"DESCRIPTION", Target::Field, Field::Comment},
    {"BPM", Target::Field, Field::Bpm},
    {"REPLAYGAIN_TRACK_GAIN", Target::Field, Field::TrackGain},
    {"ENCODER", Target::Field, Field::Encoder},
    {"FMPS_RATING", Target::Field, Field::FmpsRating},
    {"RATING", Target::Field, Field::PlainRating},
    {"METADATA_BLOCK_PICTURE", Target::Cover, Field::Title},
    {"COVERART", Target::Cover, Field::Title},
};

// Field names are ASCII and compared without regard to case (Vorbis I, 5.2.3).
bool sameName(std::string_view a, std::string_view b) {
  // Only a is folded to upper case, so b must be written in capitals, as every table name is:
  // "Title" matches "TITLE". Bytes outside a-z are compared as they are.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char c = a[k];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != b[k]) return false;
  }
  return true;
}

// A linear scan; nullptr for a name not in the table, which takeName turns into Skip.
const NameRule* findRule(std::string_view name) {
  for (const NameRule& r : kNameRules) {
    if (sameName(name, r.name)) return &r;
  }
  return nullptr;
}

// Bytes 0x10 0x01 0x00 0x00 give 0x0110, which is 272.
std::uint32_t littleEndian32(const std::uint8_t* b) {
  return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
         (std::uint32_t(b[3]) << 24);
}

// Values are UTF-8 by the format; bytes that are not (a Latin-1 tagger, a value cut at the cap)
// become U+FFFD so that no invalid text reaches a sheet.
void repairUtf8(std::string& s) {
  std::string out;
  // When the walk reports true, s is left untouched; otherwise it takes the code points rebuilt
  // into out.
  if (common::forEachCodePoint(s, [&out](char32_t c) { common::appendUtf8(out, c); })) return;
  s = std::move(out);
}

}  // namespace

VorbisCommentReader::VorbisCommentReader(TagFields& tags, std::uint64_t blockSize,
                                         std::string_view prefix)
    : m_tags(tags), m_left(blockSize), m_prefix(prefix) {}

// Ends the reader in Done, so feed stops at once and finish adds no second "cut short" fault.
void VorbisCommentReader::fault(std::string text) {
  m_faults.push_back(m_prefix + ": " + std::move(text));
  if (m_value != nullptr) repairUtf8(*m_value);  // a value cut short is kept as far as it came
  m_value = nullptr;
  m_state = State::Done;
}

// Zero outside Skip, so the caller then reads the bytes and feeds them.
std::uint64_t VorbisCommentReader::skippable() const {
  return m_state == State::Skip ? m_bodyLeft : 0;
}

void VorbisCommentReader::skip(std::uint64_t n) {
  if (m_state != State::Skip) return;
  n = std::min(n, m_bodyLeft);
  m_bodyLeft -= n;
  // Clamped so that m_left cannot wrap below zero. feed's Skip case also comes through here, so
  // both paths share this accounting.
  m_left -= std::min(n, m_left);
  if (m_bodyLeft == 0) endComment();
}

void VorbisCommentReader::startComment() {
  // Also reached directly when the count was 0, so an empty block ends in Done.
  if (m_commentsLeft == 0) {
    m_state = State::Done;
    return;
  }
  --m_commentsLeft;
  m_numberHave = 0;
  m_state = State::CommentLength;
}

void VorbisCommentReader::endComment() {
  // The pointer is cleared before the next comment can emplace into the same vector, which could
  // move the string it points to.
  if (m_value != nullptr) repairUtf8(*m_value);
  m_value = nullptr;
  m_name.clear();
  startComment();
}

// The name is complete (its '=' seen): choose where the value goes.
void VorbisCommentReader::takeName() {
  const NameRule* rule = findRule(m_name);
  // Set first, so an unknown name or a cover falls into skipping its value.
  m_state = State::Skip;
  if (rule == nullptr) return;
  switch (rule->target) {
    case Target::Ignored:
      return;
    case Target::Cover:
      m_tags.hasCover = true;
      return;
    case Target::Year:
      m_value = &m_years.emplace_back();
      break;
    case Target::Field:
      m_value = &m_tags[rule->field].emplace_back();
      break;
  }
  m_state = State::Value;
}

void VorbisCommentReader::feed(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  // Once Done, the rest of the piece and any later piece are ignored.
  while (at < bytes.size() && m_state != State::Done) {
    // Bytes are still coming while the block's bound is used up, so the lengths claimed more than
    // the block holds.
    if (m_left == 0) {
      fault("comment block cut short");
      return;
    }
    switch (m_state) {
      case State::VendorLength:
      case State::Count:
      case State::CommentLength: {
        // Taken one byte at a time, so a length split across two pieces still comes out whole.
        m_number[m_numberHave++] = bytes[at++];
        --m_left;
        if (m_numberHave < 4) break;
        m_numberHave = 0;
        const std::uint32_t n = littleEndian32(m_number);
        if (m_state == State::Count) {
          if (n > kMaxComments) {
            fault("comment count " + std::to_string(n) + " beyond the cap");
            return;
          }
          m_commentsLeft = n;
          startComment();
        } else if (n > m_left) {
          fault(m_state == State::VendorLength ? "vendor string longer than its block"
                                               : "comment longer than its block");
          return;
        } else {
          m_bodyLeft = n;
          m_state = m_state == State::VendorLength ? State::Vendor : State::Name;
          // A zero-length vendor goes straight to the count; a zero-length comment has no '=' and
          // ends at once.
          if (n == 0) {
            if (m_state == State::Vendor) {
              m_state = State::Count;
            } else {
              endComment();
            }
          }
        }
        break;
      }
      case State::Vendor: {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(m_bodyLeft, bytes.size() - at));
        // Shared by the vendor and the values. With m_kept 10 below the cap and 100 bytes at hand,
        // 10 are kept and 90 are passed over.
        const std::size_t room = kMaxKeptBytes - std::min(kMaxKeptBytes, m_kept);
        const std::size_t keep = std::min(n, room);
        m_vendor.append(reinterpret_cast<const char*>(bytes.data() + at), keep);
        m_kept += keep;
        // Advances past the whole span, kept or not, so the parse stays in step.
        at += n;
        m_bodyLeft -= n;
        m_left -= n;
        if (m_bodyLeft == 0) {
          repairUtf8(m_vendor);
          m_state = State::Count;
        }
        break;
      }
      case State::Name: {
        const char c = char(bytes[at++]);
        --m_left;
        --m_bodyLeft;
        if (c == '=') {
          takeName();
        } else if (m_name.size() == kMaxNameLength) {
          // The rest of the body is skipped; the byte just read is dropped.
          m_state = State::Skip;  // no name of ours is this long
        } else {
          m_name += c;
        }
        // For "TITLE=" (length 6), the body ends right after '=', and an empty Title entry is
        // kept.
        if (m_bodyLeft == 0) endComment();  // also a comment without '=': nothing to keep
        break;
      }
      case State::Value: {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(m_bodyLeft, bytes.size() - at));
        const std::size_t room = kMaxKeptBytes - std::min(kMaxKeptBytes, m_kept);
        const std::size_t keep = std::min(n, room);
        // Only values raise the flag; a vendor string cut at the cap goes unreported.
        if (keep < n) m_truncated = true;
        m_value->append(reinterpret_cast<const char*>(bytes.data() + at), keep);
        m_kept += keep;
        at += n;
        m_bodyLeft -= n;
        m_left -= n;
        if (m_bodyLeft == 0) endComment();
        break;
      }
      case State::Skip: {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(m_bodyLeft, bytes.size() - at));
        at += n;
        skip(n);
        break;
      }
      case State::Done:
        break;
    }
  }
}

void VorbisCommentReader::finish(std::vector<std::string>& faults) {
  // Any state but Done means the data ended before every comment was read.
  if (m_state != State::Done) fault("comment block cut short");
  repairUtf8(m_vendor);  // a vendor string cut short
  if (m_truncated) {
    m_faults.push_back(m_prefix + ": tag values beyond " + std::to_string(kMaxKeptBytes >> 20) +
                       " MiB cut off");
    m_truncated = false;
  }
  std::vector<std::string>& date = m_tags[Field::Date];
  // YEAR values count only when no DATE comment came, whatever order they came in.
  if (date.empty()) date = std::move(m_years);
  m_years.clear();
  std::vector<std::string>& encoder = m_tags[Field::Encoder];
  // The vendor string stands in for ENCODER only when no ENCODER comment came and the vendor is
  // not empty.
  if (encoder.empty() && !m_vendor.empty()) encoder.push_back(std::move(m_vendor));
  m_vendor.clear();
  for (std::string& f : m_faults) faults.push_back(std::move(f));
  m_faults.clear();
}

}  // namespace audio
