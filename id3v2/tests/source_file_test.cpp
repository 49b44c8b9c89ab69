#include "id3v2/source_file.h"

#include <gtest/gtest.h>

#include "id3v2/memory_stream.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace id3v2 {
namespace {

using test_support::Bytes;
using test_support::TempTree;

Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  return b;
}

// The header and a small tag behind it come in one call; later requests are served from what
// that call brought before the file is read again, whatever their split.
TEST(SourceFile, FirstReadBringsTheStartOfTheFile) {
  const TempTree tree;
  const Bytes content = counting(10000);
  const std::string file = tree.file("file", content);
  for (std::size_t second : {1u, 300u, 4086u, 4087u, 9990u}) {
    SCOPED_TRACE(second);
    SourceFile f;
    struct statx sx {};
    ASSERT_TRUE(f.open(file, &sx));
    EXPECT_EQ(sx.stx_size, 10000u);
    EXPECT_EQ(f.size(), 10000u);
    Bytes head(10), rest(second);
    f.read(head.data(), head.size());
    EXPECT_EQ(f.readCalls(), 1u);
    f.read(rest.data(), rest.size());
    EXPECT_EQ(head, Bytes(content.begin(), content.begin() + 10));
    EXPECT_EQ(rest, Bytes(content.begin() + 10, content.begin() + 10 + long(second)));
    EXPECT_EQ(f.position(), 10 + second);
    EXPECT_EQ(f.readCalls(), 10 + second <= SourceFile::kFirstRead ? 1u : 2u);
  }
}

// A two-piece read across the end of the buffered bytes, a seek away from them, and a request
// beyond the end of the file.
TEST(SourceFile, PiecesSeeksAndShortReadsAcrossTheBuffer) {
  const TempTree tree;
  const Bytes content = counting(9000);
  const std::string file = tree.file("file", content);
  SourceFile f;
  ASSERT_TRUE(f.open(file));
  Bytes a(10), b(4000), c(3000);
  f.read(a.data(), a.size());
  f.read(b.data(), b.size(), c.data(), c.size());
  EXPECT_EQ(b, Bytes(content.begin() + 10, content.begin() + 4010));
  EXPECT_EQ(c, Bytes(content.begin() + 4010, content.begin() + 7010));
  f.seek(100);
  f.read(a.data(), a.size());
  EXPECT_EQ(a, Bytes(content.begin() + 100, content.begin() + 110));
  Bytes tooMuch(9000);
  EXPECT_THROW(f.read(tooMuch.data(), tooMuch.size()), ShortRead);
}

// Small files, and files shorter than the first read: exactly what is there, then a short read.
TEST(SourceFile, SmallFiles) {
  const TempTree tree;
  for (std::size_t size : {0u, 1u, 10u, 4095u, 4096u, 4097u}) {
    SCOPED_TRACE(size);
    const Bytes content = counting(size);
    const std::string file = tree.file("file", content);
    SourceFile f;
    ASSERT_TRUE(f.open(file));
    Bytes all(size);
    f.read(all.data(), all.size());
    EXPECT_EQ(all, content);
    std::uint8_t more;
    EXPECT_THROW(f.read(&more, 1), ShortRead);
  }
}

}  // namespace
}  // namespace id3v2
