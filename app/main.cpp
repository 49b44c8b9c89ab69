// Sonilist's desktop program: the one tag reader, the application, the main window.

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "common/signals.h"
#include "id3v2/tag.h"
#include "medialib/rating_sources.h"
#include "sheet/spreadsheet.h"

namespace {

// Making the spreadsheet application visible hands each workbook to the desktop's spreadsheet
// program.
class DesktopPresenter : public sheet::Presenter {
 public:
  void present(const std::string& workbookPath) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(workbookPath.c_str())));
  }
};

}  // namespace

// Running out of memory outside the window's own handlers (which show it in a box) ends the
// program with a message, not an abort.
int main(int argc, char* argv[]) try {
  // A signal that ends the program during a save leaves no half-written workbook behind.
  common::RemovePendingFilesOnEndingSignals(true);
  id3v2::Tid3v2tag TagReader;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonilist"));

  app::QtDialogs dialogs;
  DesktopPresenter presenter;
  app::TfrmMain frmMain({TagReader, dialogs, [] { return medialib::ConnectRatingSources(); },
                         [&presenter] { return sheet::MakeEmbeddedSpreadsheet(presenter); },
                         QCoreApplication::applicationDirPath()});
  if (!frmMain.FormCreate()) return EXIT_FAILURE;
  frmMain.centreOnScreen();
  frmMain.show();
  return application.exec();
} catch (const std::bad_alloc&) {
  std::fputs("sonilist: not enough memory\n", stderr);
  return EXIT_FAILURE;
}
