// The copy's flow with a recording front end: what is asked and shown in which order, and that
// nothing is created before the catalogue has been read to its end.

#include "marked/copy_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "test_support/catalogue_fixtures.h"
#include "test_support/temp_tree.h"

namespace marked {
namespace {

using test_support::TempTree;

// Recorder turns every front-end call into one line of log, so a test can compare the whole order
// of asks and shows with a single vector. chooseFolder answers with folder, where nullopt means no
// folder was chosen, and confirmCreate always agrees.
struct Recorder : CopyFrontEnd {
  void copying(std::size_t index, std::size_t total, std::string_view name) override {
    log.push_back("copying " + std::to_string(index) + "/" + std::to_string(total) + " " +
                  std::string(name));
  }
  void setBusy(bool busy) override { log.push_back(busy ? "busy" : "idle"); }
  void showStatus(std::string_view text) override {
    // A status equal to the last logged line is not logged again, so a repeated status text
    // appears once; the expected log of the first test depends on this.
    if (log.empty() || log.back() != "status " + std::string(text))
      log.push_back("status " + std::string(text));
  }
  void showError(std::string_view message) override {
    log.push_back("error " + std::string(message));
  }
  void showNotice(std::string_view message) override {
    log.push_back("notice " + std::string(message));
  }
  std::optional<std::string> chooseFolder(std::size_t) override {
    log.push_back("chooseFolder");
    return folder;
  }
  bool confirmCreate(std::string_view f) override {
    log.push_back("confirmCreate " + std::string(f));
    return true;
  }
  void folderCreated(std::string_view f) override { log.push_back("created " + std::string(f)); }
  void finished(const CopyReport&, std::string_view summary,
                const std::vector<std::string>& leftOut) override {
    // Logs the summary and the number of left-out lines, so one missing file gives "(1)".
    log.push_back("finished " + std::string(summary) + " (" + std::to_string(leftOut.size()) + ")");
  }
  std::optional<std::string> folder;
  std::vector<std::string> log;
};

struct Probe : common::EscapeProbe {
  // Probe says yes only on the ask whose count equals pressAt, and no on every later ask. With
  // pressAt 0 it never says yes, because asked is at least 1 after the increment.
  bool pressed() override { return ++asked == pressAt; }
  int asked = 0;
  int pressAt = 0;
};

// An .xlsx whose marked rows name the files given.
void writeCatalogue(const std::string& path, const std::vector<std::string>& files) {
  // Row 1 holds the header "Path" in column J. Each file then gets its own row from 2 on, with "x"
  // in column A and its path in J, so two files fill rows 2 and 3.
  std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"J1\" t=\"inlineStr\"><is><t>Path</t>"
      "</is></c></row>";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string r = std::to_string(i + 2);
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r +
             "\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"J" + r + "\" t=\"inlineStr\"><is><t>" +
             files[i] + "</t></is></c></row>";
  }
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The zip is a minimal workbook whose relationship ties sheet id "s" to xl/sheet.xml.
  test_support::writeZip(
      path, {{"[Content_Types].xml", "<Types/>"},
             {"xl/workbook.xml",
              "<workbook xmlns:r=\"" + rel + "\"><sheets><sheet r:id=\"s\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"s\" Type=\"" + rel +
                                                "/worksheet\" Target=\"sheet.xml\"/>"
                                                "</Relationships>"},
             {"xl/sheet.xml", sheet + "</sheetData></worksheet>"}});
}

TEST(CopyMarkedRun, ReadsThenAsksCreatesCopiesAndSumsUp) {
  TempTree t;
  const std::string a = t.file("m/a.mp3", "a");
  const std::string catalogue = t.path("c.xlsx");
  // The second path names a file that is never created, so the run should report one file copied
  // and one not found.
  writeCatalogue(catalogue, {a, t.path("m/gone.mp3")});
  Recorder front;
  front.folder = t.path("new/dest");
  Probe probe;
  CopyMarkedRun copy(front, probe);
  EXPECT_EQ(copy.execute(catalogue), CopyRunOutcome::Copied);
  const std::string summary = "1 file copied to " + *front.folder + "; 1 not found";
  // Reading comes first, between busy and idle. Then the folder is chosen, confirmed and created,
  // then both files are copied between busy and idle, and finished comes last. The folder appears
  // only after reading has ended.
  EXPECT_EQ(front.log, (std::vector<std::string>{
                           "busy", "status Reading the marked rows of c.xlsx...", "idle",
                           "chooseFolder", "confirmCreate " + *front.folder,
                           "created " + *front.folder, "busy", "copying 1/2 a.mp3",
                           "copying 2/2 gone.mp3", "idle", "finished " + summary + " (1)"}));
  EXPECT_TRUE(std::filesystem::exists(*front.folder + "/a.mp3"));
  // The missing file's row has a result too, so there are two results.
  EXPECT_EQ(copy.report().results.size(), 2u);
}

// Every way the copy ends before it copies: nothing is asked after it, no folder is made.
TEST(CopyMarkedRun, EndsBeforeCopying) {
  TempTree t;
  const std::string a = t.file("m/a.mp3", "a");
  const std::string marked = t.path("marked.xlsx");
  writeCatalogue(marked, {a});
  const std::string none = t.path("none.xlsx");
  writeCatalogue(none, {});
  const std::string pipe = t.path("pipe.xlsx");
  // A FIFO stands where the catalogue should be, so the catalogue is not a regular file and must
  // be refused.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  t.file("file", "in the way");

  // Each case gives its catalogue, when the probe says yes, the folder to answer with, the outcome
  // expected and one log line that must appear.
  const struct {
    const char* name;
    std::string catalogue;
    int pressAt;
    std::optional<std::string> folder;
    CopyRunOutcome outcome;
    std::string shown;  // what the front end was told
  } cases[] = {
      {"abort key while reading", marked, 1, t.path("d1"), CopyRunOutcome::Aborted, "idle"},
      {"pipe", pipe, 0, t.path("d3"), CopyRunOutcome::CatalogueError,
       "error The catalogue " + pipe +
           " is not a file but a device, pipe or socket: not a workbook."},
      {"nothing marked", none, 0, t.path("d4"), CopyRunOutcome::NothingMarked,
       "notice " + NothingMarkedText(none)},
      {"no folder chosen", marked, 0, std::nullopt, CopyRunOutcome::Cancelled, "chooseFolder"},
      {"a file in the way", marked, 0, t.path("file"), CopyRunOutcome::FolderError,
       "error " + t.path("file") + " is not a folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder front;
    front.folder = c.folder;
    Probe probe;
    probe.pressAt = c.pressAt;
    CopyMarkedRun copy(front, probe);
    EXPECT_EQ(copy.execute(c.catalogue), c.outcome);
    // The shown line must appear somewhere in the log, not at a fixed place.
    EXPECT_NE(std::find(front.log.begin(), front.log.end(), c.shown), front.log.end()) << c.shown;
    // chooseFolder is logged once for Cancelled and FolderError, the two outcomes reached after
    // reading succeeds, and never for the others. The comparison turns into 1 or 0.
    EXPECT_EQ(std::count(front.log.begin(), front.log.end(), "chooseFolder"),
              c.outcome == CopyRunOutcome::Cancelled || c.outcome == CopyRunOutcome::FolderError);
    // No case may leave its folder behind. The "file in the way" case is skipped because that path
    // already exists as a file.
    if (c.folder && *c.folder != t.path("file")) {
      EXPECT_FALSE(std::filesystem::exists(*c.folder));
    }
  }
}

}  // namespace
}  // namespace marked
