/*
 * Tests ReadRow, which builds one CatalogueRow per file from its ID3v2 or ID3v1 tag, its file
 * name, date and path, and two lookups in a media library, together with the text helpers that
 * shape the cells. The FakeLibrary answers lookups by exact path and writes each one to a shared
 * Log, so a test can check how many lookups a read makes and make a chosen one throw. The Gather
 * fixture clears that log before each read and reuses one tag reader and one library across reads,
 * on files written into a temporary tree.
 */
#include "run/file_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/file_facts.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "run/tag_values.h"
#include "test_support/corpus_dir.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace run {
namespace {

using test_support::TempTree;
using Strings = std::vector<std::string>;
using test_support::Frames;

// An ID3v2.3 (or 2.4) tag of ISO-8859-1 text frames, then audio bytes.
std::string TaggedMp3(const Frames& frames, int majorVersion = 3) {
  return test_support::Mp3WithTag(frames, static_cast<std::uint8_t>(majorVersion), 0, 200);
}

// The library's questions, in order.
struct Log {
  // Gets one "library" entry per lookup; its size, taken after the push, is the lookup's number
  // that failAt is compared with.
  Strings events;
};

// A media library in memory: path -> (UserEffectiveRating, UserRating, WM/Genre).
class FakeLibrary : public medialib::MediaPlayer {
 public:
  struct Entry {
    std::string effective, user, genre;
  };
  FakeLibrary(Log& log) : m_log(log) {}
  std::map<std::string, Entry> entries;
  int failAt = 0;  // the lookup (from 1) that fails; 0: none

  // Each call makes a fresh Collection bound to this library, so entries and failAt changed
  // between reads take effect at once.
  std::unique_ptr<medialib::MediaCollection> mediaCollection() override {
    return std::make_unique<Collection>(*this);
  }

