#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/dialogs.h"
#include "app/settings.h"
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
// section below the documentation link adds 64 pixels (one section's pitch) to the first
// layout's 457. The window may be made wider (for long paths), never smaller than this unless
// the screen leaves no room.
constexpr int kClientWidth = 536;
constexpr int kClientHeight = 457 + 64;
constexpr int kStatusHeight = 17;
constexpr int kFormHeight = kClientHeight - kStatusHeight;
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

// The part of the window above the status line; tells its new width to the window.
class FormPage : public QWidget {
 public:
  FormPage(QWidget* parent, std::function<void(int)> widthChanged)
      : QWidget(parent), m_widthChanged(std::move(widthChanged)) {}

 protected:
  void resizeEvent(QResizeEvent*) override { m_widthChanged(width()); }

 private:
  std::function<void(int)> m_widthChanged;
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

QString withSlash(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The root a run starts from: the person's music folder (XDG_MUSIC_DIR) when it exists, else
// the home folder.
QString startFolder() {
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (!music.isEmpty() && QFileInfo(music).isDir()) return withSlash(music);
  return withSlash(QDir::homePath());
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList& items) {
  if (items.size() < 2) return items.join(QString());
  return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
         items.back();
}

// A highlight-coloured frame inside the widget's edge, for the widget with the keyboard focus.
void paintFocusFrame(QWidget& widget, int width) {
  QPainter painter(&widget);
  QPen pen(widget.palette().color(QPalette::Highlight), width);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const int inset = width / 2;
  painter.drawRect(
      widget.rect().adjusted(inset, inset, -inset - (width % 2), -inset - (width % 2)));
}

}  // namespace

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

void ClickLabel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit clicked();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

void ClickLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (hasFocus()) paintFocusFrame(*this, 1);
}

void FocusButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (hasFocus()) paintFocusFrame(*this, 2);
}

