// The scan of rhythmdb.xml gives exactly what the XML parser gives: the same songs, ratings and
// genres for what it reads, the same error for a damaged file (which it leaves to the parser), and
// the parser's reading of whatever valid XML it does not read itself.

#include "medialib/players/rhythmdb_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "medialib/tests/player_fixtures.h"

namespace medialib {
namespace {

// A part size of 2^40 bytes (1,099,511,627,776), far beyond any file written here, so ReadRhythmdb
// reads each file as one stream and only the scan-or-parser choice differs between reads.
constexpr std::size_t kOneStream = std::size_t(1) << 40;
// Every file begins with this prolog; scans() asks RhythmdbPrologScannable about it and starts the
// scan at its length, so each case's body is all that follows it.
const std::string kProlog =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">";

// For example, entry("<x/>", "iradio") gives <entry type="iradio"><x/></entry> and a newline; the
// default type is song.
std::string entry(const std::string& fields, const std::string& type = "song") {
  return "<entry type=\"" + type + "\">" + fields + "</entry>\n";
}

// An error that is empty means the read succeeded and library holds what it found.
struct Outcome {
  PlayerLibrary library;
  std::string error;
};

// Catching EPlayerLibrary turns a damaged file into message text that can be compared between the
// scan and the parser; other exceptions are not caught.
Outcome read(const std::string& file, std::size_t partSize, bool scan) {
  Outcome outcome;
  try {
    outcome.library = ReadRhythmdb(file, partSize, scan);
  } catch (const EPlayerLibrary& e) {
    outcome.error = e.what();
  }
  return outcome;
}

// The error text is compared first, so both sides must fail with the same words, or both succeed
// with the same counts and the same answer for each path.
void expectSame(const Outcome& scanned, const Outcome& parsed,
                const std::vector<std::string>& paths) {
  EXPECT_EQ(scanned.error, parsed.error);
  EXPECT_EQ(scanned.library.songs, parsed.library.songs);
  EXPECT_EQ(scanned.library.rated, parsed.library.rated);
  EXPECT_EQ(scanned.library.byPath.size(), parsed.library.byPath.size());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto a = scanned.library.byPath.find(path), b = parsed.library.byPath.find(path);
    // ASSERT ends this helper at the first path one side knows and the other does not, so later
    // paths go unchecked.
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) continue;
    EXPECT_EQ(a->stars, b->stars);
    EXPECT_EQ(a->genre, b->genre);
  }
}

// Whether the scan reads the file's body itself (after kProlog, to the end), into scanned.
bool scans(const std::string& file, std::size_t blockSize = kRhythmdbBlockSize,
           Outcome* scanned = nullptr) {
  // The descriptor feeds ScanRhythmdbPart; the stream is opened at its end only so that tellg
  // gives the file size, the end of the part to scan.
  const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  const auto size = static_cast<off_t>(in.tellg());
  PlayerLibrary library;
  // With && the part is not scanned at all when the prolog is refused, and the result is then
  // false.
  const bool read = RhythmdbPrologScannable(kProlog) &&
                    ScanRhythmdbPart(fd.get(), static_cast<off_t>(kProlog.size()), size, true,
                                     library, blockSize);
  // finish() runs whether or not the scan read the body, before the library is handed to the
  // caller.
  library.byPath.finish();
  if (scanned) scanned->library = std::move(library);
  return read;
}

