#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/dialogs.h"
#include "app/status_line.h"
#include "files/file_facts.h"
#include "marked/copy_run.h"
#include "medialib/media_library.h"
#include "medialib/rating_sources.h"
#include "run/indexing_run.h"
#include "sheet/spreadsheet.h"

// The pictures live in a static library: their registration has to be pulled in by hand.
static void initResources() { Q_INIT_RESOURCE(sonilist); }

namespace app {

namespace {

// Layout made for 96 dots per inch: the window font is 11 pixels high (8 points). The copy
// section below the website link adds 64 pixels (one section's pitch) to the first layout's 457.
constexpr int kClientWidth = 536;
constexpr int kClientHeight = 457 + 64;
constexpr int kStatusHeight = 17;
// The left-out files a message box lists before it says how many more there are.
constexpr std::size_t kLeftOutShown = 20;
const QColor kBtnFace(240, 240, 240);
const QColor kHeadingFill(225, 225, 225);  // 14803425

// A grey heading bar with a one-pixel black outline, under a bold label.
class HeadingBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), kHeadingFill);
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toLocal8Bit(const QString& text) { return QFile::encodeName(text).toStdString(); }

QFont windowFont() {
  // Verdana where installed; DejaVu Sans, drawn after the same models, everywhere else.
  QFont font(QStringLiteral("Verdana"));
  font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  return font;
}

template <typename T>
T* named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

const QString TfrmMain::kWebsite = QStringLiteral("https://tolvan.example.org/sonilist");

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

