/*
 * Keeps the German table and the sources in step. TextsInSources collects every Tr call with a
 * literal text, and the tests demand a German entry for each one. They also demand no entry twice,
 * no entry the sources no longer use, and the same placeholders and final newline in both
 * languages. The last tests check TranslateTo's English fallback and Fill's rules.
 */
#include "common/translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace common {
namespace {

namespace fs = std::filesystem;

// Every English text a call of Tr("...") names in the sources (adjacent literals joined, escapes
// read as the compiler reads them), with the file it is in.
std::vector<std::pair<std::string, std::string>> TextsInSources() {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const char* folder :
       {"app", "audio", "cli", "common", "files", "id3v2", "marked", "medialib", "run", "sheet"}) {
    const fs::path dir = fs::path(SONILIST_SOURCE_DIR) / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      // Files in a folder named tests are left out. Otherwise the Tr("...") mentioned in this
      // file's own comment would count as a program text.
      if (entry.path().parent_path().filename() == "tests") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string s = buffer.str();
      for (std::size_t at = s.find("Tr("); at != std::string::npos; at = s.find("Tr(", at + 1)) {
        // A match preceded by a letter, digit or underscore is the end of a longer name, such as
        // myTr( or get_Tr(, and is skipped.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_'))
          continue;
        std::size_t i = at + 3;
        std::string text;
        bool literal = false;
        // Joins adjacent literals, so Tr("a " "b") gives "a b". The loop ends at the first thing
        // that is not a quote, so Tr(name) adds nothing.
        for (;;) {
          while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
          if (i >= s.size() || s[i] != '"') break;
          literal = true;
          for (++i; i < s.size() && s[i] != '"'; ++i) {
            // Only \n and \t become control characters; any other escaped character stays as
            // itself. So \" adds a quote without ending the literal.
            if (s[i] != '\\' || i + 1 >= s.size()) {
              text += s[i];
              continue;
            }
            const char c = s[++i];
            text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
          }
          ++i;
        }
        if (literal) texts.emplace_back(text, entry.path().lexically_relative(SONILIST_SOURCE_DIR));
      }
    }
  }
  return texts;
}

std::multiset<std::string> Placeholders(std::string_view text) {
  std::multiset<std::string> found;
  // The count matters: "%1 and %1" differs from a text with one "%1". A "%0", or a "%" as the last
  // character, is not collected.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9')
      found.insert(std::string(text.substr(i, 2)));
  }
  return found;
}

TEST(GermanTexts, EveryTextOfTheSourcesHasItsGerman) {
  const auto texts = TextsInSources();
  // Without texts, the loop of this test would pass with nothing checked, for example when
  // SONILIST_SOURCE_DIR points elsewhere.
  ASSERT_GT(texts.size(), 20u) << "the sources' texts were not found under " SONILIST_SOURCE_DIR;
  for (const auto& [english, file] : texts) {
    const bool known = std::any_of(std::begin(kGermanTexts), std::end(kGermanTexts),
                                   [&](const TextTranslation& t) { return t.english == english; });
    EXPECT_TRUE(known) << file << ": no German for \"" << english << "\" in common/german_texts.h";
  }
}

TEST(GermanTexts, EachIsWholeAndKeepsThePlaceholders) {
  std::set<std::string_view> seen;
  for (const TextTranslation& text : kGermanTexts) {
    EXPECT_TRUE(seen.insert(text.english).second) << "twice: \"" << text.english << "\"";
    EXPECT_FALSE(text.german.empty()) << text.english;
    EXPECT_EQ(Placeholders(text.german), Placeholders(text.english)) << text.english;
    // A text that ends a line in English must end it in German too.
    EXPECT_EQ(text.english.ends_with('\n'), text.german.ends_with('\n')) << text.english;
  }
}

TEST(GermanTexts, UnusedEntriesAreNone) {
  std::set<std::string> used;
  for (const auto& text : TextsInSources()) used.insert(text.first);
  for (const TextTranslation& text : kGermanTexts)
    EXPECT_TRUE(used.count(std::string(text.english)))
        << "no longer in the sources: \"" << text.english << "\"";
}

TEST(Translate, EnglishUnlessGermanAndKnown) {
  EXPECT_EQ(TranslateTo(MessageLanguage::English, "Done."), "Done.");
  EXPECT_EQ(TranslateTo(MessageLanguage::German, "Done."), "Fertig.");
  EXPECT_EQ(TranslateTo(MessageLanguage::German, "no such text"), "no such text");
}

TEST(Fill, PutsEachArgumentWhereItsNumberIs) {
  EXPECT_EQ(Fill("%2 before %1", {"a", "b"}), "b before a");
  EXPECT_EQ(Fill("%1", {"%2"}), "%2");  // an argument's own placeholder stays
  // "%3" has no third argument and the final "%" has nothing after it, so both stay as written.
  EXPECT_EQ(Fill("100% and %3 and %", {"a"}), "100% and %3 and %");
  EXPECT_EQ(Fill("", {}), "");
}

}  // namespace
}  // namespace common
