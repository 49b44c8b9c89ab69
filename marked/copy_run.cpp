#include "marked/copy_run.h"

#include <chrono>
#include <new>
#include <system_error>

#include "marked/catalogue_reader.h"

namespace marked {

namespace {

// The front end is busy for as long as the object lives.
class Busy {
 public:
  explicit Busy(CopyFrontEnd& frontEnd) : m_frontEnd(frontEnd) { m_frontEnd.setBusy(true); }
  ~Busy() { m_frontEnd.setBusy(false); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  CopyFrontEnd& m_frontEnd;
};

// The abort key while the catalogue is read. The progress text is shown again now and then (at
// most ten times a second), which is when the window sees its keys.
class ReadingProbe : public common::EscapeProbe {
 public:
  ReadingProbe(CopyFrontEnd& frontEnd, common::EscapeProbe& abort, std::string text)
      : m_frontEnd(frontEnd), m_abort(abort), m_text(std::move(text)) {}
  bool pressed() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_shown >= std::chrono::milliseconds(100)) {
      m_frontEnd.showStatus(m_text);
      m_shown = now;
    }
    return m_abort.pressed();
  }

 private:
  CopyFrontEnd& m_frontEnd;
  common::EscapeProbe& m_abort;
  std::string m_text;
  std::chrono::steady_clock::time_point m_shown = std::chrono::steady_clock::now();
};

}  // namespace

std::string NothingMarkedText(std::string_view catalogue) {
  return "No row of " + std::string(catalogue) +
         " is marked with an \"x\" in column A: nothing to copy.";
}

CopyMarkedRun::CopyMarkedRun(CopyFrontEnd& frontEnd, common::EscapeProbe& abort)
    : m_frontEnd(frontEnd), m_abort(abort) {}

CopyRunOutcome CopyMarkedRun::execute(const std::string& catalogue) {
  namespace fs = std::filesystem;
  m_report = CopyReport{};

  // 1. The marked rows, before anything is asked or created.
  MarkedCatalogue marks;
  {
    Busy busy(m_frontEnd);
    const std::string reading =
        "Reading the marked rows of " + fs::path(catalogue).filename().string() + "...";
    m_frontEnd.showStatus(reading);
    ReadingProbe probe(m_frontEnd, m_abort, reading);
    try {
      marks = ReadMarkedCatalogue(catalogue, probe);
    } catch (const ECatalogueError& e) {
      m_frontEnd.showError(e.what());
      return CopyRunOutcome::CatalogueError;
    } catch (const common::EAbort&) {
      return CopyRunOutcome::Aborted;
    } catch (const std::bad_alloc&) {
      m_frontEnd.showError("The catalogue " + catalogue +
                           " cannot be read: not enough memory is free.");
      return CopyRunOutcome::CatalogueError;
    }
  }
  // The abort key during the last part of the reading: nothing is created after it.
  if (m_abort.pressed()) return CopyRunOutcome::Aborted;
  if (marks.files.empty()) {
    m_frontEnd.showNotice(NothingMarkedText(catalogue));
    return CopyRunOutcome::NothingMarked;
  }

  // 2. The folder: chosen, and created when missing.
  const std::optional<std::string> folder = m_frontEnd.chooseFolder(marks.files.size());
  if (!folder) return CopyRunOutcome::Cancelled;
  std::error_code ec;
  if (!fs::exists(*folder, ec)) {
    if (!m_frontEnd.confirmCreate(*folder)) return CopyRunOutcome::Cancelled;
    if (!fs::create_directories(*folder, ec) || ec) {
      m_frontEnd.showError("The folder " + *folder + " cannot be created: " + ec.message());
      return CopyRunOutcome::FolderError;
    }
    m_frontEnd.folderCreated(*folder);
  } else if (!fs::is_directory(*folder, ec)) {
    m_frontEnd.showError(*folder + " is not a folder.");
    return CopyRunOutcome::FolderError;
  }

  // 3. The copy, and its summary.
  {
    Busy busy(m_frontEnd);
    m_report = CopyMarkedFiles(marks.files, *folder, m_frontEnd, m_abort);
  }
  m_frontEnd.finished(m_report, SummaryLine(m_report, *folder), LeftOutLines(m_report));
  return CopyRunOutcome::Copied;
}

}  // namespace marked
