/*
 * Tests for ReadId3v22Tag and ReadId3v1Tag. Each test builds an ID3v2.2 tag or an ID3v1 trailer in
 * memory, writes it to a TempFile, reads it into an OlderTag, and compares the five text fields
 * and the genre list. The ID3v1 tests also hand the file over to a Tid3v2tag and unlink it, to
 * show the reader's kept tail gives the same answer. A last test checks files from the "id3"
 * corpus and is skipped when that corpus is absent.
 */
#include "id3v2/older_tags.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "id3v2/tests/temp_file.h"
#include "test_support/opened_file.h"
#include "test_support/corpus_dir.h"
#include "test_support/tag_builder.h"

namespace id3v2 {
namespace {

using test_support::Bytes;
using test_support::TagBuilder;
using test::TempFile;
using test_support::HandedOverFile;
using test_support::operator+;
using Strings = std::vector<std::string>;

// An ID3v2.2 frame (id3v2-00 section 3.2): three-character id, three-byte size, then the data.
Bytes frame22(const std::string& id, const Bytes& data) {
  // The size goes into three bytes, most significant first, so only n's low 24 bits are kept. For
  // example, 200000 is 0x030D40 and becomes 03 0D 40.
  const auto n = static_cast<std::uint32_t>(data.size());
  return test_support::text(id) + Bytes{std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)} +
         data;
}

// A version 2 tag header and body (unsynchronised as a whole when flag 0x80 is set), then audio.
Bytes tag22(Bytes body, std::uint8_t flags = 0, std::int64_t declared = -1) {
  // Unsynchronising before measuring makes the declared size count the stored bytes, not the
  // original ones.
  if (flags & 0x80) body = test_support::unsynchronise(body);
  // A non-negative declared size replaces the real one, so a header can claim more bytes than the
  // file holds.
  const auto size = static_cast<std::uint32_t>(declared < 0 ? body.size() : declared);
  // The header is "ID3", version 2, revision 0, the flags, then the synchsafe size. Four audio
  // bytes follow so the file does not end with the tag.
  return test_support::text("ID3") + Bytes{2, 0, flags} + test_support::synchsafe(size) + body +
         Bytes{0xFF, 0xFB, 0x90, 0x00};
}

// Encoding byte 0 comes first, then the text with no terminator.
Bytes latin1(const std::string& s) { return Bytes{0} + test_support::text(s); }

// Picture data full of FF bytes, so that unsynchronisation has plenty to do.
Bytes picture(std::size_t n) {
  Bytes data(n);
  // Every third byte, at i = 0, 3, 6 and so on, is 0xFF.
  for (std::size_t i = 0; i < n; ++i) data[i] = (i % 3 == 0) ? 0xFF : std::uint8_t(i);
  return data;
}

// The order is title, artist, album, year, track, which is the order every expected Strings list
// uses.
Strings texts(const OlderTag& t) { return {t.title, t.artist, t.album, t.year, t.track}; }

TEST(ReadId3v22Tag, FirstOfEachWantedFrame) {
  // Encoding 1 with byte order mark FF FE, little-endian units, and a two-byte terminator. A
  // 200000-byte picture sits between the text frames, a second TT2 comes after the first and must
  // be ignored, and 20 zero bytes of padding end the body.
  const Bytes body = frame22("TT2", {1, 0xFF, 0xFE, 0xFF, 0x00, 0x6A, 0x26, 0, 0}) +  // "ÿ♪"
                     frame22("TP1", latin1("Caf\xE9")) + frame22("PIC", picture(200000)) +
                     frame22("TAL", latin1("LP")) + frame22("TYE", latin1("1999")) +
                     frame22("TCO", latin1("(17)Eurodisco")) + frame22("TRK", latin1("4/9")) +
                     frame22("TT2", latin1("second")) + Bytes(20, 0);
  // Each body is read twice: stored plain, and with flag 0x80 so the whole tag is unsynchronised.
  for (const std::uint8_t flags : {0x00, 0x80}) {
    SCOPED_TRACE(int(flags));
    TempFile file(tag22(body, flags));
    OlderTag t;
    ASSERT_TRUE(ReadId3v22Tag(file.path(), t));
    // The 0xE9 in the Latin-1 artist comes back as UTF-8 "é".
    EXPECT_EQ(texts(t), (Strings{"ÿ♪", "Café", "LP", "1999", "4/9"}));
    // The genre is kept as stored, with its "(17)" prefix left unresolved.
    EXPECT_EQ(t.genre, Strings{"(17)Eurodisco"});
  }
}

TEST(ReadId3v22Tag, LongFrameKeepsItsHeadAndTheFramesAfterIt) {
  const std::string longTitle(300000, 'a');
  TempFile file(tag22(frame22("TT2", latin1(longTitle)) + frame22("TP1", latin1("after"))));
  OlderTag t;
  ASSERT_TRUE(ReadId3v22Tag(file.path(), t));
  // The title is cut to 256 × 1024 − 1 = 262143 characters. The reader still steps over the whole
  // 300000-byte frame, so the TP1 frame after it is found.
  EXPECT_EQ(t.title, std::string(256 * 1024 - 1, 'a'));
  EXPECT_EQ(t.artist, "after");
}

TEST(ReadId3v22Tag, RefusedAndCutShortTags) {
  const Bytes frames = frame22("TT2", latin1("Title")) + frame22("TP1", latin1("Artist"));
  // The two frames take 6+6 + 6+7 = 25 bytes, but the header declares 1000.
  const Bytes declaredTooLong = tag22(frames, 0, 1000);
  const Bytes flaggedTooLong = tag22(frames, 0x40, 1000);
  struct Case {
    const char* name;
    Bytes file;
    bool read;
    std::string title, artist;
  };
  // A case with read set to false expects empty title and artist. A case with read set to true
  // lists only the frames that come before the point where the data is cut or goes bad.
  const Case cases[] = {
      {"compressed", tag22(test_support::zlibCompress(frames), 0x40), false, "", ""},
      // A tagger's quirk: the flag over plain frames, read when they are plain throughout.
      {"flagged compressed, plain frames", tag22(frames + Bytes(20, 0), 0x40), true, "Title",
       "Artist"},
      {"flagged compressed, plain frames, unsynchronised", tag22(frames, 0xC0), true, "Title",
       "Artist"},
      {"flagged compressed, bytes after the frames",
       tag22(frames + Bytes(5, 0) + test_support::text("x"), 0x40), false, "", ""},
      {"flagged compressed, cut short",
       Bytes(flaggedTooLong.begin(), flaggedTooLong.end() - 8), false, "", ""},
      {"version 3", test_support::TagBuilder().textFrame("TIT2", "x").build(), false, "", ""},
      {"no tag", Bytes{0xFF, 0xFB, 0x90, 0x00, 'I', 'D', '3', 2, 0, 0, 0, 0, 0, 0}, false, "", ""},
      {"size not synchsafe", test_support::text("ID3") + Bytes{2, 0, 0, 0, 0, 0x80, 0} + frames, false, "",
       ""},
      {"nine bytes", test_support::text("ID3") + Bytes{2, 0, 0, 0, 0, 0}, false, "", ""},
      // The declared size runs past the end of the file: the frames before the cut count.
      {"cut inside the second frame", Bytes(declaredTooLong.begin(), declaredTooLong.end() - 8),
       true, "Title", ""},
      {"garbage after the first frame",
       tag22(frame22("TT2", latin1("Title")) + test_support::text("\x01zz") + frames), true, "Title", ""},
      {"empty frame", tag22(frame22("TT2", {}) + frame22("TP1", latin1("A"))), true, "", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    OlderTag t;
    // Every case expects either "" or a read value here, so the reader must replace this preset
    // even when it refuses the tag.
    t.title = "stale";
    EXPECT_EQ(ReadId3v22Tag(file.path(), t), c.read);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.artist, c.artist);
    // c.file[5] is the header flags byte. compressedFlagIgnored is expected only when the read
    // succeeds with flag 0x40 set. In "no tag" that byte is 'D', which has 0x40 set, but the read
    // fails, so the expectation is false.
    EXPECT_EQ(t.compressedFlagIgnored, c.read && (c.file[5] & 0x40) != 0);
  }
  OlderTag t;
  // A path that cannot be opened gives false.
  EXPECT_FALSE(ReadId3v22Tag("/nonexistent/x.mp3", t));
}

// ID3v1 (the last 128 bytes): "TAG", title, artist, album (30 each), year (4), comment (30, or
// 28 + NUL + track in ID3v1.1), genre.
Bytes id3v1(const std::string& title, const std::string& artist, const std::string& comment,
            std::uint8_t genre) {
  // Each field is cut to n bytes and padded with zeros to exactly n, so the trailer is 3 + 3×30 +
  // 4 + 30 + 1 = 128 bytes.
  auto field = [](const std::string& s, std::size_t n) {
    Bytes b = test_support::text(s.substr(0, n));
    b.resize(n, 0);
    return b;
  };
  return test_support::text("TAG") + field(title, 30) + field(artist, 30) + field("Album", 30) +
         field("1987", 4) + field(comment, 30) + Bytes{genre};
}

TEST(ReadId3v1Tag, FieldsTrackAndGenre) {
  // The audio in front means the tag must be found in the last 128 bytes rather than at offset 0.
  const Bytes audio(500, 0x55);
  struct Case {
    const char* name;
    Bytes file;
    bool read;
    Strings texts;
    Strings genre;
  };
  // In v1.1 the trailing spaces of the title are dropped and track byte 7 follows the NUL at
  // comment index 28. A full 30-byte comment means no track. Genre 255 gives an empty list. The
  // 103-byte file is too short to hold a tag.
  const Case cases[] = {
      {"v1.1",
       audio + id3v1("Title  ", "Caf\xE9", std::string(28, 'c') + '\0' + '\x07', 17),
       true,
       {"Title", "Café", "Album", "1987", "7"},
       {"17"}},
      {"v1.0: no track",
       audio + id3v1("T", "A", std::string(30, 'c'), 0),
       true,
       {"T", "A", "Album", "1987", ""},
       {"0"}},
      {"track 0 is none",
       audio + id3v1("T", "A", std::string(29, '\0'), 12),
       true,
       {"T", "A", "Album", "1987", ""},
       {"12"}},
      {"garbage after a NUL",
       audio + id3v1(std::string("Ab\0zz", 5), " ", "", 255),
       true,
       {"Ab", "", "Album", "1987", ""},
       {}},
      {"no TAG", audio + Bytes(128, ' '), false, {"", "", "", "", ""}, {}},
      {"shorter than a tag", test_support::text("TAG") + Bytes(100, 0), false, {"", "", "", "", ""}, {}},
      {"after a 2.2 tag",
       tag22(frame22("TT2", Bytes{0, 'x'})) + Bytes(5000, 0x55) + id3v1("T", "A", "", 3),
       true,
       {"T", "A", "Album", "1987", ""},
       {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    OlderTag t;
    EXPECT_EQ(ReadId3v1Tag(file.path(), t), c.read);
    EXPECT_EQ(texts(t), c.texts);
    EXPECT_EQ(t.genre, c.genre);
    // Handed to the tag reader with its bytes in memory, the file's tail is kept with it: the same answer
    // comes from those bytes, the file gone by then.
    Tid3v2tag reader;
    // The reader takes over the opened file and keeps its tail during LoadFromFile. The file is
    // then unlinked, so the next read can only come from memory.
    reader.HandOver(std::move(*HandedOverFile(file.path())));
    reader.LoadFromFile(file.path(), 0);
    ::unlink(file.path().c_str());
    OlderTag kept;
    // This overload answers from the tail kept by the reader.
    EXPECT_EQ(ReadId3v1Tag(reader, file.path(), kept), c.read);
    EXPECT_EQ(texts(kept), c.texts);
    EXPECT_EQ(kept.genre, c.genre);
  }
}

// Only a file without an ID3v2.3 or 2.4 tag comes with its tail, and only the last load's path
// is answered from it: any other is read from the file.
TEST(ReadId3v1Tag, TailKeptOnlyForTheFileHandedOverWithoutANewerTag) {
  const Bytes v1 = id3v1("Title", "Artist", "", 1);
  TempFile tagged(TagBuilder().textFrame("TIT2", "x").build() + Bytes(300, 0x55) + v1);
  TempFile plain(Bytes(300, 0x55) + v1);
  Tid3v2tag reader;
  reader.HandOver(std::move(*HandedOverFile(tagged.path())));
  ASSERT_EQ(reader.LoadFromFile(tagged.path(), 0), 0);
  // The tagged file carries a newer tag, so no tail is kept for it.
  EXPECT_EQ(reader.HandedTail(tagged.path()), nullptr);
  reader.HandOver(std::move(*HandedOverFile(plain.path())));
  reader.LoadFromFile(plain.path(), 0);
  ASSERT_NE(reader.HandedTail(plain.path()), nullptr);
  OlderTag t;
  // The last load was of the plain file, so this path is read from disk, where the tagged file
  // still exists.
  EXPECT_TRUE(ReadId3v1Tag(reader, tagged.path(), t));
  EXPECT_EQ(t.title, "Title");
  // A load without a hand-over forgets the tail.
  reader.LoadFromFile(plain.path(), 0);
  EXPECT_EQ(reader.HandedTail(plain.path()), nullptr);
}

// Real-world files of other tools, with the values mutagen reads from them.
TEST(OlderTags, CorpusFiles) {
  const std::string corpus = test_support::CorpusDir("id3");
  // Without the corpus directory the test is skipped rather than failed.
  if (corpus.empty()) GTEST_SKIP() << test_support::MissingCorpus("id3");
  const std::filesystem::path dir = corpus;
  struct Case {
    const char* file;
    Strings texts;
    Strings genre;
  };
  const Case v22[] = {
      {"exiftool_MP3.mp3",
       {"ExifTool Test", "Phil Harvey", "Phil's Greatest Hits", "2005", "1/5"},
       {"Testing"}},
      {"mm_id3v2.2.mp3",
       {"You Are The One", "Shiny Toy Guns", "We Are Pilots", "2006", "1/11"},
       {"(20)"}},
      {"mutagen_id3v22-test.mp3",
       {"cosmic american", "Anais Mitchell", "Hymns for the Exiled", "2004", "3/11"},
       {}},
      {"rustid3_id3v22.id3.mp3",
       {"Henry Frottey INTRO", "Jan Philipp Zymny & Andy Strauß",
        "Henry Frottey (Sein 1. Fall: Teil 2 - Das Ende der Trilogie)", "2015", ""},
       {"Hörbuch & Gesprochene Inhalte"}},
      {"taglib_id3v22-tda.mp3", {"", "", "", "2010", "1"}, {}},
  };
  for (const Case& c : v22) {
    SCOPED_TRACE(c.file);
    OlderTag t;
    // These values are what mutagen reads from each file. Genres are compared as stored, for
    // example "(20)".
    ASSERT_TRUE(ReadId3v22Tag((dir / c.file).string(), t));
    EXPECT_EQ(texts(t), c.texts);
    EXPECT_EQ(t.genre, c.genre);
  }
  OlderTag t;
  // Each field in this file fills all 30 bytes with no NUL, so nothing may be cut off.
  ASSERT_TRUE(ReadId3v1Tag((dir / "mp3agic_v1tag.mp3").string(), t));
  EXPECT_EQ(texts(t), (Strings{"TITLE1234567890123456789012345", "ARTIST123456789012345678901234",
                               "ALBUM1234567890123456789012345", "2001", "1"}));
  EXPECT_EQ(t.genre, Strings{"13"});
  // The same OlderTag is reused, so the empty genre here also shows the earlier "13" was replaced.
  ASSERT_TRUE(ReadId3v1Tag((dir / "mutagen_id3v1v2-combined.mp3").string(), t));
  EXPECT_EQ(texts(t),
            (Strings{"cosmic american", "Anais Mitchell", "Hymns for the Exiled", "1337", "3"}));
  EXPECT_TRUE(t.genre.empty());
}

}  // namespace
}  // namespace id3v2
