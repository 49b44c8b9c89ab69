// Rhythmbox's library, rhythmdb.xml. It is scanned as rhythmdb_scan.h says, and read with expat
// when the scan leaves it to a parser. A library of 50,000 songs is some 40 MB of XML, which is
// never held in memory as a whole: both read it in blocks. A large file is read in parts at once,
// one thread each, each part cut at the start of an <entry> (expat parses each after the
// document's own prolog); a file that cannot be cut so, or whose parts do not each parse, is read
// again as one stream, which also words any error.
//
//   <rhythmdb version="2.0">
//     <entry type="song">
//       <title>...</title> <genre>Jazz</genre> ...
//       <location>file:///home/ann/Music/Blue%20in%20Green.mp3</location>
//       <rating>4</rating>            (0 to 5, absent when unrated)
//     </entry>
//     <entry type="iradio">...</entry>  (streams, podcasts, ignored entries: not songs)
//   </rhythmdb>

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "medialib/local_path.h"
#include "medialib/players/player_library.h"
#include "medialib/players/rhythmdb_scan.h"

namespace medialib {
namespace {

constexpr std::size_t kReadSize = 1 << 18;
// A large library is read in at most this many parts at once.
constexpr std::size_t kMaxParts = 4;
// Rhythmbox nests three deep; the parser keeps every open element, so a file nested without end
// would take memory without end.
constexpr int kMaxDepth = 64;

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// The parse as a small state machine over the element depth:
//   depth 0 -> 1  the root, which must be <rhythmdb>
//   depth 1 -> 2  an <entry>; a song when its type is "song"
//   depth 2 -> 3  a field of a song: <location>, <rating> and <genre> are gathered, others skipped
// The end of a song's <entry> hands the song to the library.
class RhythmdbParse {
 public:
  RhythmdbParse() : m_parser(XML_ParserCreate(nullptr)) {
    if (!m_parser) throw std::bad_alloc();
    XML_SetUserData(m_parser.get(), this);
    XML_SetElementHandler(m_parser.get(), &RhythmdbParse::onStart, &RhythmdbParse::onEnd);
  }

  // Parses prefix, then the bytes from begin up to end (or the end of the file) of fd, then
  // suffix as the document's last bytes. "" when it parsed, else why not.
  std::string parse(int fd, off_t begin, off_t end, std::string_view prefix,
                    std::string_view suffix) {
    if (!feed(prefix, false)) return error();
    for (off_t pos = begin; pos < end;) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(kReadSize, end - pos));
      void* buffer = XML_GetBuffer(m_parser.get(), static_cast<int>(want));
      if (buffer == nullptr) throw std::bad_alloc();
      ssize_t got;
      do {
        got = ::pread(fd, buffer, want, pos);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return std::strerror(errno);
      if (got == 0) break;
      if (XML_ParseBuffer(m_parser.get(), static_cast<int>(got), XML_FALSE) == XML_STATUS_ERROR) {
        return error();
      }
      pos += got;
    }
    return feed(suffix, true) ? "" : error();
  }

  PlayerLibrary library;
  std::string foreignRoot;  // set when the root element is not <rhythmdb>

 private:
  enum class Field { None, Location, Rating, Genre };

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<RhythmdbParse*>(self)->start(name, attributes);
  }
  static void XMLCALL onEnd(void* self, const XML_Char* name) {
    static_cast<RhythmdbParse*>(self)->end(name);
  }
  static void XMLCALL onText(void* self, const XML_Char* text, int length) {
    static_cast<RhythmdbParse*>(self)->textOf(text, length);
  }

  void start(const char* name, const char** attributes) {
    ++m_depth;
    if (m_depth > kMaxDepth) {
      m_tooDeep = true;
      XML_StopParser(m_parser.get(), XML_FALSE);
    } else if (m_depth == 1) {
      if (std::strcmp(name, "rhythmdb") != 0) {
        foreignRoot = name;
        XML_StopParser(m_parser.get(), XML_FALSE);
      }
    } else if (m_depth == 2) {
      m_inSong = std::strcmp(name, "entry") == 0 && isSong(attributes);
      m_location.clear();
      m_rating.clear();
      m_genre.clear();
    } else if (m_depth == 3 && m_inSong) {
      // A song has some twenty fields; the first letter rules out most of them.
      if (name[0] == 'l' && std::strcmp(name, "location") == 0) {
        m_field = Field::Location;
      } else if (name[0] == 'r' && std::strcmp(name, "rating") == 0) {
        m_field = Field::Rating;
      } else if (name[0] == 'g' && std::strcmp(name, "genre") == 0) {
        m_field = Field::Genre;
      }
      // Text is handed over only inside the fields gathered: expat then skips the call for the
      // rest, the blanks between elements included.
      if (m_field != Field::None) {
        XML_SetCharacterDataHandler(m_parser.get(), &RhythmdbParse::onText);
      }
    }
  }

