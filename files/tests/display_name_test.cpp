/*
 * Checks the two-way mapping between raw file-name bytes and display text. NameToDisplayText keeps
 * valid UTF-8 and turns every other byte into the character of that value, written in UTF-8.
 * DisplayTextToName, run on files made in a temporary tree, must lead back to the bytes of the
 * file that exists, and prefers the UTF-8 spelling when both exist. Where nothing exists, it falls
 * back to one byte per character up to U+00FF.
 */
#include "files/display_name.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/temp_tree.h"

namespace files {
namespace {

using test_support::TempTree;

TEST(NameToDisplayText, InvalidBytesAsLatin1Characters) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Bytes of a sequence that is cut short or overlong are not joined: each becomes its own
  // two-byte character, so two bytes in give four out.
  const Case cases[] = {
      {"ASCII", "/music/a b.mp3", "/music/a b.mp3"},
      {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"Latin-1 byte", "Caf\xE9.mp3", "Caf\xC3\xA9.mp3"},
      {"C1 byte", "a\x80z", "a\xC2\x80z"},
      {"both in one name", "\xC3\xA9\xE9", "\xC3\xA9\xC3\xA9"},
      {"UTF-8 cut short", "\xE2\x82.mp3", "\xC3\xA2\xC2\x82.mp3"},
      {"overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameToDisplayText(c.bytes), c.text);
  }
}

TEST(DisplayTextToName, FindsTheFileAgain) {
  TempTree t;
  const std::string utf8 = t.file("Caf\xC3\xA9/Song \xE2\x82\xAC.mp3");
  const std::string latin1 = t.file("Caf\xC3\xA9/Caf\xE9.mp3");
  const std::string latinFolder = t.file("M\xFCll/\xE9t\xE9 \xE2\x99\xAA.mp3");
  for (const std::string& path : {utf8, latin1, latinFolder}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DisplayTextToName(NameToDisplayText(path)), path);
  }
  // When both spellings exist, the UTF-8 one is the file meant.
  const std::string twin = t.file("Caf\xC3\xA9/Caf\xC3\xA9.mp3");
  EXPECT_EQ(DisplayTextToName(t.path("Caf\xC3\xA9/Caf\xC3\xA9.mp3")), twin);
  // Nothing exists: every character up to U+00FF becomes its byte, others keep their UTF-8.
  EXPECT_EQ(DisplayTextToName("/nonexistent/\xC3\xA9 \xE2\x82\xAC"),
            "/nonexistent/\xE9 \xE2\x82\xAC");
  EXPECT_EQ(DisplayTextToName("relative/a.mp3"), "relative/a.mp3");
}

}  // namespace
}  // namespace files
