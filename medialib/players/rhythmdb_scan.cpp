// The scan of rhythmdb.xml, one part at a time. A part is read in blocks; each child of the root is
// scanned whole from a block, and one that runs past the block's end is scanned again from its
// start once the next bytes are there (a song is added only at its end tag, so nothing is added
// twice).
//
// What is read, and checked as XML 1.0 asks:
//   a child of the root   <name attributes>content</name> or <name attributes/>, content being text
//                         and, one level down, fields of the same shape holding text only
//   names                 ASCII letters, digits, "_", ":", ".", "-" (not a digit, "." or "-" first)
//   attributes            name="value" or name='value', parted by blanks, each name once; the
//                         value without "<" or references
//   text                  characters XML allows in UTF-8, the references &amp; &lt; &gt; &quot;
//                         &apos; &#N; &#xN; to characters it allows, no "]]>"; line ends read as
//                         "\n" as a parser reads them
// Anything else (comments, processing instructions, CDATA sections, other references, deeper
// elements, other names) makes the scan give up on the file.

#include "medialib/players/rhythmdb_scan.h"

#include <expat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "medialib/local_path.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace medialib {
namespace {

// The longest reference read: "&#x10FFFF;" with some leading zeros.
constexpr std::ptrdiff_t kLongestReference = 32;

enum class Step {
  Done,    // scanned
  More,    // runs past the bytes at hand: scan again with more
  Unsure,  // not read here: the file goes to the parser
};

// Text bytes taken as they are: printable ASCII but "<", "&" and "]", and tab and line feed.
constexpr std::array<bool, 256> kPlainText = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '<' && c != '&' && c != ']';
  plain['\t'] = plain['\n'] = true;
  return plain;
}();

// Attribute value bytes taken as they are (the quotes are looked at apart).
constexpr std::array<bool, 256> kPlainValue = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '<' && c != '&' && c != '"' && c != '\'';
  plain['\t'] = plain['\n'] = plain['\r'] = true;
  return plain;
}();

// Name bytes: 1 may start a name, 2 only follow.
constexpr std::array<std::uint8_t, 256> kNameByte = [] {
  std::array<std::uint8_t, 256> name{};
  for (int c = 'a'; c <= 'z'; ++c) name[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) name[c] = 1;
  name['_'] = name[':'] = 1;
  for (int c = '0'; c <= '9'; ++c) name[c] = 2;
  name['.'] = name['-'] = 2;
  return name;
}();

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The first byte from p on that is not plain text, or end. Most of a library is text, looked at
// sixteen bytes at a time where the processor can.
const char* skipPlainText(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), less = _mm_set1_epi8('<'),
                ampersand = _mm_set1_epi8('&'), bracket = _mm_set1_epi8(']');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, bytes from 0x80 are below 0x20 too: controls and UTF-8 both need a look.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, less)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, ampersand), _mm_cmpeq_epi8(v, bracket)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask == 0) {
      p += 16;
      continue;
    }
    p += __builtin_ctz(mask);
    if (!kPlainText[static_cast<unsigned char>(*p)]) return p;
    ++p;  // a tab or a line feed
  }
