/*
 * Runs the id3dump program found at ID3DUMP_PATH against files built in a temporary tree and
 * compares its standard output byte for byte. One JSON object is expected per path argument, in
 * argument order. A path that cannot be read, or holds no tag, yields a result word and nulls for
 * the other fields.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace id3v2 {
namespace {

using test_support::Bytes;
using test_support::TagBuilder;
using test_support::TempTree;
using test_support::operator+;

// Reads the program's output until end of stream; the unique_ptr deleter calls pclose.
std::string run(const std::string& args) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen((std::string(ID3DUMP_PATH) + " " + args).c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

TEST(Id3dump, OneJsonLinePerArgument) {
  const TempTree tree;
  // A leading encoding byte 0, then the text.
  const Bytes title = Bytes{0} + test_support::text("T\xE9");
  const Bytes z = test_support::zlibCompress(title);
  // TIT2 is stored compressed with status flags 0x40, format flags 0x09 and a synchsafe data
  // length of 3.
  const std::string file =
      tree.file("file", TagBuilder()
                            .version(4)
                            .frame("TIT2", z, 0x40, 0x09, test_support::synchsafe(3))
                            .frame("TPE1", {1, 0xFF, 0xFE, 0xAC, 0x20}, 0, 0)
                            .padding(7)
                            .build());
  const std::string noTag = tree.file("noTag", Bytes(20, 0));
  const std::string out = run(file + " /nonexistent/x.mp3 " + noTag);
  const std::string zsize = std::to_string(z.size());
  // The tag size adds up the parts: TIT2 header 10, data length field 4, the compressed data, TPE1
  // header 10 plus 5 data bytes, and 7 bytes of padding. TPE1 therefore starts at 10 + 14 +
  // z.size().
  const std::string expected =
      "{\"path\": \"" + file +
      "\", \"result\": 0, \"tag\": {\"major\": 4, \"revision\": 0, \"size\": " +
      std::to_string(10 + 4 + z.size() + 10 + 5 + 7) +
      ", \"flags\": 0, \"extflags\": 0, \"padding\": 7, \"extsize\": 0, \"crc\": 0, "
      "\"restrictions\": 0}, \"index\": [[\"TIT2\", 10, 14, 64, 9, 3, 0, 0, " +
      zsize + "], [\"TPE1\", " + std::to_string(24 + z.size()) +
      ", 10, 0, 0, 0, 0, 0, 5]], \"frames\": {\"TIT2\": [0, \"54e9\"], \"TPE1\": [4, \"\"], "
      "\"TALB\": [1, \"\"], \"TYER\": [1, \"\"], \"TCON\": [1, \"\"], \"TRCK\": [1, \"\"]}}\n"
      "{\"path\": \"/nonexistent/x.mp3\", \"result\": 256, \"tag\": null, \"index\": null, "
      "\"frames\": null}\n"
      "{\"path\": \"" +
      noTag + "\", \"result\": 4096, \"tag\": null, \"index\": null, \"frames\": null}\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace id3v2