 private:
  struct Item : medialib::Media {
    explicit Item(Entry e) : entry(std::move(e)) {}
    std::string getItemInfo(const std::string& a) override {
      if (a == "UserEffectiveRating") return entry.effective;
      if (a == "UserRating") return entry.user;
      if (a == "WM/Genre") return entry.genre;
      return "";
    }
    Entry entry;
  };
  struct List : medialib::Playlist {
    std::vector<Entry> items;
    int count() override { return static_cast<int>(items.size()); }
    std::unique_ptr<medialib::Media> Item(int i) override {
      return std::make_unique<FakeLibrary::Item>(items.at(static_cast<std::size_t>(i)));
    }
  };
  struct Collection : medialib::MediaCollection {
    explicit Collection(FakeLibrary& l) : lib(l) {}
    std::unique_ptr<medialib::Playlist> getByAttribute(const std::string&,
                                                       const std::string& v) override {
      lib.m_log.events.push_back("library");
      // The count is taken after the push, so failAt = 1 throws on the first lookup of a read and
      // 2 on the second.
      if (lib.failAt == static_cast<int>(lib.m_log.events.size())) {
        throw medialib::ELibraryError("Media library x: database is locked");
      }
      auto list = std::make_unique<List>();
      // Only an exact path match yields an item; any other path gives an empty list, which is the
      // case of a file not in the library.
      if (auto it = lib.entries.find(v); it != lib.entries.end()) list->items = {it->second};
      return list;
    }
    FakeLibrary& lib;
  };
  Log& m_log;
};

class Gather : public ::testing::Test {
 protected:
  CatalogueRow gather(const std::string& path) {
    // Cleared here so that events, and the failAt number compared with its size, count the lookups
    // of this read alone.
    log.events.clear();
    return ReadRow(tag, library, path);
  }
  TempTree t;
  Log log;
  // Declared after log, so the reference it takes is bound to a member that is already
  // constructed.
  FakeLibrary library{log};
  id3v2::Tid3v2tag tag;
};

TEST_F(Gather, UsableTagValuesInRowOrderGenreAskedAfterYear) {
  const std::string path = t.file("Music/song.mp3", TaggedMp3({{"TIT2", "Title"},
                                                               {"TPE1", "Artist"},
                                                               {"TALB", "Album"},
                                                               {"TYER", "2003"},
                                                               {"TCON", "(17)"},
                                                               {"TRCK", "3/12"}}));
  const CatalogueRow r = gather(path);
  // Two lookups per file, even with every tag value present and no library entry.
  EXPECT_EQ(log.events, (Strings{"library", "library"}));
  EXPECT_EQ(r.title, "Title");
  EXPECT_EQ(r.artist, "Artist");
  EXPECT_EQ(r.album, "Album");
  EXPECT_EQ(r.year, "2003");
  // The TCON reference (17) is resolved to the genre name, as the genre-name tests show for that
  // number.
  EXPECT_EQ(r.genre, "Rock");
  EXPECT_EQ(r.track, "3/12");
  EXPECT_EQ(r.path, path);
  double created = 0;
  ASSERT_TRUE(files::GetFileCreationDate(path, created));
  EXPECT_EQ(r.created, created);
  EXPECT_EQ(r.ratingKind, RatingKind::None);
  EXPECT_EQ(r.stars, "");
  EXPECT_TRUE(r.unread.empty());
  EXPECT_FALSE(r.mark);

  // The library is asked for the genre after the year: when it fails there, the values before
  // stay, name, date and path are there, and the failure is what could not be read.
  library.failAt = 1;
  const CatalogueRow cut = gather(path);
  EXPECT_EQ(cut.year, "2003");
  EXPECT_EQ(cut.genre, std::nullopt);
  EXPECT_EQ(cut.track, std::nullopt);
  EXPECT_EQ(cut.created, created);
  EXPECT_EQ(cut.path, path);
  EXPECT_EQ(cut.ratingKind, RatingKind::None);
  EXPECT_EQ(cut.unread, Strings{"Media library x: database is locked"});
}

TEST_F(Gather, UnusableTagGivesNameLibraryGenreDatePathAndRatingOnly) {
  for (const std::string& content :
       {std::string("\xFF\xFB\x90\x00 no tag", 11), std::string("ID3\x02", 4), std::string()}) {
    const std::string path = t.file("Broken File.mp3", content);
    // A library genre of a single blank yields no genre cell, whereas a blank tag genre is kept as
    // written.
    library.entries[path] = {"75", "0", " "};
    EXPECT_EQ(gather(path).genre, std::nullopt);  // no library genre: no cell
    library.entries[path] = {"75", "0", "Jazz"};
    const CatalogueRow r = gather(path);
    EXPECT_EQ(log.events, (Strings{"library", "library"}));
    EXPECT_EQ(r.title, "Broken File.mp3");
    EXPECT_EQ(r.genre, "Jazz");
    for (const auto& tagValue : {r.artist, r.album, r.year, r.track}) {
      EXPECT_EQ(tagValue, std::nullopt);  // no cells at all
    }
    EXPECT_EQ(r.path, path);
    EXPECT_TRUE(r.created.has_value());
    // User rating "0" leaves the effective rating 75, which is shown as four stars.
    EXPECT_EQ(r.ratingKind, RatingKind::Effective);
    EXPECT_EQ(r.stars, "****");
  }
}

TEST_F(Gather, VanishedFileLeavesTheDateCellEmpty) {
  // The file is named but never created; both lookups still happen and the system's reason is
  // recorded as unread.
  const std::string path = t.path("gone.mp3");
  const CatalogueRow r = gather(path);
  EXPECT_EQ(log.events, (Strings{"library", "library"}));
  EXPECT_EQ(r.created, std::nullopt);
  EXPECT_EQ(r.title, "gone.mp3");
  EXPECT_EQ(r.unread, Strings{"No such file or directory"});
}

// An ID3v1.1 tag (the last 128 bytes of the file): fields padded with NULs, track at byte 126.
std::string Id3v1(const std::string& title, const std::string& artist, std::uint8_t track,
                  std::uint8_t genre) {
  // The 3 bytes of "TAG" and fields of 30, 30, 30, 4 and 28 bytes make 125; the zero byte, track
  // and genre bring it to 128.
  std::string tag = "TAG";
  for (const auto& [field, size] : {std::pair{title, 30},
                                    {artist, 30},
                                    {std::string("LP"), 30},
                                    {std::string("1987"), 4},
                                    {std::string(), 28}}) {
    // Each field is cut to its width, then filled with NULs up to it.
    tag += field.substr(0, std::size_t(size)) + std::string(std::size_t(size) - field.size(), '\0');
  }
  tag += '\0';
  tag += static_cast<char>(track);
  tag += static_cast<char>(genre);
  return tag;
}

TEST_F(Gather, OlderTagGivesAFullRowAndTheLibraryGenreStillWins) {
  const std::string audio("\xFF\xFB\x90\x00", 4);
  const std::string path =
      t.file("old.mp3", audio + std::string(300, '\0') + Id3v1("Title  ", "Caf\xE9\x80", 3, 17));
  CatalogueRow r = gather(path);
  EXPECT_EQ(log.events, (Strings{"library", "library"}));
  // The trailing spaces of the padded ID3v1 title are dropped, unlike an ID3v2 title, which
  // TitleRule shows kept as written.
  EXPECT_EQ(r.title, "Title");
  // The artist's high bytes are read as Windows-1252 and written out as UTF-8.
  EXPECT_EQ(r.artist, "Caf\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(r.album, "LP");
  EXPECT_EQ(r.year, "1987");
  // Genre byte 17 resolves to the same name as the ID3v2 reference (17).
  EXPECT_EQ(r.genre, "Rock");
  EXPECT_EQ(r.track, "3");
  library.entries[path] = {"0", "0", "Jazz"};
  // A library genre overrides the ID3v1 genre just as it overrides TCON.
  EXPECT_EQ(gather(path).genre, "Jazz");

  // A blank title falls back to the file name; a usable ID3v2 tag wins over the ID3v1 tag, which
  // fills only the columns it leaves blank.
  EXPECT_EQ(gather(t.file("blank.mp3", audio + Id3v1("  ", "x", 0, 255))).title, "blank.mp3");
  const CatalogueRow both =
      gather(t.file("both.mp3", TaggedMp3({{"TPE1", "v2"}}) + Id3v1("v1", "v1", 1, 1)));
  EXPECT_EQ(both.title, "v1");
  EXPECT_EQ(both.artist, "v2");
}

TEST_F(Gather, Latin1FileNameShownAsItsCharacters) {
  // The file name holds a byte that is not valid UTF-8, shown as its Latin-1 character in both
  // title and path.
  const std::string path = t.file("Caf\xE9.mp3", "no tag");
  const CatalogueRow r = gather(path);
  EXPECT_EQ(r.title, "Caf\xC3\xA9.mp3");
  // The last 8 bytes of path are the raw file name; only they are swapped for the UTF-8 form, and
  // the folder part stays as it was.
  EXPECT_EQ(r.path, path.substr(0, path.size() - 8) + "Caf\xC3\xA9.mp3");
}

struct TitleCase {
  const char* name;
  Frames frames;
  std::string title;
};

TEST_F(Gather, TitleRule) {
  // Leading and trailing spaces are kept; only a title of blanks or control bytes, an empty frame
  // or a missing TIT2 falls back to the file name, which keeps its space and drops the folder.
  const TitleCase cases[] = {
      {"plain", {{"TIT2", "Song"}}, "Song"},
      {"leading spaces kept", {{"TIT2", "  Song "}}, "  Song "},
      {"spaces only", {{"TIT2", "   "}}, "a b.mp3"},
      {"control bytes only", {{"TIT2", std::string("\t\x01\x1F ", 4)}}, "a b.mp3"},
      {"empty frame", {{"TIT2", ""}}, "a b.mp3"},
      {"no frame", {{"TPE1", "Artist"}}, "a b.mp3"},
      {"Windows-1252 view",
       {{"TIT2", "Caf\xE9 \x80\x93\x81"}},
       "Caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C\xC2\x81"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CatalogueRow r = gather(t.file("dir/a b.mp3", TaggedMp3(c.frames)));
    EXPECT_EQ(r.title, c.title);
  }
}

struct GenreCase {
  const char* name;
  bool inLibrary;
  std::string libraryGenre;
  Frames frames;
  std::string genre;
};

TEST_F(Gather, GenreRuleLibraryBeforeTcon) {
  // The library genre wins whenever it has a non-blank character and is kept unchanged, spaces
  // included; a blank one falls back to TCON. An expected "" means an empty genre cell, not a
  // missing one as in the unusable-tag test.
  const GenreCase cases[] = {
      {"library wins", true, "Jazz", {{"TCON", "Rock"}}, "Jazz"},
      {"library kept as it is", true, " Jazz ", {{"TCON", "Rock"}}, " Jazz "},
      {"library blank", true, "  ", {{"TCON", "(17)"}}, "Rock"},
      {"library empty, TCON blank", true, "", {{"TCON", "  "}}, "  "},
      {"not in library", false, "", {{"TCON", "Rock"}}, "Rock"},
      {"neither", false, "", {}, ""},
      {"library text is UTF-8 already", true, "Caf\xC3\xA9", {}, "Caf\xC3\xA9"},
  };
  for (const GenreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = t.file("g.mp3", TaggedMp3(c.frames));
    // Cleared so that an entry from an earlier case cannot answer for this case's path.
    library.entries.clear();
    if (c.inLibrary) library.entries[path] = {"0", "0", c.libraryGenre};
    EXPECT_EQ(gather(path).genre, c.genre);
  }
}

struct RatingCase {
  const char* effective;
  const char* user;
  RatingKind kind;
  const char* stars;
};

TEST_F(Gather, RatingRuleUserWinsAboveZero) {
  // Kind and stars depend on the pair, not on either number alone: user 60 gives no rating beside
  // effective 60, but five effective stars beside effective 99.
  const RatingCase cases[] = {
      {"75", "0", RatingKind::Effective, "****"}, {"99", "25", RatingKind::User, "**"},
      {"0", "0", RatingKind::None, ""},           {"60", "60", RatingKind::None, ""},
      {"60", "1", RatingKind::User, "*"},         {"99", "60", RatingKind::Effective, "*****"},
  };
  const std::string path = t.file("r.mp3", TaggedMp3({{"TIT2", "x"}}));
  for (const RatingCase& c : cases) {
    SCOPED_TRACE(std::string(c.effective) + "/" + c.user);
    // Genre left empty so that only the two ratings vary between cases.
    library.entries[path] = {c.effective, c.user, ""};
    const CatalogueRow r = gather(path);
    EXPECT_EQ(r.ratingKind, c.kind);
    EXPECT_EQ(r.stars, c.stars);
  }
}

TEST_F(Gather, RatingThatIsNoNumberCostsOnlyTheRating) {
  const std::string path = t.file("bad.mp3", TaggedMp3({{"TIT2", "x"}, {"TALB", "LP"}}));
  library.entries[path] = {"75", "lots", ""};
  // Passing a note reports the failure to the caller as well as in r.unread.
  RowReadNote note;
  const CatalogueRow r = ReadRow(tag, library, path, &note);
  EXPECT_TRUE(note.failed);
  EXPECT_EQ(r.title, "x");
  EXPECT_EQ(r.album, "LP");
  EXPECT_EQ(r.path, path);
  // Only the rating is lost; title, album and path are still read.
  EXPECT_EQ(r.ratingKind, RatingKind::None);
  EXPECT_EQ(r.unread, Strings{medialib::ConversionErrorText("lots")});
}

struct YearCase {
  const char* name;
  Frames frames;
  int version;
  std::string year;
};

TEST_F(Gather, YearFromTyerElseFromTheRecordingTime) {
  // TYER is used as written whenever it has a non-blank character; otherwise TDRC gives its first
  // four characters only when they are digits, else the year is empty, while a blank TYER with no
  // TDRC is kept.
  const YearCase cases[] = {
      {"TYER", {{"TYER", "2003"}, {"TDRC", "1999"}}, 3, "2003"},
      {"TYER kept as written", {{"TYER", " 03"}}, 3, " 03"},
      {"TDRC without TYER", {{"TDRC", "2004-05-06"}}, 4, "2004"},
      {"TDRC, blank TYER", {{"TYER", "  "}, {"TDRC", "2004"}}, 3, "2004"},
      {"TDRC not four digits", {{"TDRC", "04-05"}}, 4, ""},
      {"blank TYER, no TDRC", {{"TYER", "  "}}, 3, "  "},
      {"neither", {{"TIT2", "x"}}, 4, ""},
  };
  for (const YearCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gather(t.file("y.mp3", TaggedMp3(c.frames, c.version))).year, c.year);
  }
}

// Real-world tags: every file gets a row whose path and title are filled.
TEST_F(Gather, CorpusFilesAllGetRows) {
  const std::string corpus = test_support::CorpusDir("id3");
  // Skipped when no corpus folder is found, with the reason MissingCorpus gives.
  if (corpus.empty()) GTEST_SKIP() << test_support::MissingCorpus("id3");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    // Only files whose extension is exactly .mp3 count; the comparison is case-sensitive.
    if (e.path().extension() != ".mp3") continue;
    ++files;
    SCOPED_TRACE(e.path().string());
    const CatalogueRow r = gather(e.path().string());
    EXPECT_EQ(r.path, e.path().string());
    ASSERT_TRUE(r.title.has_value());
    EXPECT_FALSE(r.title->empty());
  }
  // More than ten files keeps a nearly empty corpus from passing without testing anything.
  EXPECT_GT(files, 10);
}

TEST(RepeatChar, Counts) {
  EXPECT_EQ(RepeatChar('*', 0), "");
  // A negative count gives an empty string, like zero.
  EXPECT_EQ(RepeatChar('*', -1), "");
  EXPECT_EQ(RepeatChar('*', 5), "*****");
}

TEST(FileNameOf, PartAfterLastSlash) {
  EXPECT_EQ(FileNameOf("/a/b/Song.MP3"), "Song.MP3");
  EXPECT_EQ(FileNameOf("Song.mp3"), "Song.mp3");
  // A trailing slash leaves an empty name.
  EXPECT_EQ(FileNameOf("/a/"), "");
}

TEST(Windows1252View, HighRangeOnly) {
  // Each character of the range is written as its two-byte UTF-8 form, 64 bytes in all.
  std::string all;  // U+0080 to U+009F
  for (int c = 0x80; c <= 0x9F; ++c) {
    all += '\xC2';
    all += static_cast<char>(c);
  }
  EXPECT_EQ(Windows1252View(all),
            "\xE2\x82\xAC\xC2\x81\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80"
            "\xA1\xCB\x86\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC2\x8D\xC5\xBD\xC2\x8F\xC2\x90"
            "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94"
            "\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC2\x9D\xC5\xBE\xC5\xB8");
  // The length 13 is given because the embedded NUL would end a C string early; ASCII, NUL and
  // multi-byte characters outside the range pass unchanged.
  const std::string others = std::string("A\0\xC2\xA0\xC3\xBF\xE2\x82\xAC\xF0\x9F\x8E\xB5", 13);
  EXPECT_EQ(Windows1252View(others), others);
}

TEST(FitCellText, CutsAtTheCellLimitNeverInsideAPair) {
  const std::string emoji = "\xF0\x9F\x8E\xB5";  // two UTF-16 units
  // The limit counts UTF-16 units: 32,767 fits exactly, and 40,000 is cut to 32,767.
  EXPECT_EQ(FitCellText(std::string(32767, 'a')), std::string(32767, 'a'));
  EXPECT_EQ(FitCellText(std::string(40000, 'a')), std::string(32767, 'a'));
  // 32,765 units plus the emoji's two make 32,767, so the emoji fits and only "b" is cut.
  EXPECT_EQ(FitCellText(std::string(32765, 'a') + emoji + "b"), std::string(32765, 'a') + emoji);
  // 32,766 plus two would be 32,768, so the whole emoji is dropped rather than half of it.
  EXPECT_EQ(FitCellText(std::string(32766, 'a') + emoji), std::string(32766, 'a'));
  // Three bytes but one unit each: 20,000 characters fit.
  std::string euros;
  for (int i = 0; i < 20000; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(FitCellText(euros), euros);
}

}  // namespace
}  // namespace run
