/*
 * Tests GenreText, which turns a tag's genre values into one cell text, and GenreName, which looks
 * a number up in a list whose valid range is 0 to 191. Values are joined with "; ", numeric
 * references and bare numbers resolve to names, RX and CR resolve to Remix and Cover, and a name
 * met twice is kept once. A value of 255 counts as no genre, and text that does not resolve stays
 * as written.
 */
#include "run/genre_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace run {
namespace {

struct GenreCase {
  const char* name;
  std::vector<std::string> values;
  std::string text;
};

TEST(GenreText, ResolvesReferencesAndJoinsNames) {
  // A number past the list, an empty or unclosed parenthesis and a lower-case rx all stay as text;
  // "((" escapes a literal parenthesis; empty values are dropped but blank ones kept.
  const GenreCase cases[] = {
      {"text", {"Rock"}, "Rock"},
      {"reference", {"(17)"}, "Rock"},
      {"bare number", {"17"}, "Rock"},
      {"two references", {"(4)(17)"}, "Disco; Rock"},
      {"multi-value", {"Rock", "Jazz"}, "Rock; Jazz"},
      {"multi-value numbers", {"21", "(17)"}, "Ska; Rock"},
      {"refinement", {"(17)Eurodisco"}, "Rock; Eurodisco"},
      {"refinement repeats the name", {"(17)Rock"}, "Rock"},
      {"repeated across values", {"Rock", "(17)", "17"}, "Rock"},
      {"remix and cover", {"(RX)(CR)"}, "Remix; Cover"},
      {"bare remix and cover", {"RX", "CR"}, "Remix; Cover"},
      {"escaped parenthesis", {"((Live) Rock"}, "(Live) Rock"},
      {"escape after a reference", {"(17)((x)"}, "Rock; (x)"},
      {"first and last of the list", {"0", "(191)"}, "Blues; Psybient"},
      {"Winamp extension", {"(80)"}, "Folk"},
      {"leading zeros", {"(017)"}, "Rock"},
      {"beyond the list, bare", {"192"}, "192"},
      {"beyond the list, reference", {"(200)Pop"}, "(200); Pop"},
      {"255, ID3v1's no genre", {"(255)", "255", "(0255)"}, ""},
      {"no genre before a refinement", {"(255)Pop", "(255)(17)"}, "Pop; Rock"},
      {"huge number", {"(99999999999999999999)"}, "(99999999999999999999)"},
      {"not a reference", {"(Live)"}, "(Live)"},
      {"empty parentheses", {"()"}, "()"},
      {"unclosed", {"(17"}, "(17"},
      {"lower-case rx", {"(rx)"}, "(rx)"},
      {"blank kept", {"  "}, "  "},
      {"empty values", {"", "Jazz", ""}, "Jazz"},
      {"nothing", {}, ""},
      {"Unicode text", {"J-Pop \xE2\x99\xAA"}, "J-Pop \xE2\x99\xAA"},
  };
  for (const GenreCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GenreText(c.values), c.text);
  }
}

TEST(GenreName, ListBounds) {
  EXPECT_EQ(GenreName(17), "Rock");
  EXPECT_EQ(GenreName(79), "Hard Rock");
  EXPECT_EQ(GenreName(147), "Synthpop");
  EXPECT_EQ(GenreName(-1), "");
  EXPECT_EQ(GenreName(192), "");
}

}  // namespace
}  // namespace run
