#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cli {
namespace {

TEST(TerminalText, ControlCharactersAndBrokenUtf8AreShownEscaped) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"/music/Rock/", "/music/Rock/"},
      {"Björk – Jóga ♪.mp3", "Björk – Jóga ♪.mp3"},
      {"\x1b]0;owned\x07/", "\\x1b]0;owned\\x07/"},  // retitles a terminal window
      {"a\x1b[2Jb", "a\\x1b[2Jb"},                     // clears the screen
      {"line\rover\n\t", "line\\x0dover\\x0a\\x09"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b31m"},  // U+009B, the terminal's one-character CSI
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
      {"cut \xe2\x99", "cut \\xe2\\x99"},
      {"back\\slash \\x1b", "back\\\\slash \\\\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(TerminalText(c.text), c.shown);
  }
  // A message keeps its lines; a name in it is shown as in a line of its own.
  EXPECT_EQ(TerminalMessage("Directory not found!\n/m\x1b[8m/\r: No such file"),
            "Directory not found!\n/m\\x1b[8m/\\x0d: No such file");
}

}  // namespace
}  // namespace cli
