#pragma once
// The main window: its fixed layout, the start-up checks, the pickers, the website link, the
// front end of the indexing run (status line, dialogs, buttons, cursor, abort key), and the copy
// of the files marked in a saved catalogue.

#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/escape_key.h"
#include "run/run_hooks.h"

class QLineEdit;
class QPushButton;
class QFrame;

namespace id3v2 {
class Tid3v2tag;
}
namespace medialib {
class RatingSources;
}
namespace sheet {
class SpreadsheetApplication;
}

namespace app {

class Dialogs;

// What the window is given: the one tag reader, the dialogs, and how to reach the media library
// (with the players' libraries beside it) and the spreadsheet application. programFolder is where
// "Template.xlt" must be (the folder of the running executable in the real program).
struct WindowServices {
  id3v2::Tid3v2tag& tagReader;
  Dialogs& dialogs;
  std::function<std::unique_ptr<medialib::RatingSources>()> connectMediaPlayer;
  std::function<std::unique_ptr<sheet::SpreadsheetApplication>()> makeSpreadsheet;
  QString programFolder;
};

// A label that reports clicks (the website link).
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfrmMain : public QWidget,
                 public run::RunFrontEnd,
                 private files::EscapeProbe {
  Q_OBJECT
 public:
  explicit TfrmMain(WindowServices services, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The start-up checks: template beside the program, then the media library. False means the
  // program must end (the reason has been shown in its dialog).
  bool FormCreate();

  // Centres the window on its screen.
  void centreOnScreen();

  // run::RunFrontEnd
  void showStatus(std::string_view text) override;
  void setDirect(std::string_view text) override;
  void showError(std::string_view message) override;
  void showWarning(std::string_view message) override;
  void setButtonsEnabled(bool enabled) override;
  void setFindCaption(std::string_view caption) override;
  void setBusyCursor(bool busy) override;

  static const QString kWebsite;

 signals:
  // After every progress text has been put in the status line (tests follow the run with it).
  void statusShown(const QString& text);

 public slots:
  void btnFolderClick();
  void btnSaveClick();
  void btnFindClick();
  void lblWebsiteClick();
  // Asks for a marked catalogue and a folder, then copies the marked files there.
  void btnCopyClick();

 protected:
  // Closing the window during a run aborts the run, as the abort key does.
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildLayout();
  bool pressed() override;
  friend class CopyWindowFrontEnd;
  void copyMarkedFiles(const QString& catalogue);
  // The status line's hint: where ratings come from, and the players' libraries skipped.
  void showRatingSources();

  WindowServices m_services;
  std::string m_templatePath;  // in the program folder: checked at start, used by every run
  EscapeKeyState m_escape;
  std::unique_ptr<medialib::RatingSources> MediaPlayer;
  std::unique_ptr<sheet::SpreadsheetApplication> MyExcel;
  bool m_busyCursor = false;
  bool m_running = false;
  bool m_closing = false;

  QWidget* pTop = nullptr;
  QLabel* imgLogo = nullptr;
  QLabel* lblTitle = nullptr;
  QFrame* bvlTop = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QWidget* Shape1 = nullptr;
  QLabel* lblMp3Files = nullptr;
  QLabel* lblPath = nullptr;
  QLineEdit* txtPath = nullptr;
  QPushButton* btnFolder = nullptr;
  QWidget* Shape2 = nullptr;
  QLabel* lblCollection = nullptr;
  QLabel* lblOutput = nullptr;
  QLineEdit* txtOutput = nullptr;
  QPushButton* btnSave = nullptr;
  QWidget* Shape3 = nullptr;
  QLabel* Label4 = nullptr;
  QPushButton* btnFind = nullptr;
  QLabel* lblWebsiteCaption = nullptr;
  ClickLabel* lblWebsite = nullptr;
  QWidget* Shape4 = nullptr;
  QLabel* Label5 = nullptr;
  QPushButton* btnCopy = nullptr;
  QLabel* sb = nullptr;
};

}  // namespace app
