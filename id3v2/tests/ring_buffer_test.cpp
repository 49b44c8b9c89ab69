#include "id3v2/ring_buffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "id3v2/tag.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace id3v2 {
namespace {

using test_support::Bytes;
using test_support::operator+;
using test_support::TempTree;

// The body behind 10 header bytes in a file with a few bytes after the tag, the file standing at
// the first body byte, and a ring set up over it.
struct RingFixture {
  RingFixture(const Bytes& body, std::uint8_t major, bool unsync)
      : file(folder.file("tag", Bytes(10, 0x11) + body + Bytes(7, 0xAA))) {
    tag.MajorVersion = major;
    tag.SetUnsynchronised(unsync);
    tag.TagSize = static_cast<std::uint32_t>(body.size());
    EXPECT_TRUE(source.open(file));
    source.seek(10);
    ring.emplace(source, tag, 0);
  }
  Bytes read(std::uint32_t n) {
    MemoryStream m;
    ring->ReadFromRing(m, n);
    return m.bytes();
  }
  // Reads `total` bytes in requests of `chunk` bytes (the last one shorter).
  Bytes readInChunks(std::size_t total, std::uint32_t chunk) {
    MemoryStream m;
    while (m.size() < total) {
      ring->ReadFromRing(
          m, static_cast<std::uint32_t>(std::min<std::size_t>(chunk, total - m.size())));
    }
    return m.bytes();
  }

  TempTree folder;
  std::string file;
  Tid3v2tag tag;
  SourceFile source;
  std::optional<RingBuffer> ring;
};

// One pass of the ID3v2.3 rule over the stored bytes: a 0x00 goes when the stored byte before it
// is 0xFF and the stored byte after it is 0x00 or 0xE0 and up.
Bytes removedOnce(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const bool drop = i > 0 && i + 1 < in.size() && in[i] == 0x00 && in[i - 1] == 0xFF &&
                      (in[i + 1] == 0x00 || in[i + 1] >= 0xE0);
    if (!drop) out.push_back(in[i]);
  }
  return out;
}

Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 251);
  return b;
}

TEST(RingBuffer, SetUpTakesSmallBodiesWhole) {
  for (std::size_t size : {0u, 1u, 10u, 16384u, 16385u, 65535u}) {
    SCOPED_TRACE(size);
    const Bytes body = counting(size);
    RingFixture f(body, 3, false);
    EXPECT_TRUE(f.ring->EndOfTag());
    EXPECT_EQ(f.ring->Buffered(), size);
    EXPECT_EQ(f.ring->Remaining(), size);
    EXPECT_EQ(f.tag.Progress, 100);
    EXPECT_EQ(f.read(static_cast<std::uint32_t>(size)), body);
    EXPECT_EQ(f.ring->refills(), 0u);
    EXPECT_EQ(f.ring->Remaining(), 0u);
    EXPECT_EQ(f.ring->ConsumedBytes(), 10 + size);
  }
}

TEST(RingBuffer, FullRingBodyRefillsWithoutNewBytes) {
  const Bytes body = counting(65536);
  RingFixture f(body, 3, true);
  EXPECT_FALSE(f.ring->EndOfTag());
  EXPECT_EQ(f.ring->Buffered(), 65536u);
  EXPECT_EQ(f.read(65536), body);
  EXPECT_TRUE(f.ring->EndOfTag());
  EXPECT_GE(f.ring->refills(), 1u);
  EXPECT_EQ(f.ring->Remaining(), 0u);
}

TEST(RingBuffer, LargeBodyArrivesInOrderWhateverTheRequests) {
  const Bytes body = counting(200000);
  for (std::uint32_t chunk : {200000u, 1u, 10u, 16384u, 16385u, 65536u, 99999u}) {
    SCOPED_TRACE(chunk);
    RingFixture f(body, 3, false);
    EXPECT_EQ(f.readInChunks(body.size(), chunk), body);
    EXPECT_EQ(f.ring->Remaining(), 0u);
    EXPECT_TRUE(f.ring->EndOfTag());
  }
}

