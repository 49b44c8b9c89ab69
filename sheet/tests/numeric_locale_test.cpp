// The saved files do not depend on the program's locale: a catalogue saved in a German, a French
// (a narrow no-break space between thousands) or a Pashto locale (a two-byte decimal separator),
// set as the window sets it (setlocale(LC_ALL, "") from LC_ALL), is byte for byte the one saved
// in the C locale, in each of the four formats.

#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sheet/numeric_locale.h"
#include "sheet/spreadsheet.h"
#include "test_support/locales.h"
#include "test_support/temp_tree.h"

// glibc's setlocale keeps the search path it builds from LOCPATH (the locales these tests make)
// for good: LeakSanitizer, when the tests run under it, is told that this is the C library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace sheet {
namespace {

namespace fs = std::filesystem;

const fs::path kTemplate = fs::path(SHEET_SOURCE_DIR) / "Template.xlt";

struct NoPresenter : Presenter {
  void present(const std::string&) override {}
  bool opened() const override { return true; }
};

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A catalogue with what a locale could change: fractions (dates with times, a number), column
// widths AutoFit computes, the row heights and margins of the template.
std::string savedCatalogue(const fs::path& out) {
  NoPresenter presenter;
  auto app = MakeEmbeddedSpreadsheet(presenter);
  app->Connect();
  app->WorkbooksAdd(kTemplate.string(), FileFormatForPath(out.string()));
  for (int r = 2; r < 6; ++r) {
    app->CellsItem(r, 1, CellValue{"Title " + std::to_string(r)});
    app->CellsItem(r, 5, CellValue{1234567.25 * r});
    app->CellsItem(r, 9, CellValue{DateValue{46369.678912 + r}});
    app->CellsItem(r, 10, CellValue{"/music/" + std::to_string(r) + ".mp3"});
  }
  app->ColumnsAutoFit();
  SaveAsArgs args;
  args.FileName = out.string();
  args.FileFormat = FileFormatForPath(args.FileName);
  app->ActiveWorkbookSaveAs(args);
  return bytesOf(out);
}

// The process's locale as the window leaves it: LC_ALL set, then setlocale(LC_ALL, "").
class ProgramLocale {
 public:
  explicit ProgramLocale(const char* name) : m_old(::setlocale(LC_ALL, nullptr)) {
    ::setenv("LC_ALL", name, 1);
    m_took = ::setlocale(LC_ALL, "") != nullptr;
  }
  ~ProgramLocale() {
    ::unsetenv("LC_ALL");
    ::setlocale(LC_ALL, m_old.c_str());
  }
  bool took() const { return m_took; }

 private:
  std::string m_old;
  bool m_took = false;
};

std::string printed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

const char* const kLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "ps_AF.UTF-8"};

// The locales are made once for the tests below (localedef takes a few seconds each).
class NumericLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<test_support::TempTree>();
    s_locales = std::make_unique<test_support::ProvidedLocales>(
        std::vector<std::string>(std::begin(kLocales), std::end(kLocales)),
        s_folder->path() / "locales");
  }
  static void TearDownTestSuite() {
    s_locales.reset();
    s_folder.reset();
  }
  void SetUp() override {
    if (!s_locales->ready()) GTEST_SKIP() << s_locales->reason();
  }

  static std::unique_ptr<test_support::TempTree> s_folder;
  static std::unique_ptr<test_support::ProvidedLocales> s_locales;
};

std::unique_ptr<test_support::TempTree> NumericLocale::s_folder;
std::unique_ptr<test_support::ProvidedLocales> NumericLocale::s_locales;

TEST_F(NumericLocale, SavedBytesAreTheSameInEveryLocale) {
  test_support::TempTree dir;
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  for (const char* extension : {".xls", ".xlsx", ".ods", ".csv"}) {
    std::string reference;
    {
      const ProgramLocale c("C.UTF-8");
      reference = savedCatalogue(dir.path() / (std::string("C") + extension));
    }
    ASSERT_EQ(savedCatalogue(dir.path() / (std::string("again") + extension)), reference)
        << extension << " is not the same from one save to the next";
    for (const char* name : kLocales) {
      const ProgramLocale locale(name);
      ASSERT_TRUE(locale.took()) << name;
      ASSERT_NE(printed(1.5), "1.50") << name << " writes numbers as C does: it proves nothing";
      const std::string saved = savedCatalogue(dir.path() / (name + std::string(extension)));
      EXPECT_TRUE(saved == reference) << extension << " differs in " << name;
      EXPECT_NE(printed(1.5), "1.50") << "the save left the thread in the C locale";
    }
  }
  ::unsetenv("SOURCE_DATE_EPOCH");
}

// Only the numbers change: the system's messages stay in the user's language, so a failed save
// explains itself as the rest of the window does.
TEST_F(NumericLocale, MessagesStayTheUsers) {
  const ProgramLocale german("de_DE.UTF-8");
  ASSERT_TRUE(german.took());
  const std::string before = std::strerror(ENOENT);
  {
    const CNumbersOnThisThread numbers;
    EXPECT_EQ(printed(1.5), "1.50");
    EXPECT_EQ(std::strerror(ENOENT), before);
  }
  EXPECT_EQ(printed(1.5), "1,50");
}

}  // namespace
}  // namespace sheet
