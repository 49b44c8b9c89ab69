/*
 * Tests ReadMp4 on MP4 files built atom by atom and on files made by ffmpeg and tagged by mutagen.
 * The helpers nest byte buffers into atoms, full boxes and data atoms. fileWithMeta wraps a given
 * meta box in a minimal file with one sound track whose timing and sample sizes give known facts.
 * Each test reads a file with readWith and compares the facts, the tags gathered through fieldsOf,
 * the cover flag and the faults with what the bytes hold, including damaged, deeply nested and cut
 * files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/tests/reader_test_support.h"

namespace audio {
namespace {

using namespace container_testing;
using F = std::vector<std::pair<Field, std::vector<std::string>>>;

// The 4-byte big-endian size counts the 8-byte header as well as the payload, so an empty payload
// gives a size of 8.
Bytes atom(std::string_view type, const Bytes& payload) {
  Bytes b;
  putBe(b, payload.size() + 8, 4);
  put(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes be(std::uint64_t v, int n) {
  Bytes b;
  putBe(b, v, n);
  return b;
}
// A data atom: type indicator, locale, value.
Bytes data(std::uint32_t type, const Bytes& value) {
  // The 4 zero bytes after the type indicator are the locale.
  return atom("data", cat({be(type, 4), be(0, 4), value}));
}
Bytes text(std::string_view type, std::string_view value) {
  // Type indicator 1 marks UTF-8 text.
  return atom(type, data(1, str(value)));
}
Bytes fullBox(std::string_view type, const Bytes& payload) {
  // A full box puts 4 zero bytes of version and flags before the payload.
  return atom(type, cat({be(0, 4), payload}));
}

// 16 bytes in all: 8 of header, the brand and a zero minor version. Later tests rely on moov
// starting at offset 16.
Bytes ftyp() { return atom("ftyp", cat({str("M4A "), be(0, 4)})); }

// A small audio file around an ilst: ftyp, moov (mvhd, one sound trak with mdhd, stsd mp4a,
// stsz), then mdat.
Bytes fileWithMeta(const Bytes& meta) {
  // mvhd's timescale of 1000 and duration of 2500 give 2.5 s. It serves as a decoy, since the
  // expected length comes from mdhd.
  const Bytes mvhd = fullBox("mvhd", cat({be(0, 8), be(1000, 4), be(2500, 4), Bytes(80, 0)}));
  // mdhd holds 96000 ticks at a timescale of 48000, which is 2 s.
  const Bytes mdhd = fullBox("mdhd", cat({be(0, 8), be(48000, 4), be(96000, 4), be(0, 4)}));
  const Bytes hdlr = fullBox("hdlr", cat({be(0, 4), str("soun"), Bytes(13, 0)}));
  // The mp4a entry carries 2 channels, a 16-bit sample size and 48000 in 16.16 fixed point. The
  // expected bitsPerSample is still 0 for AAC.
  Bytes entry =
      cat({Bytes(6, 0), be(1, 2), be(0, 8), be(2, 2), be(16, 2), be(0, 4), be(48000u << 16, 4)});
  const Bytes stsd = fullBox("stsd", cat({be(1, 4), atom("mp4a", entry)}));
  // A sample size of 0 means sizes are listed one by one: 3 samples of 100 + 200 + 300 = 600 audio
  // bytes.
  const Bytes stsz = fullBox("stsz", cat({be(0, 4), be(3, 4), be(100, 4), be(200, 4), be(300, 4)}));
  const Bytes stbl = atom("stbl", cat({stsd, stsz}));
  const Bytes trak = atom("trak", atom("mdia", cat({mdhd, hdlr, atom("minf", stbl)})));
  // The meta box sits in moov's udta. mdat holds 600 bytes, matching the sample sizes, and with
  // its header fills the file's last 608 bytes.
  return cat(
      {ftyp(), atom("moov", cat({mvhd, trak, atom("udta", meta)})), atom("mdat", Bytes(600, 0))});
}
Bytes metaBox(const Bytes& items) {
  // meta is a full box holding a handler of type mdir and name appl, followed by the ilst with the
  // items.
  return fullBox("meta", cat({fullBox("hdlr", cat({be(0, 4), str("mdirappl"), Bytes(9, 0)})),
                              atom("ilst", items)}));
}

TEST(ReadMp4, HandMadeFileFacts) {
  const AudioFile f = readWith(ReadMp4, fileWithMeta(metaBox({})));
  EXPECT_EQ(f.container, Container::Mp4);
  EXPECT_EQ(f.facts.codec, Codec::Aac);
  EXPECT_EQ(f.facts.seconds, 2.0);  // mdhd's 96000 at 48 kHz, not mvhd's 2.5
  EXPECT_EQ(f.facts.sampleRate, 48000u);
  EXPECT_EQ(f.facts.channels, 2u);
  EXPECT_EQ(f.facts.bitsPerSample, 0u);
  EXPECT_EQ(f.facts.audioBytes, 600u);  // the sample sizes
  EXPECT_TRUE(f.faults.empty());
}

struct ItemCase {
  const char* name;
  Bytes items;
  F fields;
  bool cover = false;
};

TEST(ReadMp4, ItemsAndQuirks) {
  // The names that start with hex letters are split into two literals, since in one literal
  // "\xA9ART" would take the A into the escape. "n" and "t" are not hex digits, so the other two
  // names stay whole.
  const std::string nam = "\xA9nam",
                    art =
                        "\xA9"
                        "ART",
                    day =
                        "\xA9"
                        "day",
                    too = "\xA9too";
  // trkn's payload is two zero bytes, then the number, the total and two more zero bytes, giving
  // "3/12"; a zero total prints the number alone. Type 21 is a signed integer, so 0xFFFE reads as
  // -2. Among free-form items, only those under com.apple.iTunes with a known name are kept.
  const ItemCase cases[] = {
      {"texts, two values of one item",
       cat({atom(nam, cat({data(1, str("A")), data(1, str("B"))})), text(art, "Caf\xC3\xA9"),
            text(day, "1999")}),
       {{Field::Title, {"A", "B"}}, {Field::Artist, {"Caf\xC3\xA9"}}, {Field::Date, {"1999"}}}},
      {"invalid UTF-8 replaced", text(nam, "a\xFF"), {{Field::Title, {"a\xEF\xBF\xBD"}}}},
      {"UTF-16 text (type 2)", atom(nam, data(2, Bytes{0, 'h', 0, 'i'})), {{Field::Title, {"hi"}}}},
      {"gnre: ID3v1 number plus one", atom("gnre", data(0, be(18, 2))), {{Field::Genre, {"Rock"}}}},
      {"gnre beyond the list", atom("gnre", data(0, be(500, 2))), {}},
      {"trkn with total, disk without",
       cat({atom("trkn", data(0, cat({be(0, 2), be(3, 2), be(12, 2), be(0, 2)}))),
            atom("disk", data(0, cat({be(0, 2), be(1, 2), be(0, 2)})))}),
       {{Field::Track, {"3/12"}}, {Field::Disc, {"1"}}}},
      {"trkn of four bytes (no total)",
       atom("trkn", data(0, cat({be(0, 2), be(7, 2)}))),
       {{Field::Track, {"7"}}}},
      {"trkn all zero", atom("trkn", data(0, be(0, 8))), {}},
      {"tmpo 16-bit, rate as text",
       cat({atom("tmpo", data(21, be(128, 2))), text("rate", "80")}),
       {{Field::Bpm, {"128"}}, {Field::PercentRating, {"80"}}}},
      {"signed integer", atom("tmpo", data(21, be(0xFFFE, 2))), {{Field::Bpm, {"-2"}}}},
      {"free-form: FMPS rating and track gain; others ignored",
       cat({atom("----", cat({fullBox("mean", str("com.apple.iTunes")),
                              fullBox("name", str("FMPS_Rating")), data(1, str("0.8"))})),
            atom("----",
                 cat({fullBox("mean", str("com.apple.iTunes")),
                      fullBox("name", str("replaygain_track_gain")), data(1, str("-6.20 dB"))})),
            atom("----", cat({fullBox("mean", str("org.example")),
                              fullBox("name", str("FMPS_Rating")), data(1, str("0.2"))})),
            atom("----", cat({fullBox("mean", str("com.apple.iTunes")),
                              fullBox("name", str("iTunSMPB")), data(1, str("x"))}))}),
       {{Field::TrackGain, {"-6.20 dB"}}, {Field::FmpsRating, {"0.8"}}}},
      {"cover seen, not read",
       cat({atom("covr", data(13, Bytes(5000, 0xFF))), text(too, "enc")}),
       {{Field::Encoder, {"enc"}}},
       true},
      {"unknown items and a data atom too short passed over",
       cat({text("xyzw", "no"), atom(nam, atom("data", be(1, 4))), text(art, "yes")}),
       {{Field::Artist, {"yes"}}}},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = readWith(ReadMp4, fileWithMeta(metaBox(c.items)));
    EXPECT_EQ(fieldsOf(f.tags), c.fields);
    EXPECT_EQ(f.tags.hasCover, c.cover);
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
  }
}

TEST(ReadMp4, CoverAndMediaDataNotRead) {
  // A cover of 1 MiB (1 << 20 bytes).
  const Bytes file = fileWithMeta(metaBox(atom("covr", data(13, Bytes(1 << 20, 0xFF)))));
  CountingSource source(file);
  AudioFile f;
  ReadMp4(source, f);
  EXPECT_TRUE(f.tags.hasCover);
  // Fewer than 2000 bytes are asked for, so both the cover and mdat are passed over by their
  // sizes.
  EXPECT_LT(source.asked, 2000u);
}

// Here meta is a plain atom without version and flags, and its hdlr begins with 8 zero bytes; the
// title must still be found.
TEST(ReadMp4, MetaWithoutVersionAndFlags) {
  const Bytes items = text("\xA9nam", "T");
  const Bytes meta =
      atom("meta",
           cat({atom("hdlr", cat({be(0, 8), str("mdirappl"), Bytes(9, 0)})), atom("ilst", items)}));
  const AudioFile f = readWith(ReadMp4, fileWithMeta(meta));
  EXPECT_EQ(fieldsOf(f.tags), (F{{Field::Title, {"T"}}}));
}

TEST(ReadMp4, AtomSizes) {
  // moov behind a 64-bit-sized mdat, and a last atom of size 0 (to the end of the file).
  Bytes file = ftyp();
  // A size of 1 says that a 64-bit size follows the type.
  putBe(file, 1, 4);
  put(file, "mdat");
  // 56 = 16 bytes of header (size, type and 64-bit size) + 40 bytes of payload.
  putBe(file, 16 + 40, 8);
  file.insert(file.end(), 40, 0);
  const Bytes whole = fileWithMeta(metaBox(text("\xA9nam", "T")));
  // fileWithMeta's moov: after its ftyp (16 bytes).
  const std::size_t moovSize =
      (std::size_t(whole[16]) << 24) | (whole[17] << 16) | (whole[18] << 8) | whole[19];
  Bytes moov(whole.begin() + 16, whole.begin() + 16 + std::ptrdiff_t(moovSize));
  moov[0] = moov[1] = moov[2] = moov[3] = 0;  // size 0: to the end
  file.insert(file.end(), moov.begin(), moov.end());
  const AudioFile f = readWith(ReadMp4, file);
  EXPECT_EQ(fieldsOf(f.tags), (F{{Field::Title, {"T"}}}));
  // The length still comes from mdhd's 2 s, even though moov now follows mdat.
  EXPECT_EQ(f.facts.seconds, 2.0);
  EXPECT_TRUE(f.faults.empty()) << f.faults.front();
}

TEST(ReadMp4, DamagedFiles) {
  const Bytes good = fileWithMeta(metaBox(text("\xA9nam", "T")));
  Bytes sizePastEnd = good;
  // The high byte of moov's size, at offset 16.
  sizePastEnd[16] = 0x7F;  // moov's size far past the end of the file
  Bytes sizeBelowHeader = good;
  // A size of 4 is smaller than the 8-byte header itself.
  sizeBelowHeader[16] = sizeBelowHeader[17] = sizeBelowHeader[18] = 0;
  sizeBelowHeader[19] = 4;
  Bytes deep = atom("stbl", {});
  // 5000 mdia atoms nested around an empty stbl.
  for (int i = 0; i < 5000; ++i) deep = atom("mdia", deep);
  const Bytes deepFile = cat({ftyp(), atom("moov", atom("trak", deep))});
  Bytes manyItems;
  // 5000 empty items of an unknown type in one ilst.
  for (int i = 0; i < 5000; ++i) manyItems = cat({manyItems, atom("xxxx", {})});
  const struct {
    const char* name;
    Bytes file;
    const char* fault;
  } cases[] = {
      {"empty file", {}, "MP4: no moov atom (no stream facts or tags)"},
      {"moov's size past the end", sizePastEnd, "MP4: atom moov reaches past its end"},
      {"size below the header", sizeBelowHeader, "MP4: atom moov has an impossible size"},
      {"deep nesting", deepFile, "MP4: atoms nested too deep"},
      {"many items", fileWithMeta(metaBox(manyItems)), "MP4: too many tag items"},
      {"no audio track", cat({atom("ftyp", {}), atom("moov", {})}), "MP4: no audio track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = readWith(ReadMp4, c.file);
    // Each case only needs its fault to appear somewhere in the list, not to match the list
    // exactly.
    EXPECT_NE(std::find(f.faults.begin(), f.faults.end(), c.fault), f.faults.end())
        << (f.faults.empty() ? "no fault" : f.faults.front());
  }
}

// Every cut of a tagged file: no crash, only values the whole file has, and a fault named
// whenever the cut falls inside moov.
TEST(ReadMp4, CutAtEveryOffset) {
  Bytes items;
  // Eight titles, each in its own title item.
  for (int i = 0; i < 8; ++i) items = cat({items, text("\xA9nam", "title " + std::to_string(i))});
  const Bytes whole = fileWithMeta(metaBox(cat({items, atom("covr", data(13, Bytes(300, 1)))})));
  const AudioFile full = readWith(ReadMp4, whole);
  ASSERT_EQ(full.tags[Field::Title].size(), 8u);
  // mdat takes the last 608 bytes (8 of header, 600 of data), so every cut before this offset
  // falls in ftyp or moov.
  const std::size_t moovEnd = whole.size() - 608;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const AudioFile f = readWith(ReadMp4, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
    const std::vector<std::string>& titles = f.tags[Field::Title];
    ASSERT_LE(titles.size(), 8u);
    // A cut may drop titles but never change or invent one: what remains must be a prefix of the
    // whole file's list.
    EXPECT_TRUE(std::equal(titles.begin(), titles.end(), full.tags[Field::Title].begin()));
    if (n < moovEnd) {
      EXPECT_FALSE(f.faults.empty());
    }
  }
}

// Files written by ffmpeg, tagged by mutagen, against ffprobe.
TEST(ReadMp4, GeneratedFilesAgainstFfprobe) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  test_support::TempTree tree;
  const struct {
    const char* name;
    std::string tone;
    std::string args;
    Codec codec;
  } cases[] = {
      {"aac-front.m4a", "sine=frequency=440:duration=3.3", "-ac 2 -c:a aac -movflags +faststart",
       Codec::Aac},
      {"aac-end.m4a", "sine=frequency=440:duration=7.77:sample_rate=32000", "-ac 1 -c:a aac",
       Codec::Aac},
      {"alac16.m4a", "sine=frequency=440:duration=2.1", "-ac 2 -c:a alac -sample_fmt s16p",
       Codec::Alac},
      {"alac24-96k.m4a", "sine=frequency=440:duration=1.5:sample_rate=96000",
       "-ac 2 -c:a alac -sample_fmt s32p", Codec::Alac},
      {"aac-with-video.mp4", "sine=frequency=440:duration=2",
       "-f lavfi -i color=size=64x64:duration=2 "
       "-map 1:v -map 0:a -c:v mpeg4 -c:a aac",
       Codec::Aac},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file is made by ffmpeg from the tone and args, then compared with what probe reports
    // for it.
    const std::string path = makeWithFfmpeg(tree, c.name, c.tone, c.args);
    const Probe p = probe(path);
    const AudioFile f = readWith(ReadMp4, fileBytes(path));
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    EXPECT_EQ(f.facts.codec, c.codec);
    ASSERT_TRUE(f.facts.seconds);
    EXPECT_NEAR(*f.facts.seconds, p.seconds, 0.001);
    EXPECT_EQ(f.facts.sampleRate, p.sampleRate);
    EXPECT_EQ(f.facts.channels, p.channels);
    // Bits per sample are expected only for ALAC; for AAC the reader reports 0.
    EXPECT_EQ(f.facts.bitsPerSample, c.codec == Codec::Alac ? p.bits : 0u);
    // Audio bytes must equal the packet bytes that probe counts.
    EXPECT_EQ(f.facts.audioBytes, p.packetBytes);
  }
}

TEST(ReadMp4, MutagenTags) {
  if (!haveFfmpeg() || !test_support::pythonHas("mutagen"))
    GTEST_SKIP() << "ffmpeg or mutagen missing";
  test_support::TempTree tree;
  // With faststart, moov comes before mdat; without it, moov follows mdat, so both layouts are
  // read.
  for (const char* layout : {"-movflags +faststart", ""}) {
    SCOPED_TRACE(layout);
    // -map_metadata -1 leaves out metadata carried over from the input, so the tags checked come
    // from mutagen's script.
    const std::string path = makeWithFfmpeg(tree, "t.m4a", "sine=duration=1",
                                            std::string("-c:a aac -map_metadata -1 ") + layout);
    runPython(R"(
import sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
m = MP4(sys.argv[1])
m['\xa9nam'] = ['Blue in Green', 'Second']
m['\xa9ART'] = 'Miles Davis'
m['\xa9alb'] = 'Kind of Blue'
m['\xa9day'] = '1959-08-17'
m['\xa9gen'] = 'Jazz'
m['trkn'] = [(3, 5)]
m['disk'] = [(1, 2)]
m['aART'] = 'Miles Davis Sextet'
m['\xa9wrt'] = 'Bill Evans'
m['\xa9cmt'] = 'Caf\xe9'
m['tmpo'] = [62]
m['\xa9too'] = 'iTunes'
m['rate'] = ['80']
m['covr'] = [MP4Cover(b'\xff\xd8\xff' + b'x' * 100000, MP4Cover.FORMAT_JPEG)]
m['----:com.apple.iTunes:FMPS_Rating'] = [MP4FreeForm(b'0.8')]
m['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(b'-6.20 dB')]
m.save()
)",
              path);
    const AudioFile f = readWith(ReadMp4, fileBytes(path));
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    EXPECT_TRUE(f.tags.hasCover);
    // mutagen's pairs (3, 5) and (1, 2) read back as "3/5" and "1/2". The second title stays a
    // second value, and the é in the comment comes back UTF-8 encoded.
    EXPECT_EQ(fieldsOf(f.tags), (F{{Field::Title, {"Blue in Green", "Second"}},
                                   {Field::Artist, {"Miles Davis"}},
                                   {Field::Album, {"Kind of Blue"}},
                                   {Field::Date, {"1959-08-17"}},
                                   {Field::Genre, {"Jazz"}},
                                   {Field::Track, {"3/5"}},
                                   {Field::AlbumArtist, {"Miles Davis Sextet"}},
                                   {Field::Disc, {"1/2"}},
                                   {Field::Composer, {"Bill Evans"}},
                                   {Field::Comment, {"Caf\xC3\xA9"}},
                                   {Field::Bpm, {"62"}},
                                   {Field::TrackGain, {"-6.20 dB"}},
                                   {Field::Encoder, {"iTunes"}},
                                   {Field::FmpsRating, {"0.8"}},
                                   {Field::PercentRating, {"80"}}}));
  }
}

}  // namespace
}  // namespace audio