// One stream read into byte by byte: its storage moves a few dozen times, not once per read (an
// exact-size reservation per read made such a stream quadratic).
TEST(RingBuffer, SmallReadsGrowTheirStreamGeometrically) {
  const Bytes body = counting(100000);
  RingFixture f(body, 3, false);
  MemoryStream m;
  int moves = 0;
  const std::uint8_t* where = nullptr;
  for (std::size_t i = 0; i < body.size(); ++i) {
    f.ring->ReadFromRing(m, 1);
    if (m.data() != where) ++moves, where = m.data();
  }
  EXPECT_EQ(m.bytes(), body);
  EXPECT_LE(moves, 40);
  // A fresh stream gets exactly what it asks for.
  RingFixture g(body, 3, false);
  MemoryStream frame;
  g.ring->ReadFromRing(frame, 1234);
  EXPECT_EQ(frame.capacity(), 1234u);
}

TEST(RingBuffer, RemainingAndConsumedFollowEachRead) {
  const Bytes body = counting(150000);
  RingFixture f(body, 3, false);
  EXPECT_EQ(f.tag.Progress, 65546 * 100 / 150010);
  EXPECT_EQ(f.read(10000), Bytes(body.begin(), body.begin() + 10000));
  // Served as 6,384 bytes from block 0 and 13,616 from block 1.
  EXPECT_EQ(f.read(20000), Bytes(body.begin() + 10000, body.begin() + 30000));
  EXPECT_EQ(f.ring->ReadPos(), 30000u);
  EXPECT_EQ(f.ring->Remaining(), 120000u);
  EXPECT_EQ(f.ring->ConsumedBytes(), 30010u);
  // Across the end of the ring: index 65,535 is followed by index 0.
  EXPECT_EQ(f.read(40000), Bytes(body.begin() + 30000, body.begin() + 70000));
  EXPECT_EQ(f.ring->ReadPos(), 70000u - 65536u);
  EXPECT_EQ(f.ring->Remaining(), 80000u);
  const std::uint8_t progressMid = f.tag.Progress;
  EXPECT_GT(progressMid, 43);
  EXPECT_LT(progressMid, 100);
  f.read(80000);
  EXPECT_EQ(f.tag.Progress, 100);
}

TEST(RingBuffer, RequestBeyondTheTagIsShortReadAndLeavesDestination) {
  const Bytes body = counting(100);
  RingFixture f(body, 3, false);
  f.read(60);
  MemoryStream dest;
  dest.write("xy", 2);
  // The ring's memory still holds the 60 bytes already read; they don't count.
  EXPECT_THROW(f.ring->ReadFromRing(dest, 41), ShortRead);
  EXPECT_EQ(dest.size(), 2u);
  EXPECT_EQ(dest.position(), 2u);
  EXPECT_EQ(f.read(40), Bytes(body.begin() + 60, body.end()));

  RingFixture large(counting(70000), 3, false);
  large.read(1000);
  EXPECT_THROW(large.read(69001), ShortRead);
}

