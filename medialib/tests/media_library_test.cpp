/*
 * Tests StrToInt, which reads whole numbers in decimal, $ hex or 0x hex and otherwise throws
 * EConvertError with a locale-dependent message. It also tests GetRatings and GetLibraryGenre
 * against FakeLibrary, an in-memory MediaPlayer. FakeLibrary's collection, playlists and items all
 * append to one shared log, so a test can check the order and number of calls as well as their
 * results.
 */
#include "medialib/media_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "test_support/scoped_env.h"

namespace medialib {
namespace {

struct IntCase {
  const char* text;
  int value;
};

// Leading spaces and a sign before a $ or 0x prefix are accepted, and the whole int range is
// accepted. The lowest value is written as -2147483647 - 1 because 2147483648 does not fit in an
// int.
const IntCase kIntCases[] = {
    {"75", 75},
    {"  75", 75},
    {"+5", 5},
    {"-5", -5},
    {"007", 7},
    {"$1F", 31},
    {"$1f", 31},
    {"0x1F", 31},
    {"0X1f", 31},
    {"-$10", -16},
    {" -0x10", -16},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"$7FFFFFFF", 2147483647},
};

// A tab is not skipped like a leading space, and trailing spaces are refused. A sign after $ is
// refused. One past either end of the int range is refused, and so is 0x80000000, rather than
// being wrapped to a negative number.
const char* const kNotIntegers[] = {
    "",  " ",   "7 5", "75 ",  "abc", "$",          "0x",          "1.5",        "\t5",
    "+", "--5", "5-",  "0x1G", "$-1", "2147483648", "-2147483649", "0x80000000", "99999999999",
};

TEST(StrToInt, WholeNumbers) {
  for (const IntCase& c : kIntCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
}

// The conversion error is the platform's text, in the language of the locale's messages.
TEST(StrToInt, AnythingElseRaisesTheConversionError) {
  // A set LC_ALL wins over LANG: with LC_ALL set to C and LANG German, the message is English. An
  // unknown locale falls back to the English text.
  const struct {
    const char* lcAll;
    const char* lang;
    const char* said;
  } kLocales[] = {
      {"de_DE.UTF-8", "", "' ist kein g\xC3\xBCltiger Integerwert"},
      {"", "de_CH.UTF-8", "' ist kein g\xC3\xBCltiger Integerwert"},
      {"C", "de_DE.UTF-8", "' is not a valid integer value"},
      {"en_GB.UTF-8", "", "' is not a valid integer value"},
      {"", "", "' is not a valid integer value"},
      {"", "dea_XX", "' is not a valid integer value"},
  };
  // All three variables start unset so that the host's locale cannot leak in. LC_MESSAGES is const
  // and stays unset, so only LC_ALL and LANG vary between rows.
  test_support::ScopedEnv all("LC_ALL", std::nullopt);
  test_support::ScopedEnv lang("LANG", std::nullopt);
  const test_support::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  for (const auto& locale : kLocales) {
    all.set(locale.lcAll);
    lang.set(locale.lang);
    for (const char* text : kNotIntegers) {
      SCOPED_TRACE(std::string(locale.lcAll) + "/" + locale.lang + ": " + text);
      try {
        StrToInt(text);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        // The message is the input in single quotes followed by the locale's phrase; an empty
        // input gives '' and then the phrase.
        EXPECT_EQ(e.what(), "'" + std::string(text) + locale.said);
      }
    }
  }
}

// A library held in memory that logs how it is asked.
class FakeLibrary : public MediaPlayer {
 public:
  using Entry = std::map<std::string, std::string>;
  // Keyed by the attribute value that is asked for. A key that is not present yields an empty
  // playlist rather than an error.
  std::map<std::string, std::vector<Entry>> entries;
  std::vector<std::string> log;

  std::unique_ptr<MediaCollection> mediaCollection() override {
    log.push_back("collection");
    return std::make_unique<Collection>(*this);
  }

 private:
  struct Item : Media {
    Item(FakeLibrary& l, Entry e) : lib(l), entry(std::move(e)) {}
    std::string getItemInfo(const std::string& a) override {
      lib.log.push_back("info " + a);
      auto it = entry.find(a);
      return it == entry.end() ? "" : it->second;
    }
    FakeLibrary& lib;
    Entry entry;
  };
  struct List : Playlist {
    List(FakeLibrary& l, std::vector<Entry> e) : lib(l), items(std::move(e)) {}
    int count() override { return static_cast<int>(items.size()); }
    // at() throws std::out_of_range for an index past the list, so reading beyond count() cannot
    // pass silently.
    std::unique_ptr<Media> Item(int i) override {
      lib.log.push_back("item " + std::to_string(i));
      return std::make_unique<FakeLibrary::Item>(lib, items.at(static_cast<std::size_t>(i)));
    }
    FakeLibrary& lib;
    std::vector<Entry> items;
  };
  struct Collection : MediaCollection {
    explicit Collection(FakeLibrary& l) : lib(l) {}
    // Only the value selects the entries; the attribute name is logged but not compared. The list
    // is copied into the playlist.
    std::unique_ptr<Playlist> getByAttribute(const std::string& a, const std::string& v) override {
      lib.log.push_back("get " + a + "=" + v);
      auto it = lib.entries.find(v);
      return std::make_unique<List>(lib,
                                    it == lib.entries.end() ? std::vector<Entry>{} : it->second);
    }
    FakeLibrary& lib;
  };
};

struct RatingCase {
  const char* effective;
  const char* user;
  int effectiveStars, userStars;
};

// In this table, 0, 1, 25, 50, 75 and 99 give 0 to 5 stars, and other numbers such as 60, 2, 100
// or -1 give -1. Text is read by StrToInt, so $19 (25) gives 2 and 0x4B (75) gives 4.
const RatingCase kRatingCases[] = {
    {"0", "0", 0, 0},     {"1", "1", 1, 1},     {"25", "50", 2, 3},
    {"75", "75", 4, 4},   {"99", "0", 5, 0},    {"60", "99", -1, 5},
    {"2", "100", -1, -1}, {"-1", "$19", -1, 2}, {" 75", "0x4B", 4, 4},
};

TEST(GetRatings, StarTable) {
  for (const RatingCase& c : kRatingCases) {
    SCOPED_TRACE(std::string(c.effective) + " / " + c.user);
    FakeLibrary lib;
    lib.entries["/m/a.mp3"] = {{{"UserEffectiveRating", c.effective}, {"UserRating", c.user}}};
    // Both start at 7 so that an output left untouched would show as a failure.
    int effective = 7, user = 7;
    GetRatings(lib, "/m/a.mp3", effective, user);
    EXPECT_EQ(effective, c.effectiveStars);
    EXPECT_EQ(user, c.userStars);
  }
}

TEST(GetRatings, AsksTheFirstEntryTwiceEffectiveFirst) {
  FakeLibrary lib;
  lib.entries["/m/a.mp3"] = {{{"UserEffectiveRating", "75"}, {"UserRating", "25"}},
                             {{"UserEffectiveRating", "99"}, {"UserRating", "99"}}};
  int effective = 0, user = 0;
  GetRatings(lib, "/m/a.mp3", effective, user);
  EXPECT_EQ(effective, 4);
  EXPECT_EQ(user, 2);
  // There is one query by SourceURL, then item 0 is fetched again for each attribute, effective
  // rating first. The second entry is never read, so its 99s do not matter.
  EXPECT_EQ(lib.log,
            (std::vector<std::string>{"collection", "get SourceURL=/m/a.mp3", "item 0",
                                      "info UserEffectiveRating", "item 0", "info UserRating"}));
}

TEST(GetRatings, FileNotInLibraryGivesMinusOne) {
  FakeLibrary lib;
  int effective = 3, user = 3;
  GetRatings(lib, "/m/x.mp3", effective, user);
  EXPECT_EQ(effective, -1);
  EXPECT_EQ(user, -1);
}

// The first call sets effective to 4 and user to -1 before the empty UserRating throws. The second
// call shows the outputs are reset to -1 up front. The exception stops the call, so user stays -1
// even though its text 75 would give 4.
TEST(GetRatings, ConversionErrorKeepsTheResultAlreadySet) {
  FakeLibrary lib;
  lib.entries["/m/a.mp3"] = {{{"UserEffectiveRating", "75"}, {"UserRating", ""}}};
  int effective = 0, user = 0;
  EXPECT_THROW(GetRatings(lib, "/m/a.mp3", effective, user), EConvertError);
  EXPECT_EQ(effective, 4);
  EXPECT_EQ(user, -1);

  lib.entries["/m/a.mp3"] = {{{"UserEffectiveRating", "4 stars"}, {"UserRating", "75"}}};
  EXPECT_THROW(GetRatings(lib, "/m/a.mp3", effective, user), EConvertError);
  EXPECT_EQ(effective, -1);
  EXPECT_EQ(user, -1);
}

// The genre comes back untrimmed. An entry without WM/Genre, or a file not in the library,
// replaces the old value with an empty string.
TEST(GetLibraryGenre, FirstEntryAsItIs) {
  FakeLibrary lib;
  lib.entries["/m/a.mp3"] = {{{"WM/Genre", "  Jazz "}}, {{"WM/Genre", "Rock"}}};
  lib.entries["/m/b.mp3"] = {{}};
  std::string genre = "old";
  GetLibraryGenre(lib, "/m/a.mp3", genre);
  EXPECT_EQ(genre, "  Jazz ");
  GetLibraryGenre(lib, "/m/b.mp3", genre);
  EXPECT_EQ(genre, "");
  genre = "old";
  GetLibraryGenre(lib, "/m/missing.mp3", genre);
  EXPECT_EQ(genre, "");
}

}  // namespace
}  // namespace medialib