  void end(const char*) {
    if (m_depth == 3 && m_field != Field::None) {
      m_field = Field::None;
      XML_SetCharacterDataHandler(m_parser.get(), nullptr);
    }
    if (m_depth == 2 && m_inSong) {
      m_inSong = false;
      addSong();
    }
    --m_depth;
  }

  void textOf(const char* text, int length) {
    std::string* field = m_field == Field::Location ? &m_location
                         : m_field == Field::Rating ? &m_rating
                         : m_field == Field::Genre  ? &m_genre
                                                    : nullptr;
    if (field == nullptr || length <= 0) return;
    const auto room = kRhythmdbFieldLimit - std::min(kRhythmdbFieldLimit, field->size());
    field->append(text, std::min(room, static_cast<std::size_t>(length)));
  }

  static bool isSong(const char** attributes) {
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
      if (std::strcmp(a[0], "type") == 0) return std::strcmp(a[1], "song") == 0;
    }
    return false;
  }

  void addSong() {
    if (!LocalPathOfUrl(m_location, m_path)) return;
    AddSong(library, m_path, RhythmdbRatingStars(m_rating), m_genre);
  }

  bool feed(std::string_view text, bool last) {
    return XML_Parse(m_parser.get(), text.data(), static_cast<int>(text.size()),
                     last ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR;
  }

  std::string error() const {
    if (!foreignRoot.empty()) {
      return "not a Rhythmbox library (its root element is <" + foreignRoot + ">)";
    }
    const std::string why = m_tooDeep
                                ? "elements nested more than " + std::to_string(kMaxDepth) + " deep"
                                : XML_ErrorString(XML_GetErrorCode(m_parser.get()));
    return "damaged at line " + std::to_string(XML_GetCurrentLineNumber(m_parser.get())) + " (" +
           why + ")";
  }

  std::unique_ptr<XML_ParserStruct, ParserFree> m_parser;
  int m_depth = 0;
  bool m_tooDeep = false;
  bool m_inSong = false;
  Field m_field = Field::None;
  std::string m_location, m_rating, m_genre, m_path;
};

[[noreturn]] void fail(const std::string& why) { throw EPlayerLibrary(why); }

// The bytes of fd from pos, up to size of them; fewer at the end of the file.
std::string readAt(int fd, off_t pos, std::size_t size) {
  std::string bytes(size, '\0');
  ssize_t got;
  do {
    got = ::pread(fd, bytes.data(), size, pos);
  } while (got < 0 && errno == EINTR);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// Where the document's prolog ends: after the start tag of its root, when that is <rhythmdb> and
// only the XML declaration, processing instructions, comments and blanks come before it (a
// document type could declare entities the parts would need). 0 when it cannot be told.
std::size_t prologEnd(std::string_view head) {
  std::size_t pos = 0;
  for (;;) {
    pos = head.find('<', pos);
    if (pos == std::string_view::npos) return 0;
    const std::string_view rest = head.substr(pos);
    if (rest.starts_with("<?")) {
      pos = head.find("?>", pos);
      if (pos == std::string_view::npos) return 0;
    } else if (rest.starts_with("<!--")) {
      pos = head.find("-->", pos);
      if (pos == std::string_view::npos) return 0;
    } else if (rest.starts_with("<rhythmdb") && rest.size() > 9 &&
               (rest[9] == '>' || rest[9] == ' ' || rest[9] == '\t' || rest[9] == '\n' ||
                rest[9] == '\r')) {
      const std::size_t end = head.find('>', pos);
      return end == std::string_view::npos ? 0 : end + 1;
    } else {
      return 0;
    }
  }
}

// The offset of the first "<entry" start tag at or after pos; -1 when none is near.
off_t entryAfter(int fd, off_t pos) {
  const std::string window = readAt(fd, pos, kReadSize);
  for (std::size_t at = window.find("<entry"); at != std::string::npos;
       at = window.find("<entry", at + 1)) {
    const char next = at + 6 < window.size() ? window[at + 6] : '\0';
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') {
      return pos + static_cast<off_t>(at);
    }
  }
  return -1;
}

