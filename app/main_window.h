#pragma once
// The main window: its layout, the start-up checks, the pickers, the link to the documentation,
// the front end of the indexing run (status line, dialogs, buttons, cursor, abort key), and the
// copy of the files marked in a saved catalogue.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/escape_key.h"
#include "app/status_line.h"
#include "run/run_hooks.h"

class QLineEdit;
class QFrame;
class QScrollArea;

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
class Settings;

// What the window is given: the one tag reader, the dialogs, and how to reach the media library
// (with the players' libraries beside it) and the spreadsheet application. programFolder is where
// "Template.xlt" must be (the folder of the running executable in the real program).
// documentation lists the places of the program's documentation, first found first; empty: the
// installed README beside the program (../share/doc/sonilist), then the source tree's.
// settings: where the window keeps the root, the output and its format from one start to the
// next; none (tests) starts with the defaults and keeps nothing.
struct WindowServices {
  id3v2::Tid3v2tag& tagReader;
  Dialogs& dialogs;
  std::function<std::unique_ptr<medialib::RatingSources>()> connectMediaPlayer;
  std::function<std::unique_ptr<sheet::SpreadsheetApplication>()> makeSpreadsheet;
  QString programFolder;
  QStringList documentation = {};
  Settings* settings = nullptr;
};

// A label that works as a link: a click, or Space or Return while it has the focus, reports
// clicked(); the focus shows as a frame around it.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// A push button whose keyboard focus is plain to see: a frame in the highlight colour inside its
// edge (the style's dotted frame is lost on a small picture button).
class FocusButton : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TfrmMain : public QWidget, public run::RunFrontEnd, private common::EscapeProbe {
  Q_OBJECT
 public:
  explicit TfrmMain(WindowServices services, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The start-up checks: template beside the program, then the sources of ratings. False means
  // the program must end (the reason has been shown in its dialog). Sonilist's own library that
  // cannot be opened is left out (the status line's hint says why), not a reason to end.
  bool FormCreate();

  // Sizes the window to its layout and centres it on its screen, keeping it, frame and all, on
  // the screen's free area: where the screen is too small for the layout (a large scale factor),
  // the window takes the room there is and its contents scroll, the status line staying in view.
  // Called before the window is shown, and again once the window manager's frame is known.
  void placeOnScreen();

  // run::RunFrontEnd
  void showStatus(std::string_view text) override;
  void setDirect(std::string_view text) override;
  void showError(std::string_view message) override;
  void showWarning(std::string_view message) override;
  void setButtonsEnabled(bool enabled) override;
  void setFindCaption(std::string_view caption) override;
  void setBusyCursor(bool busy) override;
  bool replaceUnreadableOutput(std::string_view path, std::string_view reason) override;

  // The boxes set from the command line (an empty text leaves its box as it is).
  void startWith(const QString& root, const QString& output);

  // A file or folder dropped at `at` (window coordinates): a folder becomes the root; a catalogue
  // (.xls, .xlsx, .ods, .csv) dropped on the copy area below "Copy the marked files" has its
  // marked files copied, anywhere else it becomes the output. False (and nothing done) for
  // anything else, or during a run.
  bool dropPath(const QString& path, const QPoint& at);

  // The documentation the link opens (the first of the places that exists), or empty.
  QString documentationFile() const { return m_documentation; }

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
  // Lists the files the last run could not read completely, with the reasons.
  void btnDetailsClick();

 protected:
  // Closing the window during a run aborts the run, as the abort key does.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildLayout();
  void buildHeader();
  void buildDescription();
  void buildPathRows();
  void buildButtons();
  void buildStatusLine();
  // The window takes dropped files and folders; the boxes' and the copy button's hints say so.
  void describeDrops();
  void orderFocus();
  void connectHandlers();
  // The scrolled form above, the status line along the bottom edge, for the window's size.
  void placeChildren();
  // Puts the controls that follow the window's width where they belong for the width w.
  void fitToWidth(int w);
  void showDetailsButton(bool shown);
  // After a run refused for more files than an .xls holds: asks whether to save as the .xlsx of
  // the same name; true (and the output box changed) for yes.
  bool offerLargerWorkbook();
  // The boxes' texts and the output's format into the settings, when there are settings.
  void remember();
  // The main button names the output's format ("Excel" for .xls, .xlsx and a name without one).
  void updateFindCaption();
  // Where a dropped catalogue is copied from rather than taken as the output.
  QRect copyArea() const;
  // Label1's text: where ratings come from on this machine, as far as known.
  void describeRatingSources();

  bool pressed() override;
  friend class CopyWindowFrontEnd;
  void copyMarkedFiles(const QString& catalogue);
  // The status line's hint: where ratings come from, and the players' libraries skipped.
  void showRatingSources();

  // A control that follows the window's width: it grows with it, or keeps its distance from
  // the right edge.
  struct WidthRule {
    QWidget* widget;
    QRect atLayoutWidth;
    bool grows;
  };

  WindowServices m_services;
  std::string m_templatePath;  // in the program folder: checked at start, used by every run
  QString m_documentation;
  EscapeKeyState m_escape;
  std::unique_ptr<medialib::RatingSources> m_ratingSources;
  std::unique_ptr<sheet::SpreadsheetApplication> MyExcel;
  std::vector<WidthRule> m_widthRules;
  QString m_detailsSummary;
  QList<QPair<QString, QString>> m_details;
  bool m_busyCursor = false;
  bool m_running = false;
  bool m_closing = false;

  QScrollArea* m_scroll = nullptr;
  QWidget* m_form = nullptr;  // everything above the status line, scrolled on a small screen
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
  StatusLabel* sb = nullptr;
  QPushButton* btnDetails = nullptr;
};

}  // namespace app