TfrmMain::TfrmMain(WindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_services(std::move(services)),
      m_templatePath(run::TemplatePathIn(toLocal8Bit(m_services.programFolder))) {
  initResources();
  setObjectName(QStringLiteral("frmMain"));
  buildLayout();
  MyExcel = m_services.makeSpreadsheet();
}

TfrmMain::~TfrmMain() {
  if (m_busyCursor) QApplication::restoreOverrideCursor();
}

void TfrmMain::buildLayout() {
  setWindowTitle(QStringLiteral("Tolvan Sonilist by Hadrel"));
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addFile(QStringLiteral(":/sonilist/icon-%1.png").arg(size));
  setWindowIcon(icon);
  setFont(windowFont());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBtnFace);
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  setFixedSize(kClientWidth, kClientHeight);

  QFont bold = font();
  bold.setBold(true);
  auto label = [this](const char* name, const QString& text, int x, int y,
                      QWidget* parent = nullptr) {
    auto* l = named(new QLabel(text, parent ? parent : this), name);
    l->move(x, y);
    l->adjustSize();
    return l;
  };
  auto fixedLabel = [this](const char* name, const QString& text, QRect geometry) {
    auto* l = named(new QLabel(text, this), name);
    l->setGeometry(geometry);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
  };

  pTop = named(new QWidget(this), "pTop");
  pTop->setGeometry(0, 0, kClientWidth, 57);
  QPalette white = pTop->palette();
  white.setColor(QPalette::Window, Qt::white);
  pTop->setPalette(white);
  pTop->setAutoFillBackground(true);
  imgLogo = named(new QLabel(pTop), "imgLogo");
  imgLogo->setGeometry(5, 3, 51, 50);
  imgLogo->setPixmap(QPixmap(QStringLiteral(":/sonilist/logo.png")));
  imgLogo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblTitle = label("lblTitle", QStringLiteral("Sonilist"), 64, 24, pTop);
  lblTitle->setFont(bold);
  lblTitle->adjustSize();

  bvlTop = named(new QFrame(this), "bvlTop");
  bvlTop->setGeometry(0, 57, kClientWidth, 2);
  bvlTop->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  bvlTop->setLineWidth(1);

  Label1 = fixedLabel(
      "Label1",
      QStringLiteral("This utility creates an Excel sheet after recursive scanning a folder "
                     "for MP3 files. It reads out some ID3v2 tag information and the ratings "
                     "stored in the Windows MediaPlayer (v9 + v10) library if the files are "
                     "managed by WMP."),
      QRect(8, 64, 521, 57));
  Label2 = fixedLabel(
      "Label2",
      QStringLiteral("The Excel sheet is based on a template with an auto-filter and a macro. "
                     "The first column of it is a column to make selections (just put in a "
                     "\"x\"). Then you can press a button to copy all selected MP3's to a "
                     "specified folder."),
      QRect(8, 120, 521, 57));
  Label3 = fixedLabel(
      "Label3",
      QStringLiteral("Do with that Excel sheet what you like to do, it has a few application "
                     "areas."),
      QRect(7, 176, 522, 25));

  auto heading = [this, &bold, &label](const char* shapeName, int y, const char* labelName,
                                       const QString& text, QLabel*& labelOut) {
    auto* bar = named(new HeadingBar(this), shapeName);
    bar->setGeometry(8, y, 521, 17);
    labelOut = label(labelName, text, 11, y + 2);
    labelOut->setFont(bold);
    labelOut->adjustSize();
    return bar;
  };
  Shape1 = heading("Shape1", 208, "lblMp3Files",
                   QStringLiteral("Where are your MP3 files located?"), lblMp3Files);
  lblPath = label("lblPath", QStringLiteral("Root Path:"), 8, 243);
  const QString home = QDir::homePath().endsWith(QLatin1Char('/'))
                           ? QDir::homePath()
                           : QDir::homePath() + QLatin1Char('/');
  txtPath = named(new QLineEdit(home, this), "txtPath");
  txtPath->setGeometry(80, 240, 409, 21);
  txtPath->setFocusPolicy(Qt::ClickFocus);
  btnFolder = named(new QPushButton(this), "btnFolder");
  btnFolder->setGeometry(496, 239, 28, 24);
  btnFolder->setIcon(QIcon(QStringLiteral(":/sonilist/folder.png")));
  btnFolder->setIconSize(QSize(16, 16));
  btnFolder->setAccessibleDescription(QStringLiteral("Choose Folder..."));
  btnFolder->setFocusPolicy(Qt::StrongFocus);

  Shape2 = heading("Shape2", 272, "lblCollection",
                   QStringLiteral("Where should the Excel file be created?"), lblCollection);
  lblOutput = label("lblOutput", QStringLiteral("Output:"), 8, 307);
  txtOutput = named(new QLineEdit(home + QStringLiteral("Collection.xls"), this), "txtOutput");
  txtOutput->setGeometry(80, 304, 409, 21);
  txtOutput->setFocusPolicy(Qt::ClickFocus);
  btnSave = named(new QPushButton(this), "btnSave");
  btnSave->setGeometry(496, 304, 29, 23);
  btnSave->setIcon(QIcon(QStringLiteral(":/sonilist/save.png")));
  btnSave->setIconSize(QSize(16, 16));
  btnSave->setAccessibleDescription(QStringLiteral("Select Output File..."));
  btnSave->setFocusPolicy(Qt::StrongFocus);

  Shape3 = heading("Shape3", 336, "Label4", QStringLiteral("Start (This will take some time...)"),
                   Label4);
  btnFind = named(new QPushButton(QStringLiteral("&Find and create Excel file"), this), "btnFind");
  btnFind->setGeometry(8, 368, 521, 25);
  btnFind->setAccessibleDescription(QStringLiteral("Start Process"));
  btnFind->setFocusPolicy(Qt::StrongFocus);

  lblWebsiteCaption = label("lblWebsiteCaption", QStringLiteral("Visit Website:"), 8, 400);
  lblWebsite = named(new ClickLabel(kWebsite, this), "lblWebsite");
  QFont link = font();
  link.setUnderline(true);
  lblWebsite->setFont(link);
  QPalette blue = lblWebsite->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  lblWebsite->setPalette(blue);
  lblWebsite->setCursor(Qt::PointingHandCursor);
  lblWebsite->move(8, 416);
  lblWebsite->adjustSize();

  Shape4 =
      heading("Shape4", 440, "Label5",
              QStringLiteral("Copy the marked files (put an \"x\" in column A and save the sheet)"),
              Label5);
  btnCopy =
      named(new QPushButton(QStringLiteral("Copy marked files to a folder..."), this), "btnCopy");
  btnCopy->setGeometry(8, 472, 521, 25);
  btnCopy->setAccessibleDescription(QStringLiteral("Copy Marked Files"));
  btnCopy->setFocusPolicy(Qt::StrongFocus);

  sb = named(new QLabel(QStringLiteral("Ready."), this), "sb");
  sb->setGeometry(0, kClientHeight - kStatusHeight, kClientWidth, kStatusHeight);
  sb->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  sb->setIndent(2);
  sb->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // Keyboard focus: the buttons only.
  setTabOrder(btnFolder, btnSave);
  setTabOrder(btnSave, btnFind);
  setTabOrder(btnFind, btnCopy);
  btnFolder->setFocus();

  connect(btnFolder, &QPushButton::clicked, this, &TfrmMain::btnFolderClick);
  connect(btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
  connect(btnFind, &QPushButton::clicked, this, &TfrmMain::btnFindClick);
  connect(lblWebsite, &ClickLabel::clicked, this, &TfrmMain::lblWebsiteClick);
  connect(btnCopy, &QPushButton::clicked, this, &TfrmMain::btnCopyClick);
}

bool TfrmMain::FormCreate() {
  if (!run::TemplateExists(m_templatePath)) {
    m_services.dialogs.errorBox(nullptr, fromUtf8(run::TemplateMissingText(m_templatePath)));
    return false;
  }
  try {
    MediaPlayer = m_services.connectMediaPlayer();
  } catch (const std::exception&) {
    m_services.dialogs.error(
        nullptr, QStringLiteral(
                     "There's a problem with your Media Player! The Application will close now!"));
  }
  sb->setText(QStringLiteral("Ready."));
  if (MediaPlayer) showRatingSources();
  setWindowTitle(QStringLiteral("Tolvan Sonilist [by Hadrel]"));
  lblTitle->setText(QStringLiteral("Sonilist v.") + QString::fromUtf8(files::GetProgramVersion()));
  lblTitle->adjustSize();
  return MediaPlayer != nullptr;
}

void TfrmMain::centreOnScreen() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TfrmMain::btnFolderClick() {
  if (const auto folder = m_services.dialogs.chooseFolder(this)) txtPath->setText(*folder);
}

void TfrmMain::btnSaveClick() {
  if (const auto file = m_services.dialogs.chooseOutputFile(this)) txtOutput->setText(*file);
}

void TfrmMain::lblWebsiteClick() { m_services.dialogs.openUrl(lblWebsite->text()); }

void TfrmMain::btnFindClick() {
  try {
    if (!MediaPlayer || !MyExcel) throw std::runtime_error("The media library is not connected.");
    struct Running {
      bool& flag;
      explicit Running(bool& f) : flag(f) { flag = true; }
      ~Running() { flag = false; }
    } running(m_running);
    m_closing = false;
    run::IndexingRun run(m_services.tagReader, *MediaPlayer, *MyExcel, *this, *this,
                         m_templatePath);
    run.execute(toLocal8Bit(txtPath->text()), [this] { return toLocal8Bit(txtOutput->text()); });
    showRatingSources();  // a run reads again the players' libraries that changed
  } catch (const std::exception& e) {
    m_services.dialogs.errorBox(this, QString::fromUtf8(e.what()));
  }
}

void TfrmMain::btnCopyClick() {
  const auto catalogue = m_services.dialogs.chooseCatalogue(this, txtOutput->text());
  if (!catalogue) return;
  try {
    copyMarkedFiles(*catalogue);
  } catch (const std::exception& e) {
    m_services.dialogs.errorBox(this, QString::fromUtf8(e.what()));
  }
}

// The window as the copy's front end. Reading the catalogue and copying are the window's long
// operations besides the run: the buttons are off, the wait cursor is on, the status line shows
// progress and the abort key (or closing the window) ends the copy before the next file. A copy
// that ends before it starts leaves "Ready." in the status line.
class CopyWindowFrontEnd : public marked::CopyFrontEnd {
 public:
  explicit CopyWindowFrontEnd(TfrmMain& w) : m_w(w) {}

  void copying(std::size_t index, std::size_t total, std::string_view name) override {
    m_w.showStatus("Copying " + std::to_string(index) + "/" + std::to_string(total) + ": " +
                   std::string(name));
  }
  void setBusy(bool busy) override {
    if (busy) {
      m_w.m_running = true;
      m_w.m_closing = false;
      m_w.setButtonsEnabled(false);
      m_w.setBusyCursor(true);
    } else {
      m_w.setBusyCursor(false);
      m_w.setButtonsEnabled(true);
      m_w.m_running = false;
    }
  }
  void showStatus(std::string_view text) override { m_w.showStatus(text); }
  void showError(std::string_view message) override {
    m_w.setDirect("Ready.");
    m_w.m_services.dialogs.error(&m_w, fromUtf8(message));
  }
  void showNotice(std::string_view message) override {
    m_w.setDirect("Ready.");
    m_w.m_services.dialogs.warning(&m_w, fromUtf8(message));
  }
  std::optional<std::string> chooseFolder() override {
    const auto folder = m_w.m_services.dialogs.chooseCopyFolder(&m_w);
    if (!folder) return std::nullopt;
    return toLocal8Bit(*folder);
  }
  bool confirmCreate(std::string_view folder) override {
    return m_w.m_services.dialogs.confirm(
        &m_w, QStringLiteral("The folder %1 does not exist. Create it?").arg(fromUtf8(folder)));
  }
  void finished(const marked::CopyReport& report, std::string_view summary,
                const std::vector<std::string>& leftOut) override {
    m_w.setDirect(summary);
    const std::size_t notTried = report.count(marked::CopyOutcome::NotCopied);
    // After the abort key the untried files are no news; anything else left out is.
    if (leftOut.size() <= (report.aborted ? notTried : 0)) return;
    QString text = fromUtf8(summary) + QStringLiteral("\n");
    for (std::size_t i = 0; i < leftOut.size() && i < kLeftOutShown; ++i)
      text += QStringLiteral("\n") + fromUtf8(leftOut[i]);
    if (leftOut.size() > kLeftOutShown)
      text += QStringLiteral("\n... and %1 more").arg(leftOut.size() - kLeftOutShown);
    m_w.m_services.dialogs.warning(&m_w, text);
  }

 private:
  TfrmMain& m_w;
};

void TfrmMain::copyMarkedFiles(const QString& catalogue) {
  CopyWindowFrontEnd frontEnd(*this);
  marked::CopyMarkedRun copy(frontEnd, *this);
  marked::CopyRunOutcome outcome;
  try {
    outcome = copy.execute(toLocal8Bit(catalogue));
  } catch (const std::bad_alloc&) {
    frontEnd.showError("Not enough memory is free to copy the marked files.");
    return;
  }
  switch (outcome) {
    case marked::CopyRunOutcome::Cancelled:
      setDirect("Ready.");
      break;
    case marked::CopyRunOutcome::Aborted:
      setDirect("Aborted!");
      break;
    case marked::CopyRunOutcome::CatalogueError:
    case marked::CopyRunOutcome::NothingMarked:
    case marked::CopyRunOutcome::FolderError:
    case marked::CopyRunOutcome::Copied:
      break;
  }
}

void TfrmMain::showRatingSources() {
  QStringList lines{fromUtf8(MediaPlayer->summaryLine())};
  for (const std::string& warning : MediaPlayer->warningLines()) lines << fromUtf8(warning);
  sb->setToolTip(lines.join(QLatin1Char('\n')));
}

bool TfrmMain::pressed() { return m_escape.pressed() || m_closing; }

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (m_running) m_closing = true;
  QWidget::closeEvent(event);
}

void TfrmMain::showStatus(std::string_view text) {
  const QString shown = fromUtf8(text);
  ShowStatus(*this, *sb, shown);
  emit statusShown(shown);
}

// The status line is one line: a closing text's further lines (a path and a reason) follow its
// first one on it.
void TfrmMain::setDirect(std::string_view text) {
  sb->setText(fromUtf8(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void TfrmMain::showError(std::string_view message) {
  m_services.dialogs.error(this, fromUtf8(message));
}

void TfrmMain::showWarning(std::string_view message) {
  m_services.dialogs.warning(this, fromUtf8(message));
}

void TfrmMain::setButtonsEnabled(bool enabled) {
  btnFind->setEnabled(enabled);
  btnFolder->setEnabled(enabled);
  btnSave->setEnabled(enabled);
  btnCopy->setEnabled(enabled);
}

void TfrmMain::setFindCaption(std::string_view caption) { btnFind->setText(fromUtf8(caption)); }

void TfrmMain::setBusyCursor(bool busy) {
  if (busy == m_busyCursor) return;
  m_busyCursor = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

}  // namespace app
