// The catalogue's tolerant reading of a tag: each case a small tag with a writer's quirk or one
// fault as real files have them. The catalogue gets every value the file holds and names what it
// lost; the strict reading (what id3dump shows) stays as it was; a file read ahead gives the same.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "run/file_record.h"
#include "run/genre_names.h"
#include "run/read_ahead.h"
#include "run/tag_values.h"

namespace run {
namespace {

using test_support::Bytes;
using test_support::TagBuilder;
using test_support::TempTree;
using test_support::operator+;
using Strings = std::vector<std::string>;

std::string be32(std::uint32_t n) {
  std::string b;
  for (int shift : {24, 16, 8, 0}) b += static_cast<char>((n >> shift) & 0xFF);
  return b;
}
std::string synchsafe(std::uint32_t n) {
  std::string b;
  for (int shift : {21, 14, 7, 0}) b += static_cast<char>((n >> shift) & 0x7F);
  return b;
}

// A frame of an ID3v2.3 tag (plain size) or of an ID3v2.4 tag (synchsafe size unless plain).
std::string frame(const std::string& id, const std::string& data, int major = 3,
                  bool plainSize = false, std::uint8_t format = 0) {
  const auto n = static_cast<std::uint32_t>(data.size());
  return id + (major == 4 && !plainSize ? synchsafe(n) : be32(n)) + std::string(1, '\0') +
         static_cast<char>(format) + data;
}
std::string latin1(const std::string& text) { return std::string(1, '\0') + text; }

// A tag of the body and `padding` zero bytes; its size as declared unless given.
std::string tag(int major, const std::string& body, std::uint8_t flags = 0, std::size_t padding = 16,
                std::int64_t declared = -1) {
  const auto size = declared >= 0 ? std::uint32_t(declared) : std::uint32_t(body.size() + padding);
  return "ID3" + std::string(1, static_cast<char>(major)) + std::string(1, '\0') +
         static_cast<char>(flags) + synchsafe(size) + body + std::string(padding, '\0');
}
const std::string kAudio = std::string("\xFF\xFB\x90\x00", 4) + std::string(300, '\x55');

std::string id3v1(const std::string& artist, const std::string& year, std::uint8_t track,
                  std::uint8_t genre) {
  std::string t = "TAG" + std::string(30, '\0') + artist + std::string(30 - artist.size(), '\0') +
                  "V1 Album" + std::string(22, '\0') + year + std::string(28, '\0');
  return t + '\0' + static_cast<char>(track) + static_cast<char>(genre);
}

// An ID3v2.2 frame: three-character id, three-byte size, the data.
Bytes frame22(const std::string& id, const std::string& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  return test_support::text(id) + Bytes{std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)} +
         test_support::text(data);
}

std::string built(const TagBuilder& tag) { return test_support::asString(tag.build()) + kAudio; }

// A media library that gives every file the same genre and no rating.
class GenreForEveryFile : public medialib::MediaPlayer {
 public:
  static constexpr const char* kGenre = "Library Genre";
  std::unique_ptr<medialib::MediaCollection> mediaCollection() override {
    return std::make_unique<Collection>();
  }