TEST(RhythmdbScan, ReadsWhatTheParserReads) {
  struct Case {
    const char* what;
    std::string body;  // between kProlog and the end of the file
    bool scanned;      // read by the scan itself, not left to the parser
    std::vector<std::string> paths;
  };
  // A location shared by many cases; its decoded path is /m/a.mp3.
  const std::string loc = "<location>file:///m/a.mp3</location>";
  const std::vector<Case> cases = {
      {"references",
       entry("<genre>R&amp;B &lt;1&gt; &quot;x&quot; &apos;y&apos;</genre>"
             "<location>file:///m/a%20b&amp;c.mp3</location><rating>4</rating>") +
           "</rhythmdb>\n",
       true,
       {"/m/a b&c.mp3"}},
      {"character references",
       entry("<genre>&#233;t&#xE9; &#x1F600;&#0065;&#13;</genre>" + loc) + "</rhythmdb>",
       true,
       {"/m/a.mp3"}},
      {"UTF-8 and line ends",
       entry("<genre>Caf\xC3\xA9\r\nA\rB\xF0\x9F\x8E\xB5</genre>"
             "<location>file:///m/\xE6\x97\xA5.mp3</location>"
             "<rating>2</rating><title>\x7F\xC2\x85</title>") +
           "</rhythmdb>",
       true,
       {"/m/\xE6\x97\xA5.mp3"}},
      {"attributes and blanks",
       "<entry  type = 'song' id=\"7\">\n<genre >Jazz</genre >" + loc + "<x a='\"'/></entry >" +
           "</rhythmdb >\n\n",
       true,
       {"/m/a.mp3"}},
      {"other entries, empty fields and stray text",
       "text ] ]] " + entry("<genre/><location>file:///m/b.mp3</location><rating></rating>") +
           entry(loc + "<rating>5</rating>", "iradio") + "<entry type=\"song\"/>" +
           entry("<location>file:///m/c.mp3</location>words<rating> 3.5</rating>") +
           entry("<location>file:///m/d.mp3</location><rating>abc</rating><genre>G</genre>") +
           "</rhythmdb>",
       true,
       {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"}},
      {"the first entry of a path answers",
       entry("<location>file:///m//a.mp3</location><rating>1</rating>") +
           entry("<location>file:///m/./a.mp3</location><rating>5</rating><genre>x</genre>") +
           "</rhythmdb>",
       true,
       {"/m/a.mp3"}},
      // Valid XML the scan leaves to the parser.
      {"a comment",
       "<!-- " + entry(loc + "<rating>5</rating>") + " -->" + entry(loc) + "</rhythmdb>",
       false,
       {"/m/a.mp3"}},
      {"an element in a field",
       entry("<location>file:///m/<b>x</b>.mp3</location><rating>4</rating>") + "</rhythmdb>",
       false,
       {"/m/x.mp3"}},
      {"CDATA",
       entry(loc + "<genre><![CDATA[<Rock>]]></genre>") + "</rhythmdb>",
       false,
       {"/m/a.mp3"}},
      {"a reference in an attribute",
       "<entry type=\"s&#111;ng\">" + loc + "<rating>3</rating></entry></rhythmdb>",
       false,
       {"/m/a.mp3"}},
      {"a name beyond ASCII",
       entry(loc + "<r\xC3\xA9>x</r\xC3\xA9><rating>3</rating>") + "</rhythmdb>",
       false,
       {"/m/a.mp3"}},
      {"a comment after the root",
       entry(loc + "<rating>2</rating>") + "</rhythmdb><!-- -->",
       false,
       {"/m/a.mp3"}},
      // Damaged: the parser words the error.
      {"]]> in text", entry(loc + "<genre>a]]>b</genre>") + "</rhythmdb>", false, {}},
      {"a control character", entry(loc + "<genre>a\x01</genre>") + "</rhythmdb>", false, {}},
      {"bad UTF-8", entry(loc + "<genre>\xC3\x28</genre>") + "</rhythmdb>", false, {}},
      {"overlong UTF-8", entry(loc + "<genre>\xC0\xAF</genre>") + "</rhythmdb>", false, {}},
      {"a surrogate", entry(loc + "<genre>\xED\xA0\x80</genre>") + "</rhythmdb>", false, {}},
      {"U+FFFE", entry(loc + "<genre>\xEF\xBF\xBE</genre>") + "</rhythmdb>", false, {}},
      {"a reference to NUL", entry(loc + "<genre>&#0;</genre>") + "</rhythmdb>", false, {}},
      {"a reference to a surrogate",
       entry(loc + "<genre>&#xD800;</genre>") + "</rhythmdb>",
       false,
       {}},
      {"an unknown entity", entry(loc + "<genre>&eacute;</genre>") + "</rhythmdb>", false, {}},
      {"a bare ampersand", entry(loc + "<genre>R & B</genre>") + "</rhythmdb>", false, {}},
      {"an empty reference", entry(loc + "<genre>&#x;</genre>") + "</rhythmdb>", false, {}},
      {"a mismatched end tag", entry(loc + "<genre>x</title>") + "</rhythmdb>", false, {}},
      {"a doubled attribute",
       "<entry type=\"song\" type=\"x\">" + loc + "</entry></rhythmdb>",
       false,
       {}},
      {"attributes not parted",
       "<entry type=\"song\"id=\"1\">" + loc + "</entry></rhythmdb>",
       false,
       {}},
      {"< in a value", "<entry type=\"a<b\">" + loc + "</entry></rhythmdb>", false, {}},
      {"the end missing", entry(loc + "<rating>4</rating>"), false, {}},
      {"an entry cut short", entry(loc) + "<entry type=\"song\"><location>file:///m/b", false, {}},
      {"a second root", entry(loc) + "</rhythmdb><entry/>", false, {}},
  };
  test::TempHome home;
  const std::string file = home.path("rhythmdb.xml");
  // Each case rewrites the same file: trunc drops the last case's longer body, and the inner block
  // closes the stream so the bytes are on disk before they are read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << kProlog << c.body;
    }
    // The scan must read the body itself exactly when the case says so.
    EXPECT_EQ(scans(file), c.scanned);
    const Outcome parsed = read(file, kOneStream, false);
    // The parser succeeds when the scan reads the file or the case lists paths; the damaged cases,
    // which are not scanned and list none, must make it fail.
    EXPECT_EQ(parsed.error.empty(), c.scanned || !c.paths.empty());
    // The read with the scan on must match the parser in error text, counts and every listed path,
    // whichever of them did the reading.
    expectSame(read(file, kOneStream, true), parsed, c.paths);
  }
}