TEST(RingBuffer, UnsyncExamples) {
  struct Case {
    const char* name;
    Bytes stored;
    Bytes restored;
  };
  const Case cases[] = {
      {"FF 00 E0", {0xFF, 0x00, 0xE0}, {0xFF, 0xE0}},
      {"FF 00 00", {0xFF, 0x00, 0x00}, {0xFF, 0x00}},
      {"FF 00 41", {0xFF, 0x00, 0x41}, {0xFF, 0x00, 0x41}},
      {"FF 00 FF 00 FF", {0xFF, 0x00, 0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0xFF}},
      {"ends in FF 00", {0x41, 0xFF, 0x00}, {0x41, 0xFF, 0x00}},
      {"first byte never judged", {0x00, 0xE0}, {0x00, 0xE0}},
      {"one byte", {0x00}, {0x00}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingFixture f(c.stored, 3, true);
    EXPECT_EQ(f.ring->Buffered(), c.restored.size());
    EXPECT_EQ(f.read(static_cast<std::uint32_t>(c.restored.size())), c.restored);
  }
}

// Patterns put where the first refill comes, whichever request sizes drive it: the ring's last
// byte (index 65,535) and the ones around it, and the second wrap.
struct BoundaryCase {
  const char* name;
  std::size_t at;
  Bytes pattern;
};
const BoundaryCase kBoundaryCases[] = {
    // FF as the last buffered byte, 00 E0 arriving with the refill: the 00 goes.
    {"FF last, 00 E0 by refill", 65535, {0xFF, 0x00, 0xE0}},
    // The 00 of an FF 00 pair is the last buffered byte; its follower comes by refill.
    {"00 last, follower by refill", 65534, {0xFF, 0x00, 0xE0}},
    {"00 last, kept follower by refill", 65534, {0xFF, 0x00, 0x41}},
    // A dropped 00 whose follower FF is the last buffered byte; then 00 E0 arrives.
    {"pending follower", 65533, {0xFF, 0x00, 0xFF, 0x00, 0xE0}},
    {"pending follower, 00 00", 65533, {0xFF, 0x00, 0xFF, 0x00, 0x00}},
    {"run across the wrap",
     65530,
     {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xE0}},
    {"second ring", 131070, {0xFF, 0x00, 0xFF, 0x00, 0xE0}},
    {"third ring", 196600, {0xFF, 0x00, 0x00, 0xFF, 0x00, 0xE0}},
};

TEST(RingBuffer, RefillJudgesSplitPairs) {
  for (const BoundaryCase& c : kBoundaryCases) {
    Bytes body = counting(200000);
    std::copy(c.pattern.begin(), c.pattern.end(), body.begin() + c.at);
    const Bytes expected = removedOnce(body);
    for (std::uint32_t chunk : {1u, 7u, 1000u, 16384u, 200000u}) {
      SCOPED_TRACE(std::string(c.name) + ", requests of " + std::to_string(chunk));
      RingFixture f(body, 3, true);
      const Bytes got = f.readInChunks(expected.size(), chunk);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
      EXPECT_EQ(f.ring->Remaining(), 0u);
    }
  }
  // The dropped 00 at index 65,534 had its follower in the ring's last byte: set-up leaves the
  // follower pending, and the refill starts judging right after it.
  {
    Bytes pending = counting(200000);
    const Bytes p = {0xFF, 0x00, 0xFF, 0x00, 0xE0};
    std::copy(p.begin(), p.end(), pending.begin() + 65533);
    RingFixture f(pending, 3, true);
    EXPECT_TRUE(f.ring->PendingFollower());
    EXPECT_EQ(f.ring->Buffered(), 65535u);
    const Bytes got = f.readInChunks(199998, 16384);
    EXPECT_EQ(Bytes(got.begin() + 65533, got.begin() + 65536), (Bytes{0xFF, 0xFF, 0xE0}));
  }
  // The first case written out: FF E0 where the refill joined them.
  Bytes body = counting(200000);
  body[65535] = 0xFF, body[65536] = 0x00, body[65537] = 0xE0;
  RingFixture f(body, 3, true);
  const Bytes got = f.readInChunks(199999, 1);
  EXPECT_EQ(got[65535], 0xFF);
  EXPECT_EQ(got[65536], 0xE0);
}

TEST(RingBuffer, UnsyncDenseBodyMatchesOnePass) {
  std::mt19937 rng(12345);
  const std::uint8_t alphabet[] = {0xFF, 0x00, 0xE0, 0x41, 0xFF, 0x00};
  Bytes body(180000);
  for (auto& b : body) b = alphabet[rng() % 6];
  const Bytes expected = removedOnce(body);
  for (std::uint32_t chunk : {1u, 3u, 4097u, 16386u, 180000u}) {
    SCOPED_TRACE(chunk);
    RingFixture f(body, 3, true);
    EXPECT_TRUE(f.readInChunks(expected.size(), chunk) == expected);
    EXPECT_EQ(f.ring->Remaining(), 0u);
  }
}

TEST(RingBuffer, Version24BodyPassesAsStored) {
  Bytes body(140000);
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = i % 3 == 0 ? 0xFF : (i % 3 == 1 ? 0x00 : 0xE0);
  }
  RingFixture f(body, 4, true);
  EXPECT_TRUE(f.readInChunks(body.size(), 5000) == body);
}

}  // namespace
}  // namespace id3v2