 private:
  struct Entry : medialib::Media {
    std::string getItemInfo(const std::string& attribute) override {
      return attribute == "WM/Genre" ? kGenre : "0";
    }
  };
  struct List : medialib::Playlist {
    int count() override { return 1; }
    std::unique_ptr<medialib::Media> Item(int) override { return std::make_unique<Entry>(); }
  };
  struct Collection : medialib::MediaCollection {
    std::unique_ptr<medialib::Playlist> getByAttribute(const std::string&,
                                                       const std::string&) override {
      return std::make_unique<List>();
    }
  };
};

struct Case {
  const char* name;
  std::string file;
  std::uint16_t strictOutcome;  // high byte of the strict reading's result word
  Strings values;  // title, artist, album, year, genre (as shown), track; none: no tag found
  Strings passedOver;
};

std::vector<Case> cases() {
  const std::string picture(300, '\xAB');
  // 2.3 frames with 2.2 ids padded with a NUL, as iTunes 12.1 wrote them.
  const std::string older = frame(std::string("TT2\0", 4), latin1("Older Title")) +
                            frame(std::string("TP1\0", 4), latin1("Older Artist")) +
                            frame(std::string("COM\0", 4), std::string("\0eng\0note", 9)) +
                            frame(std::string("TAL\0", 4), latin1("Older Album"));
  const std::string utf16le("\x01T\0i\0t\0l\0e\0", 11);
  const std::string utf16be("\x01\0A\0r\0t", 7);
  return {
      {"plain 32-bit sizes in ID3v2.4 (iTunes)",
       tag(4, frame("TIT2", latin1("Title"), 4) + frame("APIC", picture, 4, true) +
                  frame("TPE1", latin1("Artist"), 4, true) + frame("TALB", latin1("Album"), 4)),
       0x21, {"Title", "Artist", "Album", "", "", ""}, {}},
      {"ID3v2.2 ids in an ID3v2.3 tag", tag(3, older), 0x21,
       {"Older Title", "Older Artist", "Older Album", "", "", ""}, {}},
      {"extended-header flag without the header",
       tag(4, frame("TIT2", latin1("Title"), 4) + frame("TRCK", latin1("7"), 4), 0x40), 0x03,
       {"Title", "", "", "", "", "7"}, {}},
      {"one broken frame among good ones",
       tag(4, frame("TIT2", latin1("Title"), 4) + frame("TENC", "x", 4, false, 0x01) +
                  frame("TPE1", latin1("Artist"), 4)),
       0xFE, {"Title", "Artist", "", "", "", ""}, {"frame TENC at byte 26 damaged, passed over"}},
      {"tag cut short by the end of the file",
       tag(4, frame("TIT2", latin1("Title"), 4) + frame("TPE1", latin1("Artist"), 4) +
                  frame("TALB", latin1("A long album name"), 4).substr(0, 15),
           0, 0, 2000),
       0x20, {"Title", "Artist", "", "", "", ""},
       {"tag cut short by the end of the file at byte 58"}},
      {"any other fault in the frame list",
       tag(3, frame("TIT2", latin1("Title")) + std::string("\x01\x02\x03\x04junkjunk", 12) +
                  frame("TPE1", latin1("Lost"))),
       0x21, {"Title", "", "", "", "", ""},
       {"frame list damaged at byte 26, the rest passed over"}},
      {"UTF-16 without a byte-order mark (FFmpeg)",
       tag(3, frame("TIT2", utf16le) + frame("TPE1", utf16be)) + kAudio, 0x00,
       {"Title", "Art", "", "", "", ""}, {}},
      {"several values of an ID3v2.4 text frame",
       tag(4, frame("TPE1", std::string("\x03" "ArtistOne\0ArtistTwo\0", 21), 4) +
                  frame("TCON", std::string("\x03" "Rock\0Jazz", 10), 4)),
       0x00, {"", "ArtistOne; ArtistTwo", "", "", "Rock; Jazz", ""}, {}},
      {"an ID3v1 tag fills the columns the ID3v2 tag leaves blank",
       tag(3, frame("TIT2", latin1("Title"))) + kAudio + id3v1("V1 Artist", "0000", 5, 255), 0x00,
       {"Title", "V1 Artist", "V1 Album", "", "", "5"}, {}},
      // An encrypted frame gives no text (there is no key), however its bytes would decode: these
      // would pass for UTF-16 without a byte-order mark. Unsynchronised, encrypted, data length.
      {"an encrypted frame, no ENCR frame in the tag",
       built(TagBuilder()
                 .version(4)
                 .textFrame("TIT2", "Title")
                 .frame("TALB", Bytes{0x01, 'C', 0x00, 'i', 0x00}, 0, 0x07,
                        Bytes{0x80} + test_support::synchsafe(9))
                 .textFrame("TPE1", "Artist")
                 .padding(16)),
       0x00, {"Title", "Artist", "", "", "", ""}, {"frame TALB at byte 26 encrypted, passed over"}},
      // A frame passed over is not one of the tag's frames: the next of its id answers.
      {"a frame that does not inflate, then another of its id",
       built(TagBuilder()
                 .frame("TALB", test_support::text(std::string("\0not zlib", 9)), 0, 0x80,
                        test_support::bigEndian(40))
                 .textFrame("TPE1", "Artist")
                 .textFrame("TALB", "Second Album")),
       0x00, {"", "Artist", "Second Album", "", "", ""},
       {"frame TALB at byte 10 damaged, passed over"}},
      {"an extended header without its flag byte",
       built(TagBuilder()
                 .version(4)
                 .flags(0x40)
                 .raw(test_support::synchsafe(5) + Bytes{1})
                 .textFrame("TIT2", "Title")
                 .padding(8)),
       0xFE, {"Title", "", "", "", "", ""}, {"extended header at byte 10 damaged, passed over"}},
      {"an extended header whose size runs past the tag",
       built(TagBuilder()
                 .version(4)
                 .flags(0x40)
                 .raw(test_support::synchsafe(5000) + Bytes{1, 0})
                 .textFrame("TIT2", "Title")
                 .padding(8)),
       0x03, {"Title", "", "", "", "", ""}, {"extended header at byte 10 damaged, passed over"}},
      {"an extended header that leads nowhere",
       built(TagBuilder()
                 .version(4)
                 .flags(0x40)
                 .raw(test_support::synchsafe(5000) + Bytes{1, 0x20, 9})
                 .textFrame("TIT2", "Title")),
       0x03, {"", "", "", "", "", ""}, {"extended header at byte 10 damaged, the rest passed over"}},
      {"genre 255 (ID3v1's no genre) copied into ID3v2",
       built(TagBuilder().textFrame("TIT2", "Title").textFrame("TCON", "(255)")), 0x00,
       {"Title", "", "", "", "", ""}, {}},
      {"an ID3v1 tag alone, its year zeros",
       kAudio + id3v1("V1 Artist", "0000", 5, 255), 0x10,
       {"", "V1 Artist", "V1 Album", "", "", "5"}, {}},
      {"ID3v2.2 flagged compressed over plain frames",
       built(TagBuilder()
                 .version(2)
                 .flags(0x40)
                 .raw(frame22("TT2", latin1("If You're Happy and You Know I")) +
                      frame22("TP1", latin1("Barney")) + frame22("TCO", latin1("Children's Music")))
                 .padding(32)),
       0x11, {"If You're Happy and You Know I", "Barney", "", "", "Children's Music", ""},
       {"ID3v2.2 tag flagged compressed, read as uncompressed frames"}},
      {"no tag at all", kAudio, 0x10, {}, {}},
      // Each loss named (the run lists the file once, with both).
      {"two faults in one tag",
       built(TagBuilder()
                 .version(4)
                 .textFrame("TIT2", "Two")
                 .frame("TENC", Bytes{'x'}, 0, 0x01)
                 .frame("TALB", Bytes{0, 'a'}, 0, 0x04, Bytes{0x80})
                 .textFrame("TPE1", "Artist")
                 .padding(16)),
       0xFE, {"Two", "Artist", "", "", "", ""},
       {"frame TENC at byte 24 damaged, passed over",
        "frame TALB at byte 35 encrypted, passed over"}},
  };
}

Strings valuesOf(const TagValues& v) {
  return {v.title, v.artist, v.album, v.year, GenreText(v.genre), v.track};
}

TEST(TolerantReading, EveryCaseGivesWhatTheFileHoldsAndNamesWhatWasLost) {
  TempTree t;
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = t.file("case" + std::to_string(n++) + ".mp3", c.file);
    // The strict reading, as id3dump shows it, is what it always was.
    id3v2::Tid3v2tag strict;
    EXPECT_EQ(strict.LoadFromFile(path, 0) >> 8, c.strictOutcome);
    EXPECT_TRUE(strict.PassedOver.empty());

    id3v2::Tid3v2tag reader;
    const TagValues v = ReadTagValues(reader, path);
    // The tolerant reading takes every ID3v2.3 or 2.4 tag; other files are read by the older forms.
    const bool newerTag = c.strictOutcome != 0x10 && c.strictOutcome != 0x11;
    EXPECT_EQ(v.found, !c.values.empty());
    EXPECT_EQ(v.tagUsable, newerTag);
    if (!c.values.empty()) {
      EXPECT_EQ(valuesOf(v), c.values);
    }
    EXPECT_EQ(reader.PassedOver, c.passedOver);

    // The genre a player keeps for the file shows in its row, whatever its tag.
    GenreForEveryFile library;
    const CatalogueRow row = ReadRow(reader, library, path);
    EXPECT_EQ(row.genre, GenreForEveryFile::kGenre);
    EXPECT_EQ(row.unread, c.passedOver);

    // Read ahead (as the run reads its files) and filtered: the same.
    id3v2::Tid3v2tag ahead;
    ahead.FrameDataWanted = RecordReadsFrame;
    std::optional<FileAhead> opened = OpenAhead(path, AT_FDCWD, 0, RecordReadsFrame);
    ASSERT_TRUE(opened);
    ahead.HandOver(std::move(opened->file));
    const TagValues aheadValues = ReadTagValues(ahead, path);
    if (!c.values.empty()) {
      EXPECT_EQ(valuesOf(aheadValues), c.values);
    }
    EXPECT_EQ(ahead.PassedOver, c.passedOver);
  }
}

// A guess is taken only where it checks out: ID3v2.4 sizes that are neither synchsafe nor plain,
// and a damaged frame whose end is no frame header, keep only the frames before the fault.
TEST(TolerantReading, NoGuessWhereTheBytesDoNotBearItOut) {
  TempTree t;
  const std::string picture(300, '\xAB');
  const std::string wrongSize = "APIC" + be32(272) + std::string(2, '\0') + picture;
  const std::string path = t.file(
      "wrong.mp3", tag(4, frame("TIT2", latin1("Title"), 4) + wrongSize +
                              frame("TPE1", latin1("Artist"), 4)));
  id3v2::Tid3v2tag reader;
  const TagValues v = ReadTagValues(reader, path);
  EXPECT_EQ(valuesOf(v), (Strings{"Title", "", "", "", "", ""}));
  ASSERT_EQ(reader.PassedOver.size(), 1u);
  EXPECT_EQ(reader.Frames.Count(), 2u);  // TIT2, and APIC with its synchsafe size
}

}  // namespace
}  // namespace run