TfrmMain::TfrmMain(WindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_services(std::move(services)),
      m_templatePath(run::TemplatePathIn(toLocal8Bit(m_services.programFolder))) {
  initResources();
  setObjectName(QStringLiteral("frmMain"));
  if (m_services.documentation.isEmpty()) {
    m_services.documentation = {
        m_services.programFolder + QStringLiteral("/../share/doc/sonilist/README.md"),
        QStringLiteral(SONILIST_SOURCE_README)};
  }
  for (const QString& place : m_services.documentation) {
    if (QFileInfo(place).isFile()) {
      m_documentation = QFileInfo(place).absoluteFilePath();
      break;
    }
  }
  buildLayout();
  if (m_services.settings != nullptr)
    startWith(m_services.settings->text(Settings::kRoot), m_services.settings->text(Settings::kOutput));
  updateFindCaption();
  MyExcel = m_services.makeSpreadsheet();
}

void TfrmMain::startWith(const QString& root, const QString& output) {
  if (!root.isEmpty()) txtPath->setText(root);
  if (!output.isEmpty()) txtOutput->setText(output);
}

void TfrmMain::remember() {
  Settings* settings = m_services.settings;
  if (settings == nullptr) return;
  settings->setText(Settings::kRoot, txtPath->text());
  settings->setText(Settings::kOutput, txtOutput->text());
  const QString suffix = QFileInfo(txtOutput->text()).suffix().toLower();
  const bool known = QStringList{QStringLiteral("xls"), QStringLiteral("xlsx"),
                                 QStringLiteral("ods"), QStringLiteral("csv")}
                         .contains(suffix);
  settings->setText(Settings::kOutputFormat, known ? suffix : QString());
}

void TfrmMain::updateFindCaption() {
  if (m_running) return;  // the run's own caption stays while it goes on
  const QString suffix = QFileInfo(txtOutput->text()).suffix();
  if (suffix.compare(QLatin1String("ods"), Qt::CaseInsensitive) == 0) {
    btnFind->setText(tr("&Find and create OpenDocument file"));
  } else if (suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0) {
    btnFind->setText(tr("&Find and create CSV file"));
  } else {
    btnFind->setText(QStringLiteral("&Find and create Excel file"));
  }
}

QRect TfrmMain::copyArea() const {
  const QRect area(Shape4->mapTo(this, QPoint(0, 0)),
                   btnCopy->mapTo(this, QPoint(btnCopy->width(), btnCopy->height())));
  return area.adjusted(-8, -4, 8, 4);
}

bool TfrmMain::dropPath(const QString& path, const QPoint& at) {
  if (m_running || path.isEmpty()) return false;
  const QFileInfo info(path);
  if (info.isDir()) {
    txtPath->setText(info.absoluteFilePath());
    remember();
    return true;
  }
  const QString suffix = info.suffix().toLower();
  if (!QStringList{QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("ods"),
                   QStringLiteral("csv")}
           .contains(suffix))
    return false;
  if (copyArea().contains(at)) {
    try {
      copyMarkedFiles(info.absoluteFilePath());
    } catch (const std::exception& e) {
      m_services.dialogs.errorBox(this, QString::fromUtf8(e.what()));
    }
    return true;
  }
  txtOutput->setText(info.absoluteFilePath());
  remember();
  return true;
}

// The one local file or folder a drag carries; empty for anything else.
static QString droppedPath(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return QString();
  const QUrl url = data->urls().front();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  if (!m_running && !droppedPath(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event) {
  if (!m_running && !droppedPath(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
  if (dropPath(droppedPath(event->mimeData()), event->position().toPoint()))
    event->acceptProposedAction();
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
  setMinimumSize(kClientWidth, kClientHeight);
  setMaximumHeight(kClientHeight);
  resize(kClientWidth, kClientHeight);

  m_scroll = named(new QScrollArea(this), "scroll");
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setFocusPolicy(Qt::NoFocus);
  m_scroll->setWidgetResizable(true);
  m_scroll->viewport()->setBackgroundRole(QPalette::Window);
  m_form = named(new FormPage(m_scroll, [this](int w) { fitToWidth(w); }), "form");
  m_form->setMinimumSize(kClientWidth, kFormHeight);
  m_form->setMaximumHeight(kFormHeight);
  m_scroll->setWidget(m_form);

  buildHeader();
  buildDescription();
  buildPathRows();
  buildButtons();
  buildStatusLine();
  describeDrops();
  orderFocus();
  connectHandlers();
  placeChildren();  // a hidden window gets its resize event only when it is shown
}

void TfrmMain::buildHeader() {
  pTop = named(new QWidget(m_form), "pTop");
  pTop->setGeometry(0, 0, kClientWidth, 57);
  QPalette white = pTop->palette();
  white.setColor(QPalette::Window, Qt::white);
  pTop->setPalette(white);
  pTop->setAutoFillBackground(true);
  imgLogo = named(new QLabel(pTop), "imgLogo");
  imgLogo->setGeometry(5, 3, 51, 50);
  imgLogo->setPixmap(QPixmap(QStringLiteral(":/sonilist/logo.png")));
  imgLogo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblTitle = named(new QLabel(QStringLiteral("Sonilist"), pTop), "lblTitle");
  QFont bold = font();
  bold.setBold(true);
  lblTitle->setFont(bold);
  lblTitle->move(64, 24);
  lblTitle->adjustSize();

  bvlTop = named(new QFrame(m_form), "bvlTop");
  bvlTop->setGeometry(0, 57, kClientWidth, 2);
  bvlTop->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  bvlTop->setLineWidth(1);
  m_widthRules.push_back({pTop, pTop->geometry(), true});
  m_widthRules.push_back({bvlTop, bvlTop->geometry(), true});
}

void TfrmMain::buildDescription() {
  // Fixed size, word-wrapped. Label1 names the sources of ratings once they are known.
  const struct {
    QLabel* TfrmMain::*label;
    const char* name;
    QRect geometry;
    const char* text;
  } blocks[] = {
      {&TfrmMain::Label1, "Label1", {8, 64, 521, 57}, ""},
      {&TfrmMain::Label2,
       "Label2",
       {8, 120, 521, 57},
       "The Excel sheet is based on a template with an auto-filter. The first column of it is a "
       "column to make selections (just put in a \"x\"). Then you can press the button at the "
       "bottom of this window to copy all selected MP3's to a specified folder."},
      {&TfrmMain::Label3,
       "Label3",
       {7, 176, 522, 25},
       "Do with that Excel sheet what you like to do, it has a few application areas."},
  };
  for (const auto& b : blocks) {
    QLabel* label = named(new QLabel(QString::fromUtf8(b.text), m_form), b.name);
    label->setGeometry(b.geometry);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    this->*b.label = label;
    m_widthRules.push_back({label, b.geometry, true});
  }
  describeRatingSources();

  // The heading bars, each under its bold label.
  const struct {
    QWidget* TfrmMain::*bar;
    const char* barName;
    int y;
    QLabel* TfrmMain::*label;
    const char* labelName;
    const char* text;
  } headings[] = {
      {&TfrmMain::Shape1, "Shape1", 208, &TfrmMain::lblMp3Files, "lblMp3Files",
       "Where are your MP3 files located?"},
      {&TfrmMain::Shape2, "Shape2", 272, &TfrmMain::lblCollection, "lblCollection",
       "Where should the Excel file be created?"},
      {&TfrmMain::Shape3, "Shape3", 336, &TfrmMain::Label4, "Label4",
       "Start (This will take some time...)"},
      {&TfrmMain::Shape4, "Shape4", 440, &TfrmMain::Label5, "Label5",
       "Copy the marked files (put an \"x\" in column A and save the sheet)"},
  };
  QFont bold = font();
  bold.setBold(true);
  for (const auto& h : headings) {
    QWidget* bar = named(new HeadingBar(m_form), h.barName);
    bar->setGeometry(8, h.y, 521, 17);
    this->*h.bar = bar;
    m_widthRules.push_back({bar, bar->geometry(), true});
    QLabel* label = named(new QLabel(QString::fromUtf8(h.text), m_form), h.labelName);
    label->setFont(bold);
    label->move(11, h.y + 2);
    label->adjustSize();
    this->*h.label = label;
  }
}

void TfrmMain::buildPathRows() {
  // Each path: its label (Alt and the underlined letter take the focus to the box), the box,
  // and the picture button that opens its picker.
  const struct {
    QLabel* TfrmMain::*label;
    const char* labelName;
    const char* caption;
    int labelY;
    QLineEdit* TfrmMain::*box;
    const char* boxName;
    QString text;
    QRect boxGeometry;
    QPushButton* TfrmMain::*button;
    const char* buttonName;
    const char* picture;
    const char* hint;
    QRect buttonGeometry;
  } rows[] = {
      {&TfrmMain::lblPath,
       "lblPath",
       "&Root Path:",
       243,
       &TfrmMain::txtPath,
       "txtPath",
       startFolder(),
       {80, 240, 409, 21},
       &TfrmMain::btnFolder,
       "btnFolder",
       ":/sonilist/folder.png",
       "Choose Folder...",
       {496, 239, 28, 24}},
      {&TfrmMain::lblOutput,
       "lblOutput",
       "&Output:",
       307,
       &TfrmMain::txtOutput,
       "txtOutput",
       withSlash(QDir::homePath()) + QStringLiteral("Collection.xls"),
       {80, 304, 409, 21},
       &TfrmMain::btnSave,
       "btnSave",
       ":/sonilist/save.png",
       "Select Output File...",
       {496, 304, 29, 23}},
  };
  for (const auto& r : rows) {
    QLineEdit* box = named(new QLineEdit(r.text, m_form), r.boxName);
    box->setGeometry(r.boxGeometry);
    box->setFocusPolicy(Qt::StrongFocus);
    // A dropped file or folder is the window's (dropPath), not text to insert into the box.
    box->setAcceptDrops(false);
    m_widthRules.push_back({box, r.boxGeometry, true});
    QLabel* label = named(new QLabel(QString::fromUtf8(r.caption), m_form), r.labelName);
    label->setBuddy(box);  // before sizing: with a buddy the "&" is a mark, not a character
    label->move(8, r.labelY);
    label->adjustSize();
    QPushButton* button = named(new FocusButton(m_form), r.buttonName);
    button->setGeometry(r.buttonGeometry);
    button->setIcon(QIcon(QString::fromUtf8(r.picture)));
    button->setIconSize(QSize(16, 16));
    button->setAccessibleName(QString::fromUtf8(r.hint));
    button->setAccessibleDescription(QString::fromUtf8(r.hint));
    button->setFocusPolicy(Qt::StrongFocus);
    m_widthRules.push_back({button, r.buttonGeometry, false});
    this->*r.label = label;
    this->*r.box = box;
    this->*r.button = button;
  }
}

void TfrmMain::buildButtons() {
  const struct {
    QPushButton* TfrmMain::*button;
    const char* name;
    const char* text;
    const char* hint;
    int y;
  } buttons[] = {
      {&TfrmMain::btnFind, "btnFind", "&Find and create Excel file", "Start Process", 368},
      {&TfrmMain::btnCopy, "btnCopy", "&Copy marked files to a folder...", "Copy Marked Files",
       472},
  };
  for (const auto& b : buttons) {
    QPushButton* button = named(new FocusButton(QString::fromUtf8(b.text), m_form), b.name);
    button->setGeometry(8, b.y, 521, 25);
    button->setAccessibleDescription(QString::fromUtf8(b.hint));
    button->setFocusPolicy(Qt::StrongFocus);
    m_widthRules.push_back({button, button->geometry(), true});
    this->*b.button = button;
  }

  // The link to the program's documentation as installed, opened with the desktop's program
  // for it.
  lblWebsiteCaption =
      named(new QLabel(QStringLiteral("Documentation:"), m_form), "lblWebsiteCaption");
  lblWebsiteCaption->move(8, 400);
  lblWebsiteCaption->adjustSize();
  lblWebsite = named(new ClickLabel(m_form), "lblWebsite");
  QFont link = font();
  link.setUnderline(!m_documentation.isEmpty());
  lblWebsite->setFont(link);
  if (m_documentation.isEmpty()) {
    lblWebsite->setText(QStringLiteral("(not installed)"));
    lblWebsite->setEnabled(false);
  } else {
    lblWebsite->setText(QFontMetrics(link).elidedText(m_documentation, Qt::ElideMiddle, 521));
    lblWebsite->setToolTip(m_documentation);
    QPalette blue = lblWebsite->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lblWebsite->setPalette(blue);
    lblWebsite->setCursor(Qt::PointingHandCursor);
    lblWebsite->setFocusPolicy(Qt::StrongFocus);
    lblWebsite->setAccessibleName(QStringLiteral("Documentation"));
  }
  lblWebsite->move(8, 416);
  lblWebsite->adjustSize();
}

void TfrmMain::buildStatusLine() {
  sb = named(new StatusLabel(QStringLiteral("Ready."), this), "sb");
  sb->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  sb->setIndent(2);
  sb->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // At the line's right end once a run has left files it could not read completely.
  btnDetails = named(new FocusButton(QStringLiteral("&Details..."), this), "btnDetails");
  btnDetails->setFlat(true);
  btnDetails->setFocusPolicy(Qt::StrongFocus);
  btnDetails->setAccessibleDescription(QStringLiteral("Files not read completely"));
  btnDetails->hide();
}

void TfrmMain::describeDrops() {
  setAcceptDrops(true);
  txtPath->setToolTip(tr("Drop a folder on the window to make it the root folder."));
  txtOutput->setToolTip(tr("Drop a catalogue on the window to make it the output."));
  btnCopy->setToolTip(tr("Or drop a saved catalogue here to copy its marked files."));
}

void TfrmMain::orderFocus() {
  // Top to bottom, left to right, as the controls are seen.
  QWidget* const order[] = {txtPath, btnFolder,  txtOutput, btnSave,
                            btnFind, lblWebsite, btnCopy,   btnDetails};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  txtPath->setFocus();
}

void TfrmMain::connectHandlers() {
  connect(btnFolder, &QPushButton::clicked, this, &TfrmMain::btnFolderClick);
  connect(btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
  connect(btnFind, &QPushButton::clicked, this, &TfrmMain::btnFindClick);
  connect(lblWebsite, &ClickLabel::clicked, this, &TfrmMain::lblWebsiteClick);
  connect(btnCopy, &QPushButton::clicked, this, &TfrmMain::btnCopyClick);
  connect(btnDetails, &QPushButton::clicked, this, &TfrmMain::btnDetailsClick);
  connect(txtOutput, &QLineEdit::textChanged, this, [this] { updateFindCaption(); });
}

void TfrmMain::fitToWidth(int w) {
  const int extra = std::max(0, w - kClientWidth);
  for (const WidthRule& rule : m_widthRules) {
    QRect g = rule.atLayoutWidth;
    if (rule.grows) {
      g.setWidth(g.width() + extra);
    } else {
      g.translate(extra, 0);
    }
    rule.widget->setGeometry(g);
  }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void TfrmMain::placeChildren() {
  m_scroll->setGeometry(0, 0, width(), height() - kStatusHeight);
  sb->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
  const QSize details = btnDetails->sizeHint();
  btnDetails->setGeometry(width() - details.width() - 2, height() - kStatusHeight + 1,
                          details.width(), kStatusHeight - 2);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window manager's frame is known only once the window is on the screen, and a moment
  // later with some window managers.
  QTimer::singleShot(0, this, [this] { placeOnScreen(); });
  QTimer::singleShot(300, this, [this] { placeOnScreen(); });
}

void TfrmMain::describeRatingSources() {
  QStringList places;
  bool own = true;
  if (m_ratingSources) {
    const std::vector<medialib::RatingSource> all = m_ratingSources->sources();
    QStringList players;
    for (std::size_t i = 1; i < all.size(); ++i) {
      if (all[i].state == medialib::RatingSource::State::Read) players << fromUtf8(all[i].name);
    }
    if (players.size() == 1) places << QStringLiteral("the library of ") + players.front();
    if (players.size() > 1) places << QStringLiteral("the libraries of ") + listed(players);
    own = all.front().state == medialib::RatingSource::State::Read;
  } else {
    places << QStringLiteral(
        "the libraries of the music players found (Rhythmbox, Strawberry, "
        "Clementine, Elisa)");
  }
  places << QStringLiteral("the files' own tags");
  if (own) places << QStringLiteral("Sonilist's media library");
  Label1->setText(QStringLiteral("This utility creates an Excel sheet after recursive scanning a "
                                 "folder for MP3 files. It reads out some ID3v2 tag information "
                                 "and the ratings stored in ") +
                  listed(places) + QLatin1Char('.'));
}

bool TfrmMain::FormCreate() {
  if (!run::TemplateExists(m_templatePath)) {
    m_services.dialogs.errorBox(nullptr, fromUtf8(run::TemplateMissingText(m_templatePath)));
    return false;
  }
  try {
    m_ratingSources = m_services.connectMediaPlayer();
  } catch (const std::exception&) {
    m_services.dialogs.error(
        nullptr, QStringLiteral(
                     "There's a problem with your Media Player! The Application will close now!"));
  }
  sb->setText(QStringLiteral("Ready."));
  if (m_ratingSources) {
    showRatingSources();
    describeRatingSources();
  }
  setWindowTitle(QStringLiteral("Tolvan Sonilist [by Hadrel]"));
  lblTitle->setText(QStringLiteral("Sonilist v.") + QString::fromUtf8(files::GetProgramVersion()));
  lblTitle->adjustSize();
  return m_ratingSources != nullptr;
}

void TfrmMain::placeOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The window manager's frame once it is known; until then (and without a window manager) a
  // title bar and borders as the style draws them stand in.
  const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
  const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  QMargins frame(border, title + border, border, border);
  if (isVisible() && windowHandle() != nullptr && !windowHandle()->frameMargins().isNull())
    frame = windowHandle()->frameMargins();
  const QSize room(area.width() - frame.left() - frame.right(),
                   area.height() - frame.top() - frame.bottom());
  QSize least = QSize(kClientWidth, kClientHeight).boundedTo(room);
  // Scrolling up and down, the form keeps its width beside the scroll bar where there is room.
  if (least.height() < kClientHeight) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    least.setWidth(std::min(kClientWidth + bar, room.width()));
  }
  setMinimumSize(least);
  setMaximumHeight(least.height());
  const QSize size(std::clamp(width(), least.width(), std::max(least.width(), room.width())),
                   least.height());
  resize(size);
  // Centred on the free area, then pulled in where the frame would stick out.
  const QSize outer = size.grownBy(frame);
  QPoint at = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
  at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
  at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
  // Once shown, a window wholly on the screen stays where it is: the person may have moved it.
  if (isVisible() && area.contains(frameGeometry())) return;
  move(at);
}

void TfrmMain::btnFolderClick() {
  if (const auto folder = m_services.dialogs.chooseFolder(this, txtPath->text())) {
    txtPath->setText(*folder);
    remember();
  }
}

void TfrmMain::btnSaveClick() {
  if (const auto file = m_services.dialogs.chooseOutputFile(this, txtOutput->text())) {
    txtOutput->setText(*file);
    remember();
  }
}

void TfrmMain::lblWebsiteClick() {
  if (m_documentation.isEmpty()) return;
  m_services.dialogs.openUrl(QUrl::fromLocalFile(m_documentation).toString());
}

void TfrmMain::btnFindClick() {
  run::RunOutcome outcome = run::RunOutcome::Done;
  try {
    if (!m_ratingSources || !MyExcel)
      throw std::runtime_error("The media library is not connected.");
    struct Running {
      bool& flag;
      explicit Running(bool& f) : flag(f) { flag = true; }
      ~Running() { flag = false; }
    } running(m_running);
    m_closing = false;
    m_details.clear();
    showDetailsButton(false);
    remember();
    run::IndexingRun run(m_services.tagReader, *m_ratingSources, *MyExcel, *this, *this,
                         m_templatePath);
    outcome = run.execute(toLocal8Bit(txtPath->text()),
                          [this] { return toLocal8Bit(txtOutput->text()); });
    // The same lines as sonilist-cli prints under its closing line.
    for (const run::UnreadFile& file : run.unreadFiles())
      m_details.append({fromUtf8(file.path), fromUtf8(file.reason)});
    if (!m_details.isEmpty()) {
      m_detailsSummary = sb->text();
      showDetailsButton(true);
    }
    showRatingSources();  // a run reads again the players' libraries that changed
  } catch (const std::exception& e) {
    m_services.dialogs.errorBox(this, QString::fromUtf8(e.what()));
  }
  if (outcome == run::RunOutcome::TooManyFiles && offerLargerWorkbook()) btnFindClick();
}

bool TfrmMain::offerLargerWorkbook() {
  // An .xls output (or one without an extension, which is saved as .xls) becomes the .xlsx of the
  // same name; an .xlsx, .ods or .csv one is past helping by another workbook.
  const QString output = txtOutput->text();
  const QString suffix = QFileInfo(output).suffix();
  const bool xls = suffix.compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0;
  if (!xls && !suffix.isEmpty()) return false;
  const QString xlsx = (xls ? output.chopped(suffix.size()) : output + QLatin1Char('.')) +
                       QStringLiteral("xlsx");
  if (!m_services.dialogs.confirm(
          this, tr("Save the catalogue as an Excel workbook (.xlsx) instead, which holds up to "
                   "1,048,575 files?\n%1")
                    .arg(xlsx)))
    return false;
  txtOutput->setText(xlsx);
  remember();
  return true;
}

void TfrmMain::showDetailsButton(bool shown) {
  btnDetails->setVisible(shown);
  // The status line's text stops short of the button rather than running under it.
  sb->setContentsMargins(0, 0, shown ? btnDetails->width() + 4 : 0, 0);
}

void TfrmMain::btnDetailsClick() {
  m_services.dialogs.details(this, QStringLiteral("Files Not Read Completely"), m_detailsSummary,
                             m_details);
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
  std::optional<std::string> chooseFolder(std::size_t markedRows) override {
    // The catalogue has been read: the status line says what the picker is for.
    m_w.setDirect(std::to_string(markedRows) + (markedRows == 1 ? " row is" : " rows are") +
                  " marked: choose the folder to copy " +
                  (markedRows == 1 ? "its file" : "their files") + " to.");
    const auto folder = m_w.m_services.dialogs.chooseCopyFolder(&m_w, markedRows);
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
  QStringList lines{fromUtf8(m_ratingSources->summaryLine())};
  for (const std::string& warning : m_ratingSources->warningLines()) lines << fromUtf8(warning);
  sb->setToolTip(lines.join(QLatin1Char('\n')));
}

bool TfrmMain::pressed() { return m_escape.pressed() || m_closing; }

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (m_running) m_closing = true;
  remember();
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

bool TfrmMain::replaceUnreadableOutput(std::string_view, std::string_view reason) {
  // The question gets the normal cursor; the run's wait cursor comes back after it.
  const bool busy = m_busyCursor;
  setBusyCursor(false);
  const bool replace = m_services.dialogs.confirmReplace(
      this,
      fromUtf8(reason) + QStringLiteral("\n\nReplace it with the new catalogue? The marks it holds "
                                        "cannot be kept."));
  setBusyCursor(busy);
  return replace;
}

void TfrmMain::setBusyCursor(bool busy) {
  if (busy == m_busyCursor) return;
  m_busyCursor = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

}  // namespace app
