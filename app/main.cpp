// Sonilist's desktop program: the one tag reader, the application, the main window.

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/platform_texts.h"
#include "app/settings.h"
#include "common/signals.h"
#include "files/file_facts.h"
#include "id3v2/tag.h"
#include "medialib/rating_sources.h"
#include "run/heap_reserve.h"
#include "sheet/spreadsheet.h"

namespace {

// Making the spreadsheet application visible hands each workbook to the desktop's spreadsheet
// program. Qt finds none to ask (no xdg-open, no desktop portal) on a machine set up without a
// desktop: the run's closing text then says so.
class DesktopPresenter : public sheet::Presenter {
 public:
  void present(const std::string& workbookPath) override {
    m_opened =
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(workbookPath.c_str())));
  }
  bool opened() const override { return m_opened; }

 private:
  bool m_opened = true;
};

// The man page (sonilist.1) says the same.
constexpr const char* kUsage =
    "Usage: sonilist [-h | --help] [-V | --version] [Qt options] [FOLDER [OUTPUT]]\n"
    "\n"
    "Opens Sonilist's window, which builds a spreadsheet catalogue of an MP3 collection: every\n"
    "*.mp3 file under a root folder gets a row in a new catalogue (.xls, .xlsx, .ods or .csv)\n"
    "made from Template.xlt beside this program (or in ../share/sonilist), saved at the path\n"
    "chosen and opened in the desktop's spreadsheet program. sonilist-cli makes the same\n"
    "catalogue from a terminal.\n"
    "\n"
    "FOLDER, when given, is the root folder and OUTPUT the catalogue's path; otherwise the window\n"
    "starts with those of its last use (kept in ~/.config/sonilist/sonilist.conf).\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this text\n"
    "  -V, --version   show the program's version\n"
    "Qt's own options (such as -platform offscreen) are taken as well.\n";

}  // namespace

// Running out of memory outside the window's own handlers (which show it in a box) ends the
// program with a message, not an abort.
int main(int argc, char* argv[]) try {
  run::LimitHeapArenas();
  // Answered without a display.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return EXIT_SUCCESS;
  }
  if (argc == 2 &&
      (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("Sonilist v.%s\n", files::GetProgramVersion().c_str());
    return EXIT_SUCCESS;
  }
  // A signal that ends the program during a save leaves no half-written workbook behind.
  common::RemovePendingFilesOnEndingSignals(true);
  id3v2::Tid3v2tag TagReader;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonilist"));
  const app::PlatformTranslations translations;
  // What is left once Qt has taken its own options: the root folder and the output.
  const QStringList given = QApplication::arguments().mid(1);
  if (given.size() > 2 || (!given.isEmpty() && given.front().startsWith(QLatin1Char('-')))) {
    std::fprintf(stderr, "sonilist: unexpected argument '%s'\n",
                 given.value(given.size() > 2 ? 2 : 0).toLocal8Bit().constData());
    std::fputs("Try 'sonilist --help' for more information.\n", stderr);
    return 2;
  }
  app::Settings settings;

  app::QtDialogs dialogs;
  DesktopPresenter presenter;
  app::TfrmMain frmMain({TagReader, dialogs, [] { return medialib::ConnectRatingSources(); },
                         [&presenter] { return sheet::MakeEmbeddedSpreadsheet(presenter); },
                         QCoreApplication::applicationDirPath(), {}, &settings});
  frmMain.startWith(given.value(0), given.value(1));
  if (!frmMain.FormCreate()) return EXIT_FAILURE;
  frmMain.placeOnScreen();
  frmMain.show();
  return application.exec();
} catch (const std::bad_alloc&) {
  std::fputs("sonilist: not enough memory\n", stderr);
  return EXIT_FAILURE;
}