// Reads the parts [cuts[i], cuts[i + 1]) at once, readPart(i, library) reading part i into a
// library of its own, then adds them up in their order into library. False when any part could not
// be read.
template <typename ReadPart>
bool readInParts(const std::vector<off_t>& cuts, std::size_t expectedSongs, ReadPart readPart,
                 PlayerLibrary& library) {
  const std::size_t parts = cuts.size() - 1;
  std::vector<PlayerLibrary> read(parts);
  for (PlayerLibrary& part : read) {
    part.byPath.reserve(expectedSongs / parts, expectedSongs / parts * 128);
  }
  const auto run = [&](std::size_t i) { return readPart(i, read[i]); };
  std::vector<std::future<bool>> pending(parts);
  std::vector<char> done(parts, 0);
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      pending[i] = std::async(std::launch::async, run, i);
    } catch (const std::system_error&) {
      done[i] = run(i);  // no thread to be had: this part now
    }
  }
  done[0] = run(0);
  for (std::size_t i = 1; i < parts; ++i) {
    if (pending[i].valid()) done[i] = pending[i].get();
  }
  if (std::find(done.begin(), done.end(), 0) != done.end()) return false;
  for (PlayerLibrary& part : read) {
    library.songs += part.songs;
    library.rated += part.rated;
    library.byPath.append(std::move(part.byPath));
  }
  return true;
}

}  // namespace

PlayerLibrary ReadRhythmdb(const std::string& file, std::size_t partSize, bool scan) {
  // Non-blocking, so that a FIFO in the library's place cannot hold the program; only a regular
  // file is read.
  const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");

  // Rhythmbox writes some 800 bytes for a song, of which some 100 are kept; what is reserved and
  // not used is never touched.
  const auto expected = static_cast<std::size_t>(st.st_size) / 400;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts =
      std::max<std::size_t>(1, std::min<std::size_t>({cores, kMaxParts,
                                                      static_cast<std::size_t>(st.st_size) /
                                                          std::max<std::size_t>(partSize, 1)}));
  const std::string head = readAt(fd.get(), 0, kReadSize);
  const std::size_t prolog = prologEnd(head);
  // Where the parts after the first begin.
  std::vector<off_t> starts;
  for (std::size_t i = 1; i < parts && prolog > 0; ++i) {
    const off_t cut =
        entryAfter(fd.get(), st.st_size / static_cast<off_t>(parts) * static_cast<off_t>(i));
    if (cut <= (starts.empty() ? static_cast<off_t>(prolog) : starts.back())) break;
    starts.push_back(cut);
  }
  const auto cutsFrom = [&](off_t first) {
    std::vector<off_t> cuts{first};
    cuts.insert(cuts.end(), starts.begin(), starts.end());
    cuts.push_back(st.st_size);
    return cuts;
  };

  if (scan && prolog > 0 && RhythmdbPrologScannable(std::string_view(head).substr(0, prolog))) {
    const std::vector<off_t> cuts = cutsFrom(static_cast<off_t>(prolog));
    const auto scanPart = [&](std::size_t i, PlayerLibrary& library) {
      return ScanRhythmdbPart(fd.get(), cuts[i], cuts[i + 1], i + 2 == cuts.size(), library);
    };
    PlayerLibrary library;
    if (readInParts(cuts, expected, scanPart, library)) {
      library.byPath.finish();
      return library;
    }
  }

  if (starts.size() + 1 == parts && parts > 1) {
    const std::vector<off_t> cuts = cutsFrom(0);
    const std::string_view prologText = std::string_view(head).substr(0, prolog);
    const auto parsePart = [&](std::size_t i, PlayerLibrary& library) {
      RhythmdbParse parse;
      parse.library = std::move(library);
      const bool parsed =
          parse
              .parse(fd.get(), cuts[i], cuts[i + 1], i == 0 ? std::string_view() : prologText,
                     i + 2 == cuts.size() ? std::string_view() : "</rhythmdb>")
              .empty();
      library = std::move(parse.library);
      return parsed;
    };
    PlayerLibrary library;
    if (readInParts(cuts, expected, parsePart, library)) {
      library.byPath.finish();
      return library;
    }
  }

  RhythmdbParse whole;
  whole.library.byPath.reserve(expected, expected * 128);
  const std::string error =
      whole.parse(fd.get(), 0, std::numeric_limits<off_t>::max(), std::string_view(), "");
  if (!error.empty()) fail(error);
  whole.library.byPath.finish();
  return std::move(whole.library);
}

}  // namespace medialib