// Children of the root cut anywhere by the blocks the file is read in, and by the parts it is
// read in at once, are read whole all the same.
TEST(RhythmdbScan, BlocksAndPartsCutAnywhere) {
  test::TempHome home;
  const std::string file = home.path("rhythmdb.xml");
  std::string body;
  std::vector<std::string> paths;
  // Titles of 0 to 36 x's shift each entry's length, so the cuts of the blocks and parts fall at
  // many different places, inside references and multi-byte characters too.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "s\xC3\xA9&amp;\xF0\x9F\x8E\xB5 " + std::to_string(i);
    // The expected path has &amp; decoded to &, as the location element stores it encoded.
    paths.push_back("/m/s\xC3\xA9&\xF0\x9F\x8E\xB5 " + std::to_string(i) + ".mp3");
    body += entry("\r\n<title>" + std::string(static_cast<std::size_t>(i % 37), 'x') +
                  "&#233;\xE6\x97\xA5</title><genre>G&#x1F600;" + std::to_string(i % 7) +
                  "</genre><location>file:///m/" + name + ".mp3</location><rating>" +
                  std::to_string(i % 6) + "</rating>");
  }
  body += "</rhythmdb>\n";
  {
    std::ofstream out(file, std::ios::binary);
    out << kProlog << body;
  }
  const Outcome parsed = read(file, kOneStream, false);
  EXPECT_EQ(parsed.library.songs, 300u);
  // 700 and 1001 are not powers of two, so their cuts do not line up with those of 4096.
  for (const std::size_t block : {700u, 1001u, 4096u}) {
    SCOPED_TRACE(block);
    Outcome scanned;
    EXPECT_TRUE(scans(file, block, &scanned));
    expectSame(scanned, parsed, paths);
  }
  // With the scan on, the file is read as one stream and then in parts of 4096 bytes; both must
  // match the parser.
  expectSame(read(file, kOneStream, true), parsed, paths);
  expectSame(read(file, 4096, true), parsed, paths);
  // A child of the root longer than a block is left to the parser.
  EXPECT_FALSE(scans(file, 150));
}

// Damage of every kind, a byte at a time: whatever the scan reads, it reads as the parser does.
TEST(RhythmdbScan, DamagedBytesReadAsTheParserReadsThem) {
  // Three entries: a song with references and a percent-encoded path, one with single quotes, an
  // extra attribute, CRLF and a ] in its title, and an iradio entry.
  const std::string body =
      entry(
          "<genre>R&amp;B &#233;</genre><location>file:///m/a%20\xC3\xA9.mp3</location>"
          "<rating>4</rating>") +
      "<entry type='song' id=\"1\">\r\n<title>x]y</title><location>file:///m/b.mp3</location>"
      "<genre>\xE6\x97\xA5</genre></entry>\n" +
      entry("<location>file:///m/c.mp3</location><rating>2</rating>", "iradio") + "</rhythmdb>\n";
  // The undamaged file; each round starts again from this copy.
  const std::string original = kProlog + body;
  const std::vector<std::string> paths = {"/m/a \xC3\xA9.mp3", "/m/b.mp3", "/m/c.mp3"};
  // Markup characters, line ends, a control character and non-ASCII bytes, so a change can break
  // the markup or a UTF-8 sequence.
  const std::string bytes =
      "<>&;#x/\"'=]!? \r\n\x01\x7F\x80\xBF\xC3\xE6\xED\xEF\xF4"
      "a0";
  // A fixed seed makes every run damage the file the same way, so a failing file can be made
  // again.
  std::mt19937 random(7);
  test::TempHome home;
  const std::string file = home.path("rhythmdb.xml");
  for (int i = 0; i < 300; ++i) {
    std::string damaged = original;
    // random() % 2 is 0 or 1, so each file gets one or two changes.
    for (int changes = 1 + static_cast<int>(random() % 2); changes > 0; --changes) {
      // The offset lies within the body, which leaves the prolog as it was.
      const std::size_t at = kProlog.size() + random() % body.size();
      const char byte = bytes[random() % bytes.size()];
      // A byte is replaced, inserted before the offset, or removed.
      switch (random() % 3) {
        case 0:
          damaged[at] = byte;
          break;
        case 1:
          damaged.insert(at, 1, byte);
          break;
        default:
          damaged.erase(at, 1);
          break;
      }
    }
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    // The trace carries the whole damaged file, so a failure shows the bytes that caused it.
    SCOPED_TRACE(damaged);
    // The paths are those of the undamaged file; a damaged one may lose some, and expectSame
    // checks only that both readers agree on each.
    expectSame(read(file, kOneStream, true), read(file, kOneStream, false), paths);
    // The loop stops at the first file that fails, so the log holds one damaged file rather than
    // many.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace medialib