#endif
  while (p < end && kPlainText[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// A character XML allows.
bool isXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence at p (its first byte 0x80 or above) when it encodes a character
// XML allows: shortest form, no surrogate, not U+FFFE or U+FFFF. 0 when it does not; -1 when it
// runs past end.
int xmlCharLength(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const unsigned lead = u[0];
  int length;
  unsigned low = 0x80, high = 0xBF;
  if (lead < 0xC2) {
    return 0;
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - p < length) return -1;
  if (u[1] < low || u[1] > high) return 0;
  for (int i = 2; i < length; ++i) {
    if ((u[i] & 0xC0) != 0x80) return 0;
  }
  if (lead == 0xEF && u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)) return 0;
  return length;
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The field's text so far and the bytes to add, up to the limit in all.
void keep(std::string* field, const char* bytes, std::size_t length) {
  if (field == nullptr) return;
  const std::size_t room = kRhythmdbFieldLimit - std::min(kRhythmdbFieldLimit, field->size());
  field->append(bytes, std::min(room, length));
}

class PartScan {
 public:
  explicit PartScan(PlayerLibrary& library) : m_library(library) {}

  // Scans whole children of the root from p to end; final when no bytes of the part follow end.
  // p is left after the last child scanned whole.
  Step children(const char*& p, const char* end, bool final) {
    while (p < end) {
      if (rootClosed) {
        // Only blanks may follow the root.
        if (!isBlank(*p)) return Step::Unsure;
        ++p;
        continue;
      }
      if (*p != '<') {
        if (const Step step = text(p, end, final, nullptr); step != Step::Done) return step;
        continue;
      }
      const char* q = p;
      if (const Step step = child(q, end, final); step != Step::Done) return step;
      p = q;
    }
    return Step::Done;
  }

  bool rootClosed = false;

 private:
  static Step cut(bool final) { return final ? Step::Unsure : Step::More; }

  // Text from p up to the next "<" or end, added to field (when not null).
  static Step text(const char*& p, const char* end, bool final, std::string* field) {
    for (;;) {
      const char* run = p;
      p = skipPlainText(p, end);
      keep(field, run, static_cast<std::size_t>(p - run));
      if (p == end || *p == '<') return Step::Done;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '&') {
        if (const Step step = reference(p, end, final, field); step != Step::Done) return step;
      } else if (c == ']') {
        if (end - p < 3 && !final) return Step::More;
        if (end - p >= 3 && p[1] == ']' && p[2] == '>') return Step::Unsure;
        keep(field, p++, 1);
      } else if (c == '\r') {
        // "\r\n" and a "\r" alone both end a line as "\n".
        if (p + 1 == end && !final) return Step::More;
        keep(field, "\n", 1);
        p += p + 1 < end && p[1] == '\n' ? 2 : 1;
      } else if (c >= 0x80) {
        const int length = xmlCharLength(p, end);
        if (length < 0) return cut(final);
        if (length == 0) return Step::Unsure;
        keep(field, p, static_cast<std::size_t>(length));
        p += length;
      } else {
        return Step::Unsure;  // a control character
      }
    }
  }

  // The reference at p ("&"), its character added to field.
  static Step reference(const char*& p, const char* end, bool final, std::string* field) {
    const char* limit = end - p > kLongestReference ? p + kLongestReference : end;
    const char* semicolon = std::find(p + 1, limit, ';');
    if (semicolon == limit) return limit == end ? cut(final) : Step::Unsure;
    const std::string_view name(p + 1, static_cast<std::size_t>(semicolon - p - 1));
    char named = 0;
    if (name == "amp") {
      named = '&';
    } else if (name == "lt") {
      named = '<';
    } else if (name == "gt") {
      named = '>';
    } else if (name == "quot") {
      named = '"';
    } else if (name == "apos") {
      named = '\'';
    }
    if (named != 0) {
      keep(field, &named, 1);
    } else {
      if (name.size() < 2 || name[0] != '#') return Step::Unsure;
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t c = 0;
      const auto [last, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
      // Digits only: from_chars takes no sign or prefix for an unsigned number.
      if (digits.empty() || ec != std::errc() || last != digits.data() + digits.size() ||
          !isXmlChar(c)) {
        return Step::Unsure;
      }
      if (field != nullptr) {
        std::string bytes;
        appendUtf8(bytes, c);
        keep(field, bytes.data(), bytes.size());
      }
    }
    p = semicolon + 1;
    return Step::Done;
  }

  static Step name(const char*& p, const char* end, bool final, std::string_view& out) {
    const char* start = p;
    if (p == end) return cut(final);
    if (kNameByte[static_cast<unsigned char>(*p)] != 1) return Step::Unsure;
    while (++p < end && kNameByte[static_cast<unsigned char>(*p)] != 0) {
    }
    if (p == end) return cut(final);
    if (static_cast<unsigned char>(*p) >= 0x80) return Step::Unsure;  // a name beyond ASCII
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    return Step::Done;
  }

  // The start tag from p (after its "<"): its name, whether it is empty ("/>"), and its "type".
  static Step startTag(const char*& p, const char* end, bool final, std::string_view& tag,
                       bool& empty, std::optional<std::string_view>& type) {
    if (const Step step = name(p, end, final, tag); step != Step::Done) return step;
    type.reset();
    // Most tags have no attributes.
    if (*p == '>') {
      ++p;
      empty = false;
      return Step::Done;
    }
    std::array<std::string_view, 8> seen;
    std::size_t count = 0;
    for (;;) {
      const char* blanks = p;
      while (p < end && isBlank(*p)) ++p;
      if (p == end) return cut(final);
      if (*p == '>') {
        ++p;
        empty = false;
        return Step::Done;
      }
      if (*p == '/') {
        if (p + 1 == end) return cut(final);
        if (p[1] != '>') return Step::Unsure;
        p += 2;
        empty = true;
        return Step::Done;
      }
      if (p == blanks) return Step::Unsure;  // attributes are parted by blanks
      std::string_view attribute;
      if (const Step step = name(p, end, final, attribute); step != Step::Done) return step;
      while (p < end && isBlank(*p)) ++p;
      if (p == end) return cut(final);
      if (*p++ != '=') return Step::Unsure;
      while (p < end && isBlank(*p)) ++p;
      if (p == end) return cut(final);
      const char quote = *p;
      if (quote != '"' && quote != '\'') return Step::Unsure;
      const char* value = ++p;
      for (;;) {
        while (p < end && kPlainValue[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) return cut(final);
        if (*p == quote) break;
        if (*p == '"' || *p == '\'') {
          ++p;
          continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) return Step::Unsure;  // "<", "&", controls
        const int length = xmlCharLength(p, end);
        if (length < 0) return cut(final);
        if (length == 0) return Step::Unsure;
        p += length;
      }
      const std::string_view text(value, static_cast<std::size_t>(p - value));
      ++p;
      if (count == seen.size()) return Step::Unsure;
      for (std::size_t i = 0; i < count; ++i) {
        if (seen[i] == attribute) return Step::Unsure;
      }
      seen[count++] = attribute;
      // Without references, a value is "song" after the parser's normalising exactly when it is
      // "song" as written.
      if (attribute == "type" && !type) type = text;
    }
  }

  // The end tag from p (after its "</"), which must close tag.
  static Step endTag(const char*& p, const char* end, bool final, std::string_view tag) {
    std::string_view closed;
    if (const Step step = name(p, end, final, closed); step != Step::Done) return step;
    if (closed != tag) return Step::Unsure;
    while (p < end && isBlank(*p)) ++p;
    if (p == end) return cut(final);
    if (*p++ != '>') return Step::Unsure;
    return Step::Done;
  }

  // One child of the root from p (its "<"), or the root's end tag.
  Step child(const char*& p, const char* end, bool final) {
    if (p + 1 == end) return cut(final);
    if (p[1] == '/') {
      p += 2;
      if (const Step step = endTag(p, end, final, "rhythmdb"); step != Step::Done) return step;
      rootClosed = true;
      return Step::Done;
    }
    if (p[1] == '!' || p[1] == '?') return Step::Unsure;
    ++p;
    std::string_view tag;
    bool empty = false;
    std::optional<std::string_view> type;
    if (const Step step = startTag(p, end, final, tag, empty, type); step != Step::Done) {
      return step;
    }
    // An empty entry names no file.
    if (empty) return Step::Done;
    const bool song = tag == "entry" && type == "song";
    m_location.clear();
    m_rating.clear();
    m_genre.clear();
    for (;;) {
      if (const Step step = text(p, end, final, nullptr); step != Step::Done) return step;
      if (p + 1 >= end) return cut(final);
      if (p[1] == '/') {
        p += 2;
        if (const Step step = endTag(p, end, final, tag); step != Step::Done) return step;
        if (song) addSong();
        return Step::Done;
      }
      if (p[1] == '!' || p[1] == '?') return Step::Unsure;
      // A field.
      ++p;
      std::string_view field;
      std::optional<std::string_view> ignored;
      if (const Step step = startTag(p, end, final, field, empty, ignored); step != Step::Done) {
        return step;
      }
      if (empty) continue;
      std::string* into = nullptr;
      if (song) {
        if (field == "location") {
          into = &m_location;
        } else if (field == "rating") {
          into = &m_rating;
        } else if (field == "genre") {
          into = &m_genre;
        }
      }
      if (const Step step = text(p, end, final, into); step != Step::Done) return step;
      if (p + 1 >= end) return cut(final);
      if (p[1] != '/') return Step::Unsure;  // an element in a field, a comment, ...
      p += 2;
      if (const Step step = endTag(p, end, final, field); step != Step::Done) return step;
    }
  }

  void addSong() {
    if (!LocalPathOfUrl(m_location, m_path)) return;
    AddSong(m_library, m_path, RhythmdbRatingStars(m_rating), m_genre);
  }

  PlayerLibrary& m_library;
  std::string m_location, m_rating, m_genre, m_path;
};

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

bool RhythmdbPrologScannable(std::string_view prolog) {
  struct Seen {
    bool utf8 = true;
    int starts = 0;
    bool ended = false;
  } seen;
  const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return false;
  XML_SetUserData(parser.get(), &seen);
  XML_SetXmlDeclHandler(parser.get(),
                        [](void* data, const XML_Char*, const XML_Char* encoding, int) {
                          if (encoding != nullptr && ::strcasecmp(encoding, "UTF-8") != 0) {
                            static_cast<Seen*>(data)->utf8 = false;
                          }
                        });
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char**) {
        auto* s = static_cast<Seen*>(data);
        s->starts += std::strcmp(name, "rhythmdb") == 0 ? 1 : 2;
      },
      [](void* data, const XML_Char*) { static_cast<Seen*>(data)->ended = true; });
  const auto status =
      XML_Parse(parser.get(), prolog.data(), static_cast<int>(prolog.size()), XML_FALSE);
  return status == XML_STATUS_OK && seen.utf8 && seen.starts == 1 && !seen.ended;
}

bool ScanRhythmdbPart(int fd, off_t begin, off_t end, bool last, PlayerLibrary& library,
                      std::size_t blockSize) {
  const std::unique_ptr<char[]> block(new char[blockSize]);
  PartScan scan(library);
  std::size_t kept = 0;  // bytes of a child scanned in part, moved to the block's start
  for (off_t pos = begin;;) {
    const auto want =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(blockSize - kept), end - pos));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(fd, block.get() + kept + got, want - got, pos + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    pos += static_cast<off_t>(got);
    // A file that ended early is the parser's to word.
    if (got < want) return false;
    const bool final = pos == end;
    const char* p = block.get();
    const char* stop = block.get() + kept + got;
    const Step step = scan.children(p, stop, final);
    if (step == Step::Unsure) return false;
    if (step == Step::Done) {
      if (final) return scan.rootClosed == last;
      kept = 0;
      continue;
    }
    kept = static_cast<std::size_t>(stop - p);
    if (final || kept > blockSize / 2) return false;
    std::memmove(block.get(), p, kept);
  }
}

int RhythmdbRatingStars(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return StarsOnScale(ec == std::errc() ? value : 0, 1.0);
}

}  // namespace medialib
