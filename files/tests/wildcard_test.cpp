#include "files/wildcard.h"

#include <gtest/gtest.h>

namespace files {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

const MatchCase kMatchCases[] = {
    {"*.mp3", "Song.MP3", true},
    {"*.mp3", "song.mp3", true},
    {"*.mp3", ".mp3", true},
    {"*.mp3", "song.mp3.txt", false},
    {"*.mp3", "song.mp33", false},
    {"*.mp3", "mp3", false},
    {"*.MP3", "a.mp3", true},
    {"?.mp3", "a.mp3", true},
    {"?.mp3", "ab.mp3", false},
    {"?.mp3", "\xC3\x84.mp3", true},  // "Ä": one character, two bytes
    {"??.mp3", "\xC3\x84.mp3", false},
    {"?.mp3", "\xC4.mp3", true},              // a Latin-1 byte alone
    {"??.mp3", "\xC0\x80.mp3", true},         // an overlong form: two bytes, two characters
    {"?.mp3", "\xF0\x9F\x8E\xB5.mp3", true},  // one character, four bytes
    {"*", "", true},
    {"?", "", false},
    {"", "", true},
    {"", "a", false},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXbYYcd", false},
    {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    {"**.mp3", "x.mp3", true},
    {"*\xC3\xA4*", "b\xC3\xA4r", true},
    {"*\xC3\xA4*", "b\xC3\x84r", false},  // non-ASCII letters compare exactly
};

TEST(WildcardMatch, Cases) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
}

}  // namespace
}  // namespace files
