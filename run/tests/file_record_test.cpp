#include "run/file_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "audio/tests/audio_test_support.h"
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
      if (lib.failAt == static_cast<int>(lib.m_log.events.size())) {
        throw medialib::ELibraryError("Media library x: database is locked");
      }
      auto list = std::make_unique<List>();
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
    log.events.clear();
    return ReadRow(tag, library, path);
  }
  TempTree t;
  Log log;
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
  EXPECT_EQ(log.events, (Strings{"library", "library"}));
  EXPECT_EQ(r.title, "Title");
  EXPECT_EQ(r.artist, "Artist");
  EXPECT_EQ(r.album, "Album");
  EXPECT_EQ(r.year, "2003");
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
    EXPECT_EQ(r.ratingKind, RatingKind::Effective);
    EXPECT_EQ(r.stars, "****");
  }
}

TEST_F(Gather, VanishedFileLeavesTheDateCellEmpty) {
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
  std::string tag = "TAG";
  for (const auto& [field, size] : {std::pair{title, 30},
                                    {artist, 30},
                                    {std::string("LP"), 30},
                                    {std::string("1987"), 4},
                                    {std::string(), 28}}) {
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
  EXPECT_EQ(r.title, "Title");
  EXPECT_EQ(r.artist, "Caf\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(r.album, "LP");
  EXPECT_EQ(r.year, "1987");
  EXPECT_EQ(r.genre, "Rock");
  EXPECT_EQ(r.track, "3");
  library.entries[path] = {"0", "0", "Jazz"};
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
  const std::string path = t.file("Caf\xE9.mp3", "no tag");
  const CatalogueRow r = gather(path);
  EXPECT_EQ(r.title, "Caf\xC3\xA9.mp3");
  EXPECT_EQ(r.path, path.substr(0, path.size() - 8) + "Caf\xC3\xA9.mp3");
}

struct TitleCase {
  const char* name;
  Frames frames;
  std::string title;
};

TEST_F(Gather, TitleRule) {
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
  const RatingCase cases[] = {
      {"75", "0", RatingKind::Effective, "****"}, {"99", "25", RatingKind::User, "**"},
      {"0", "0", RatingKind::None, ""},           {"60", "60", RatingKind::None, ""},
      {"60", "1", RatingKind::User, "*"},         {"99", "60", RatingKind::Effective, "*****"},
  };
  const std::string path = t.file("r.mp3", TaggedMp3({{"TIT2", "x"}}));
  for (const RatingCase& c : cases) {
    SCOPED_TRACE(std::string(c.effective) + "/" + c.user);
    library.entries[path] = {c.effective, c.user, ""};
    const CatalogueRow r = gather(path);
    EXPECT_EQ(r.ratingKind, c.kind);
    EXPECT_EQ(r.stars, c.stars);
  }
}

TEST_F(Gather, RatingThatIsNoNumberCostsOnlyTheRating) {
  const std::string path = t.file("bad.mp3", TaggedMp3({{"TIT2", "x"}, {"TALB", "LP"}}));
  library.entries[path] = {"75", "lots", ""};
  RowReadNote note;
  const CatalogueRow r = ReadRow(tag, library, path, &note);
  EXPECT_TRUE(note.failed);
  EXPECT_EQ(r.title, "x");
  EXPECT_EQ(r.album, "LP");
  EXPECT_EQ(r.path, path);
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
  if (corpus.empty()) GTEST_SKIP() << test_support::MissingCorpus("id3");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    if (e.path().extension() != ".mp3") continue;
    ++files;
    SCOPED_TRACE(e.path().string());
    const CatalogueRow r = gather(e.path().string());
    EXPECT_EQ(r.path, e.path().string());
    ASSERT_TRUE(r.title.has_value());
    EXPECT_FALSE(r.title->empty());
  }
  EXPECT_GT(files, 10);
}

TEST(RepeatChar, Counts) {
  EXPECT_EQ(RepeatChar('*', 0), "");
  EXPECT_EQ(RepeatChar('*', -1), "");
  EXPECT_EQ(RepeatChar('*', 5), "*****");
}

TEST(FileNameOf, PartAfterLastSlash) {
  EXPECT_EQ(FileNameOf("/a/b/Song.MP3"), "Song.MP3");
  EXPECT_EQ(FileNameOf("Song.mp3"), "Song.mp3");
  EXPECT_EQ(FileNameOf("/a/"), "");
}

TEST(Windows1252View, HighRangeOnly) {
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
  const std::string others = std::string("A\0\xC2\xA0\xC3\xBF\xE2\x82\xAC\xF0\x9F\x8E\xB5", 13);
  EXPECT_EQ(Windows1252View(others), others);
}

TEST(FitCellText, CutsAtTheCellLimitNeverInsideAPair) {
  const std::string emoji = "\xF0\x9F\x8E\xB5";  // two UTF-16 units
  EXPECT_EQ(FitCellText(std::string(32767, 'a')), std::string(32767, 'a'));
  EXPECT_EQ(FitCellText(std::string(40000, 'a')), std::string(32767, 'a'));
  EXPECT_EQ(FitCellText(std::string(32765, 'a') + emoji + "b"), std::string(32765, 'a') + emoji);
  EXPECT_EQ(FitCellText(std::string(32766, 'a') + emoji), std::string(32766, 'a'));
  // Three bytes but one unit each: 20,000 characters fit.
  std::string euros;
  for (int i = 0; i < 20000; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(FitCellText(euros), euros);
}



// One generated file of each container, tagged by mutagen, and the cells its row must have: the
// columns mean the same for every format (title, artist, album, year, genre, track; several values
// joined by "; "; a date's year; TRACKNUMBER with TRACKTOTAL as "3/12"), the rating from the
// container's own fields (or an ID3 chunk's POPM) when no library rates the file.
struct ContainerCase {
  const char* name;
  const char* ffmpeg;  // output options after the sine input
  const char* tagging;  // mutagen, with the file's path as sys.argv[1]
  Strings cells;        // title, artist, album, year, genre, track, album artist, disc
  const char* stars;
  audio::Codec codec;
};

TEST_F(Gather, EveryContainerFillsTheSameColumns) {
  SKIP_WITHOUT_MUTAGEN();
  const ContainerCase kCases[] = {
      {"a.flac", "-c:a flac",
       "from mutagen.flac import FLAC\nimport sys\nf = FLAC(sys.argv[1])\n"
       "f['TITLE'] = 'Flac title'; f['ARTIST'] = ['One', 'Two']; f['ALBUM'] = 'LP'\n"
       "f['DATE'] = '2004-05-06'; f['GENRE'] = ['Jazz', 'Soul', 'Jazz']; f['TRACKNUMBER'] = '3'\n"
       "f['TRACKTOTAL'] = '12'; f['ALBUMARTIST'] = 'Band'; f['DISCNUMBER'] = '1'\n"
       "f['DISCTOTAL'] = '2'; f['RATING'] = '0.6'\nf.save()\n",
       {"Flac title", "One; Two", "LP", "2004", "Jazz; Soul", "3/12", "Band", "1/2"}, "***",
       audio::Codec::Flac},
      {"b.ogg", "-c:a libvorbis",
       "from mutagen.oggvorbis import OggVorbis\nimport sys\nf = OggVorbis(sys.argv[1])\n"
       "f['ARTIST'] = 'Vorbis'; f['DATE'] = '1999'; f['TRACKNUMBER'] = '7/9'\n"
       "f['FMPS_RATING'] = '0.8'\nf.save()\n",
       {"b.ogg", "Vorbis", "", "1999", "", "7/9", "", ""}, "****", audio::Codec::Vorbis},
      {"c.opus", "-c:a libopus",
       "from mutagen.oggopus import OggOpus\nimport sys\nf = OggOpus(sys.argv[1])\n"
       "f['TITLE'] = 'Opus'; f['RATING'] = '60'\nf.save()\n",
       {"Opus", "", "", "", "", "", "", ""}, "***", audio::Codec::Opus},
      {"d.m4a", "-c:a aac",
       "from mutagen.mp4 import MP4, MP4FreeForm\nimport sys\nf = MP4(sys.argv[1])\n"
       "f['\\xa9nam'] = 'Mp4'; f['\\xa9ART'] = 'Art'; f['\\xa9alb'] = 'Alb'\n"
       "f['\\xa9day'] = '2011-01-01T00:00:00Z'; f['\\xa9gen'] = 'Pop'; f['trkn'] = [(3, 12)]\n"
       "f['aART'] = 'Various'; f['disk'] = [(1, 2)]\n"
       "f['----:com.apple.iTunes:FMPS_Rating'] = [MP4FreeForm(b'0.4')]\nf.save()\n",
       {"Mp4", "Art", "Alb", "2011", "Pop", "3/12", "Various", "1/2"}, "**", audio::Codec::Aac},
      {"e.wma", "-c:a wmav2",
       "from mutagen.asf import ASF, ASFDWordAttribute\nimport sys\nf = ASF(sys.argv[1])\n"
       "f['Title'] = 'Wma'; f['Author'] = 'Auth'; f['WM/AlbumTitle'] = 'WAlb'\n"
       "f['WM/Year'] = '1987'; f['WM/Genre'] = 'Folk'; f['WM/TrackNumber'] = '4'\n"
       "f['WM/SharedUserRating'] = [ASFDWordAttribute(75)]\nf.save()\n",
       {"Wma", "Auth", "WAlb", "1987", "Folk", "4", "", ""}, "****", audio::Codec::Wma},
      {"f.wav", "-c:a pcm_s16le",
       "from mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2, TPE1, TALB, TDRC, TCON, "
       "TRCK, POPM, TPE2, TPOS\nimport sys\nf = WAVE(sys.argv[1])\nf.add_tags()\n"
       "f.tags.add(TIT2(encoding=3, text='Wave')); f.tags.add(TPE1(encoding=3, text='WArt'))\n"
       "f.tags.add(TALB(encoding=3, text='WLP')); f.tags.add(TDRC(encoding=3, text='2001'))\n"
       "f.tags.add(TCON(encoding=3, text='(17)')); f.tags.add(TRCK(encoding=3, text='5/9'))\n"
       "f.tags.add(TPE2(encoding=3, text='WBand')); f.tags.add(TPOS(encoding=3, text='2'))\n"
       "f.tags.add(POPM(email='x', rating=196))\nf.save()\n",
       {"Wave", "WArt", "WLP", "2001", "Rock", "5/9", "WBand", "2"}, "****", audio::Codec::Pcm},
      {"g.aiff", "-c:a pcm_s16be",
       "from mutagen.aiff import AIFF\nfrom mutagen.id3 import TIT2\nimport sys\n"
       "f = AIFF(sys.argv[1])\nf.add_tags()\nf.tags.add(TIT2(encoding=3, text='Aiff'))\nf.save()\n",
       {"Aiff", "", "", "", "", "", "", ""}, "", audio::Codec::Pcm},
  };
  for (const ContainerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> made = audio::testing::Generated::file(
        c.name, audio::testing::sine(0.5) + " " + c.ffmpeg);
    ASSERT_TRUE(made);
    const std::string path = t.file(c.name, "");
    std::filesystem::copy_file(*made, path, std::filesystem::copy_options::overwrite_existing);
    audio::testing::mutagen(path, c.tagging);
    const CatalogueRow r = gather(path);
    const Strings cells = {r.title.value_or("-"),  r.artist.value_or("-"),
                           r.album.value_or("-"),  r.year.value_or("-"),
                           r.genre.value_or("-"),  r.track.value_or("-"),
                           r.albumArtist.value_or("-"), r.disc.value_or("-")};
    EXPECT_EQ(cells, c.cells);
    EXPECT_EQ(r.stars, c.stars);
    EXPECT_EQ(r.ratingKind, *c.stars ? RatingKind::User : RatingKind::None);
    EXPECT_EQ(r.audio.codec, c.codec);
    EXPECT_GT(r.audio.seconds.value_or(0), 0.4);
    EXPECT_EQ(r.fileSize, std::filesystem::file_size(path));
    EXPECT_EQ(r.path, path);
    EXPECT_TRUE(r.unread.empty()) << r.unread.front();
    // The players' libraries key by path, whatever the format: their rating comes first.
    library.entries[path] = {"99", "25", "Library genre"};
    const CatalogueRow rated = gather(path);
    EXPECT_EQ(rated.stars, "**");
    EXPECT_EQ(rated.genre, "Library genre");
  }
}

// A file is read by its bytes, not its name: an MP3 named .ogg is an MP3; a file no reader knows
// gets its name for a title and is named among the files not read completely, unless its name
// says MP3 (as such files always were read, without a word).
TEST_F(Gather, BytesNotNamesDecideHowAFileIsRead) {
  const std::string mp3 = t.file("disguised.ogg", TaggedMp3({{"TIT2", "Mp3 inside"},
                                                              {"TPE2", "Band"},
                                                              {"TPOS", "1/2"}}));
  const CatalogueRow a = gather(mp3);
  EXPECT_EQ(a.title, "Mp3 inside");
  EXPECT_EQ(a.albumArtist, "Band");
  EXPECT_EQ(a.disc, "1/2");
  EXPECT_TRUE(a.unread.empty());

  for (const char* name : {"noise.flac", "noise.mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = t.file(name, std::string(3000, 'z'));
    const CatalogueRow r = gather(path);
    EXPECT_EQ(r.title, name);
    EXPECT_EQ(r.artist, std::nullopt);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.fileSize, 3000u);
    if (std::string_view(name).ends_with(".mp3")) {
      EXPECT_TRUE(r.unread.empty());
    } else {
      EXPECT_EQ(r.unread, Strings{"not an audio file of a known format"});
    }
  }
}
}  // namespace
}  // namespace run
