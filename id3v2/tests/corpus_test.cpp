// The real-world files of the shared test corpus: every file reads without a fault, and the six
// catalogue texts agree with what mutagen reports (reference.jsonl) wherever this reader's rules
// give the same answer. Where they give a different one, the tables below say why and what this
// reader answers instead.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "id3v2/tag.h"
#include "id3v2/tests/json_lite.h"
#include "test_support/same_load.h"
#include "test_support/corpus_dir.h"

namespace id3v2 {
namespace {

using test::Json;

const char* const kFrames[] = {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"};

// Files this reader does not take as a usable tag, with the word it answers.
struct Unusable {
  std::uint16_t word;
  const char* why;
};
const std::map<std::string, Unusable> kUnusable = {
    {"beets_min.mp3", {0x1100, "ID3v2.2 is not read"}},
    {"exiftool_MP3.mp3", {0x1100, "ID3v2.2 is not read"}},
    {"mm_id3v2.2.mp3", {0x1100, "ID3v2.2 is not read"}},
    {"mp3agic_obsolete.mp3", {0x1100, "ID3v2.2 is not read"}},
    {"mutagen_id3v22-test.mp3", {0x1100, "ID3v2.2 is not read"}},
    {"rustid3_id3v22.id3.mp3", {0x1100, "ID3v2.2 is not read"}},
    {"taglib_id3v22-tda.mp3", {0x1100, "ID3v2.2 is not read"}},
    {"mp3agic_notags.mp3", {0x1000, "no ID3v2 header at offset 0"}},
    {"mp3agic_v1tag.mp3", {0x1000, "no ID3v2 header at offset 0"}},
    {"mutagen_silence-44-s-v1.mp3", {0x1000, "no ID3v2 header at offset 0"}},
    {"taglib_xing.mp3", {0x1000, "no ID3v2 header at offset 0 (TagLib searches further)"}},
    {"mutagen_emptyfile.mp3", {0x0800, "offset 0 is not below the size of an empty file"}},
    {"taglib_compressed_id3_frame.mp3", {0x2000, "the tag size runs past the end of the file"}},
    {"tinytag_UTF16.mp3", {0x2000, "the tag size runs past the end of the file"}},
    {"tinytag_id3v24-long-title.mp3", {0x2000, "the tag size runs past the end of the file"}},
    // 2.4 frame sizes are synchsafe for this reader; plain 32-bit sizes land the walk on bytes
    // that are no frame identifier, and a refused identifier ends the read as unusable.
    {"jat_Issue96-3.id3.mp3", {0x2100, "plain 32-bit 2.4 frame sizes lead to a refused id"}},
    {"taglib_005411.id3.mp3", {0x2100, "plain 32-bit 2.4 frame sizes lead to a refused id"}},
    {"lofty_bad_frame_otherwise_valid.id3v24.mp3",
     {0x2100, "a junk frame id ends the read; the libraries skip the frame"}},
    {"taglib_broken-tenc.id3.mp3",
     {0xFE00, "a frame too small for its data length indicator is a structure error"}},
};

// Texts of usable files that differ from the reference as a whole, and what this reader gives.
struct Differs {
  std::uint8_t code;
  const char* why;
};
const char* const kPlainSizes =
    "plain 32-bit 2.4 frame size: the first frame is taken as larger and the walk ends in "
    "padding, so no text frame is indexed";
const char* const kNoBom = "UTF-16 without a byte-order mark is malformed (mutagen guesses LE)";
const std::map<std::pair<std::string, std::string>, Differs> kDiffers = {
    {{"hsat_v24_no_syncsafe.tag.mp3", "TIT2"}, {1, kPlainSizes}},
    {{"hsat_v24_no_syncsafe.tag.mp3", "TPE1"}, {1, kPlainSizes}},
    {{"hsat_v24_no_syncsafe.tag.mp3", "TALB"}, {1, kPlainSizes}},
    {{"hsat_v24_no_syncsafe.tag.mp3", "TCON"}, {1, kPlainSizes}},
    {{"hsat_v24_no_syncsafe.tag.mp3", "TRCK"}, {1, kPlainSizes}},
    {{"mm_issue-471.mp3", "TIT2"}, {8, kNoBom}},
    {{"mm_issue-471.mp3", "TPE1"}, {8, kNoBom}},
    {{"mm_issue-471.mp3", "TALB"}, {8, kNoBom}},
    {{"tinytag_cut_off_titles.mp3", "TIT2"}, {8, kNoBom}},
    {{"tinytag_cut_off_titles.mp3", "TPE1"}, {8, kNoBom}},
    {{"tinytag_cut_off_titles.mp3", "TALB"}, {8, kNoBom}},
};

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Where the reference text first leaves ISO-8859-1 (a lead byte of 0xC4 or more in UTF-8), or
// npos.
std::size_t firstBeyondLatin1(const std::string& utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (static_cast<unsigned char>(utf8[i]) >= 0xC4) return i;
  }
  return std::string::npos;
}

TEST(Corpus, ReadsEveryFileAndAgreesWithReference) {
  const std::string corpus = test_support::CorpusDir("id3");
  if (corpus.empty()) GTEST_SKIP() << test_support::MissingCorpus("id3");
  std::ifstream in(corpus + "/reference.jsonl");
  ASSERT_TRUE(in) << "no reference.jsonl in " << corpus;
  std::string line;
  int files = 0;
  int compared = 0;
  while (std::getline(in, line)) {
    const Json ref = Json::parse(line);
    const std::string name = ref["file"].string;
    SCOPED_TRACE(name);
    ++files;
    Tid3v2tag tag;
    const std::uint16_t word = tag.LoadFromFile(corpus + "/" + name, 0);
    auto unusable = kUnusable.find(name);
    if (unusable != kUnusable.end()) {
      EXPECT_EQ(word, unusable->second.word) << unusable->second.why;
      continue;
    }
    ASSERT_LE(word, 0x00FF);
    const Json& mutagen = ref["mutagen"];
    ASSERT_TRUE(mutagen["error"].isNull());
    for (const char* id : kFrames) {
      SCOPED_TRACE(id);
      std::string text;
      const std::uint8_t code = tag.GetTextFrame(id, text);
      std::string again;
      EXPECT_EQ(tag.GetTextFrame(id, again), code);
      EXPECT_EQ(again, text);

      const Json& expected = mutagen[id];
      auto differs = kDiffers.find({name, id});
      if (differs != kDiffers.end()) {
        EXPECT_EQ(code, differs->second.code) << differs->second.why;
        EXPECT_EQ(text, "");
        continue;
      }
      ++compared;
      const std::string got = latin1ToUtf8(text);
      if (expected.isNull()) {
        // Mutagen drops zero-size frames and frames without text; this reader finds the frame
        // and reports it empty (2).
        EXPECT_TRUE(code == 1 || code == 2) << int(code);
        EXPECT_EQ(text, "");
        continue;
      }
      const std::string& want = expected.string;
      const std::size_t beyond = firstBeyondLatin1(want);
      const std::size_t newline = want.find_first_of("\r\n");
      if (beyond != std::string::npos && (newline == std::string::npos || beyond < newline)) {
        // A character above U+00FF stops decoding with the characters before it (4). UTF-16
        // text stops at the first such unit, so the reader's prefix is what came before.
        EXPECT_EQ(code, 4);
        EXPECT_EQ(got, want.substr(0, beyond));
      } else if (newline != std::string::npos) {
        // A line break ends a text frame's string.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, want.substr(0, newline));
      } else if (want.empty()) {
        EXPECT_TRUE(code == 0 || code == 2) << int(code);
        EXPECT_EQ(text, "");
      } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, want);
      }
    }
  }
  EXPECT_EQ(files, 142);
  EXPECT_GT(compared, 600);
}

// Every real-world file loads the same whether opened by name or handed over, with a filter that
// passes over everything but text frames or without one (real covers, real damage).
TEST(Corpus, LoadsTheSameHandedOverAndFiltered) {
  const std::string corpus = test_support::CorpusDir("id3");
  if (corpus.empty()) GTEST_SKIP() << test_support::MissingCorpus("id3");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".mp3") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    test_support::ExpectSameLoads(entry.path().string());
  }
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace id3v2
