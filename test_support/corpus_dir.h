#pragma once
// Where the tests find the shared real-world test files: the folder named by SONILIST_TESTDATA,
// else the one beside the repository's checkout (../shared/testdata). A clone without it skips
// the corpus tests instead of failing them:
//   const std::string corpus = test_support::CorpusDir("id3");
//   if (corpus.empty()) GTEST_SKIP() << test_support::MissingCorpus("id3");

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

// The folder holding the corpus subfolders (id3/, ...).
inline std::string TestDataDir() {
  if (const char* dir = std::getenv("SONILIST_TESTDATA"); dir != nullptr && *dir != 0) return dir;
  return SONILIST_TESTDATA_DIR;
}

// The subfolder `name` of it, or "" when it is not there.
inline std::string CorpusDir(const std::string& name) {
  const std::string dir = TestDataDir() + "/" + name;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

// The skip message: where the corpus was looked for and how to point the tests at one.
inline std::string MissingCorpus(const std::string& name) {
  return "no test corpus at " + TestDataDir() + "/" + name +
         " (set SONILIST_TESTDATA to the folder that holds " + name + "/)";
}

}  // namespace test_support
