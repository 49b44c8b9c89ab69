// The window on the offscreen platform: start-up paths, layout, status line, and whole runs driven
// by its button, with the real tag reader, media library and spreadsheet application.

#include <locale.h>
#include <signal.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QTreeWidget>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/platform_texts.h"
#include "app/settings.h"
#include "app/status_line.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "medialib/rating_sources.h"
#include "run/indexing_run.h"
#include "sheet/spreadsheet.h"
#include "test_support/catalogue_fixtures.h"
#include "test_support/locales.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

using test_support::Mp3WithoutTag;
using test_support::Mp3WithTag;
using test_support::TempTree;

namespace {

class FakeDialogs : public app::Dialogs {
 public:
  void error(QWidget*, const QString& text) override { log << "error: " + text; }
  void warning(QWidget*, const QString& text) override { log << "warning: " + text; }
  void errorBox(QWidget*, const QString& text) override { log << "errorBox: " + text; }
  std::optional<QString> chooseFolder(QWidget*, const QString& start) override {
    log << "chooseFolder " + start;
    return folderAnswer;
  }
  std::optional<QString> chooseOutputFile(QWidget*, const QString& current) override {
    log << "chooseOutputFile " + current;
    return fileAnswer;
  }
  void openUrl(const QString& url) override { log << "openUrl " + url; }
  std::optional<QString> chooseCatalogue(QWidget*, const QString& start) override {
    log << "chooseCatalogue " + start;
    return catalogueAnswer;
  }
  // With what the status line says while the picker is open.
  std::optional<QString> chooseCopyFolder(QWidget* owner, std::size_t markedRows) override {
    const auto* sb = owner->findChild<QLabel*>(QStringLiteral("sb"));
    log << QStringLiteral("chooseCopyFolder %1 | ").arg(markedRows) + (sb ? sb->text() : QString());
    return copyFolderAnswer;
  }
  bool confirm(QWidget*, const QString& text) override {
    log << "confirm: " + text;
    return confirmAnswer;
  }
  // With the cursor shown while it is asked (-1: the normal one).
  bool confirmReplace(QWidget*, const QString& text) override {
    const QCursor* cursor = QApplication::overrideCursor();
    log << QStringLiteral("confirmReplace %1: ").arg(cursor ? int(cursor->shape()) : -1) + text;
    return confirmAnswer;
  }
  void details(QWidget*, const QString& title, const QString& summary,
               const DetailRows& rows) override {
    QStringList lines;
    for (const auto& [path, reason] : rows) lines << path + QStringLiteral(": ") + reason;
    log << "details " + title + ": " + summary + " | " + lines.join(QStringLiteral(" | "));
  }

  QStringList log;
  std::optional<QString> folderAnswer, fileAnswer, catalogueAnswer, copyFolderAnswer;
  bool confirmAnswer = true;
};

class RecordingPresenter : public sheet::Presenter {
 public:
  void present(const std::string& workbookPath) override { shown.push_back(workbookPath); }
  bool opened() const override { return opens; }
  std::vector<std::string> shown;
  bool opens = true;  // false: as on a machine where nothing can open the workbook
};

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "sqlite error";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

// What dump_workbook.py prints of a workbook, one fact a line, its blank cells included: a file
// without a rating still gets the rating column's font, on a blank cell.
QString dump(const QString& workbook) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(SHEET_TOOLS_DIR "/dump_workbook.py"), QStringLiteral("--blanks"),
                workbook});
  if (!python.waitForFinished(60000) || python.exitCode() != 0)
    return QStringLiteral("dump failed: ") + QString::fromUtf8(python.readAllStandardError());
  return QString::fromUtf8(python.readAllStandardOutput());
}

// The cells of one row of the first sheet as "COLUMN TYPE VALUE COLOUR bold|normal", in column
// order, rows and columns from 0 and colours RRGGBB as the dump gives them; a text without its
// JSON quotes, the creation date's value (column 8) as "*" (it depends on the clock).
QStringList rowCells(const QString& dumped, int row) {
  const QString at = QStringLiteral(" 0 %1 ").arg(row);
  QMap<int, QString> cells;
  for (const QString& line : dumped.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // "cell S R C TYPE VALUE", then "font S R C RRGGBB BOLD" of the same cell. A cell missing
    // either line shows as a cell without its column or without its font.
    const bool cell = line.startsWith(QLatin1String("cell") + at);
    if (!cell && !line.startsWith(QLatin1String("font") + at)) continue;
    const QString column = line.section(QLatin1Char(' '), 3, 3);
    QString& text = cells[column.toInt()];
    if (cell) {
      const QString type = line.section(QLatin1Char(' '), 4, 4);
      QString value = line.section(QLatin1Char(' '), 5);
      if (column == QLatin1String("8"))
        value = QStringLiteral("*");
      else if (type == QLatin1String("text"))
        value = QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().at(0).toString();
      text.prepend(column + QLatin1Char(' ') + type + QLatin1Char(' ') + value);
    } else {
      const bool bold = line.section(QLatin1Char(' '), 5, 5) == QLatin1String("1");
      text += QLatin1Char(' ') + line.section(QLatin1Char(' '), 4, 4) +
              (bold ? QLatin1String(" bold") : QLatin1String(" normal"));
    }
  }
  return cells.values();
}

QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_temp;

  // A program folder with the template, a media library, and a window over them.
  struct Setup {
    explicit Setup(bool withTemplate = true) {
      if (withTemplate)
        QFile::copy(QStringLiteral(SONILIST_TEMPLATE),
                    program.filePath(QStringLiteral("Template.xlt")));
      libraryPath = program.filePath(QStringLiteral("library.sqlite")).toStdString();
    }
    std::unique_ptr<app::TfrmMain> window() {
      return std::make_unique<app::TfrmMain>(app::WindowServices{
          tag, dialogs,
          [this]() -> std::unique_ptr<medialib::RatingSources> {
            ++connects;
            if (libraryBroken) throw medialib::ELibraryError("not a media library");
            return medialib::ConnectRatingSources(libraryPath, withPlayers, true);
          },
          [this] { return sheet::MakeEmbeddedSpreadsheet(presenter); }, program.path(),
          documentation, settings});
    }
    void rate(const std::string& path, const char* user, const char* effective, const char* genre) {
      medialib::ConnectMediaPlayer(libraryPath);  // creates the schema
      sqlite3* raw = nullptr;
      sqlite3_open(libraryPath.c_str(), &raw);
      std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
      char* sql = sqlite3_mprintf(
          "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating, \"WM/Genre\") VALUES (%Q, "
          "%Q, %Q, %Q)",
          path.c_str(), user, effective, genre);
      std::string text = sql;
      sqlite3_free(sql);
      exec(db.get(), text);
    }
    // Starts sonilist-cli on this setup's media library, or on `library` when one is named.
    void startCli(QProcess& cli, const QStringList& args, const QString& library = QString()) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("SONILIST_MEDIA_LIBRARY"),
                 library.isEmpty() ? QString::fromStdString(libraryPath) : library);
      // A home of its own, so that no player library of the machine's user joins the run.
      const QString home = program.filePath(QStringLiteral("home"));
      env.insert(QStringLiteral("HOME"), home);
      env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
      env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
      cli.setProcessEnvironment(env);
      cli.start(QStringLiteral(SONILIST_CLI), args);
    }

    QTemporaryDir program;
    std::string libraryPath;
    id3v2::Tid3v2tag tag;
    FakeDialogs dialogs;
    RecordingPresenter presenter;
    int connects = 0;
    bool libraryBroken = false;
    bool withPlayers = false;  // the players' libraries of the home folder in the environment
    QStringList documentation;  // empty: the program's own places
    app::Settings* settings = nullptr;
  };

  template <typename T>
  static T* child(QWidget& w, const char* name) {
    T* found = w.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no control %s", name);
    return found;
  }

  // The sample tree: tagged and user rated, untagged and effective rated, tagged and unrated.
  struct Music {
    Music() {
      a = tree.file("a.mp3", Mp3WithTag({{"TIT2", "Blue in Green"},
                                          {"TPE1", "Miles Davis"},
                                          {"TALB", "Kind of Blue"},
                                          {"TYER", "1959"},
                                          {"TCON", "(8)"},
                                          {"TRCK", "3/5"}}));
      b = tree.file("sub/b.mp3", Mp3WithoutTag());
      c = tree.file("sub/deeper/c.mp3",
                     Mp3WithTag({{"TIT2", " "}, {"TPE1", "Caf\xE9"}, {"TCON", "Rock"}}));
    }
    TempTree tree;
    std::string a, b, c;
  };

 private slots:
  // Everything the tests and the spreadsheet application put in the temporary folder (copies of
  // unsaved workbooks among it) goes into one folder that is removed at the end.
  void initTestCase() {
    QVERIFY(m_temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    // The platform's texts in English, whatever the machine's locale; the German ones are asked
    // for where they are tested.
    qputenv("LC_ALL", "C.UTF-8");
    // No music folder of the machine's user: the root starts at the home folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_temp.filePath(QStringLiteral("config"))));
  }

  void startupTemplateMissing() {
    Setup s(false);
    QDir(s.program.path()).mkdir(QStringLiteral("Template.xlt"));  // a folder does not count
    auto w = s.window();
    QVERIFY(!w->FormCreate());
    QCOMPARE(s.dialogs.log,
             QStringList{QStringLiteral("errorBox: Excel template cannot be found!\n") +
                         s.program.filePath(QStringLiteral("Template.xlt")) +
                         QStringLiteral(": Is a directory")});
    QCOMPARE(s.connects, 0);
    QVERIFY(!QFile::exists(QString::fromStdString(s.libraryPath)));
  }

  void startupLibraryUnusable() {
    Setup s;
    s.libraryBroken = true;
    auto w = s.window();
    QVERIFY(!w->FormCreate());
    QCOMPARE(
        s.dialogs.log,
        QStringList{QStringLiteral(
            "error: There's a problem with your Media Player! The Application will close now!")});
    QCOMPARE(s.connects, 1);
  }

  void startupReady() {
    Setup s;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    QVERIFY(s.dialogs.log.isEmpty());
    QCOMPARE(w->windowTitle(), QStringLiteral("Tolvan Sonilist [by Hadrel]"));
    QCOMPARE(child<QLabel>(*w, "lblTitle")->text(), QStringLiteral("Sonilist v.1.3.0 Build 8"));
    QCOMPARE(child<QLabel>(*w, "sb")->text(), QStringLiteral("Ready."));
    const QString home = QDir::homePath() + QLatin1Char('/');
    QCOMPARE(child<QLineEdit>(*w, "txtPath")->text(), home);
    QCOMPARE(child<QLineEdit>(*w, "txtOutput")->text(), home + QStringLiteral("Collection.xls"));
    QCOMPARE(child<QPushButton>(*w, "btnFind")->text(),
             QStringLiteral("&Find and create Excel file"));
    // Where ratings come from here (no player in this home), and where the copy button is.
    QCOMPARE(child<QLabel>(*w, "Label1")->text(),
             QStringLiteral("This utility creates an Excel sheet after recursive scanning a folder "
                            "for MP3 files. It reads out some ID3v2 tag information and the "
                            "ratings stored in the files' own tags and Sonilist's media library."));
    QVERIFY(child<QLabel>(*w, "Label2")->text().contains(
        QStringLiteral("press the button at the bottom of this window")));
    QVERIFY(!child<QLabel>(*w, "Label2")->text().contains(QStringLiteral("macro")));
  }

  // The root starts at the music folder the person's user-dirs.dirs names, when it exists.
  void startsInTheMusicFolder() {
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    QTemporaryDir music;
    QVERIFY(QDir().mkpath(config));
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    for (const QString& folder : {music.path(), music.filePath(QStringLiteral("gone"))}) {
      QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
      dirs.write("XDG_MUSIC_DIR=\"" + QFile::encodeName(folder) + "\"\n");
      dirs.close();
      Setup s;
      auto w = s.window();
      const QString expected =
          QFileInfo(folder).isDir() ? folder + QLatin1Char('/') : QDir::homePath() + QLatin1Char('/');
      QCOMPARE(child<QLineEdit>(*w, "txtPath")->text(), expected);
      QCOMPARE(child<QLineEdit>(*w, "txtOutput")->text(),
               QDir::homePath() + QStringLiteral("/Collection.xls"));
    }
    dirs.remove();
  }

  // A home where Sonilist's own library cannot be made: the window starts without it, says so in
  // the status line's hint, and runs on the other sources.
  void startupWithoutOwnLibrary() {
    Setup s;
    Music m;
    QFile blocker(s.program.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    s.libraryPath = s.program.filePath(QStringLiteral("blocked/sonilist/medialibrary.sqlite"))
                        .toStdString();
    auto w = s.window();
    QVERIFY(w->FormCreate());
    QVERIFY(s.dialogs.log.isEmpty());
    auto* sb = child<QLabel>(*w, "sb");
    QCOMPARE(sb->text(), QStringLiteral("Ready."));
    QCOMPARE(sb->toolTip(), QStringLiteral("Ratings: the files' own tags only\n"
                                           "Sonilist library left out: Media library ") +
                                QString::fromStdString(s.libraryPath) +
                                QStringLiteral(": its folder cannot be created (Not a directory)"));
    QVERIFY(child<QLabel>(*w, "Label1")->text().endsWith(
        QStringLiteral("the ratings stored in the files' own tags.")));
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.root()));
    child<QLineEdit>(*w, "txtOutput")->setText(s.program.filePath(QStringLiteral("own.xls")));
    w->btnFindClick();
    QCOMPARE(sb->text(),
             QStringLiteral("Done. Saved as ") + s.program.filePath(QStringLiteral("own.xls")));
  }

  void layout() {
    Setup s;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->size(), QSize(536, 521));
    // Never smaller than the layout; wider for long paths, never taller.
    QCOMPARE(w->minimumSize(), QSize(536, 521));
    QCOMPARE(w->maximumHeight(), 521);
    QVERIFY(w->maximumWidth() > 536);
    QVERIFY(!child<QScrollArea>(*w, "scroll")->verticalScrollBar()->isVisible());
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);

    const struct {
      const char* name;
      QRect geometry;
    } fixed[] = {
        {"pTop", {0, 0, 536, 57}},         {"imgLogo", {5, 3, 51, 50}},
        {"bvlTop", {0, 57, 536, 2}},       {"Label1", {8, 64, 521, 57}},
        {"Label2", {8, 120, 521, 57}},     {"Label3", {7, 176, 522, 25}},
        {"Shape1", {8, 208, 521, 17}},     {"txtPath", {80, 240, 409, 21}},
        {"btnFolder", {496, 239, 28, 24}}, {"Shape2", {8, 272, 521, 17}},
        {"txtOutput", {80, 304, 409, 21}}, {"btnSave", {496, 304, 29, 23}},
        {"Shape3", {8, 336, 521, 17}},     {"btnFind", {8, 368, 521, 25}},
        {"Shape4", {8, 440, 521, 17}},     {"btnCopy", {8, 472, 521, 25}},
        {"sb", {0, 504, 536, 17}},
    };
    for (const auto& c : fixed) QCOMPARE(child<QWidget>(*w, c.name)->geometry(), c.geometry);
    const struct {
      const char* name;
      QPoint position;
      const char* text;
      bool bold;
    } labels[] = {
        {"lblTitle", {64, 24}, nullptr, true},
        {"lblMp3Files", {11, 210}, "Where are your MP3 files located?", true},
        {"lblPath", {8, 243}, "&Root Path:", false},
        {"lblCollection", {11, 274}, "Where should the Excel file be created?", true},
        {"lblOutput", {8, 307}, "&Output:", false},
        {"Label4", {11, 338}, "Start (This will take some time...)", true},
        {"lblWebsiteCaption", {8, 400}, "Documentation:", false},
        {"lblWebsite", {8, 416}, nullptr, false},
        {"Label5",
         {11, 442},
         "Copy the marked files (put an \"x\" in column A and save the sheet)",
         true},
    };
    for (const auto& c : labels) {
      auto* l = child<QLabel>(*w, c.name);
      QCOMPARE(l->pos(), c.position);
      if (c.text) QCOMPARE(l->text(), QString::fromLatin1(c.text));
      QCOMPARE(l->font().bold(), c.bold);
      // Auto-sized: the label is as large as its text.
      QCOMPARE(l->size(), l->sizeHint());
    }
    QVERIFY(child<QLabel>(*w, "Label1")
                ->text()
                .startsWith(QStringLiteral("This utility creates an Excel sheet")));
    QVERIFY(child<QLabel>(*w, "Label1")->wordWrap());

    // The window font: Verdana or the installed face standing in for it, 11 pixels (8 pt at 96
    // dpi).
    QCOMPARE(w->font().pixelSize(), 11);
    const QString family = QFontInfo(w->font()).family();
    QVERIFY2(family == QLatin1String("Verdana") || family == QLatin1String("DejaVu Sans"),
             qPrintable(family));
    QCOMPARE(child<QLabel>(*w, "sb")->font().pixelSize(), 11);
    auto* website = child<QLabel>(*w, "lblWebsite");
    QVERIFY(website->font().underline());
    QCOMPARE(website->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(website->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(child<QWidget>(*w, "pTop")->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(child<QWidget>(*w, "Shape1")->grab().toImage().pixelColor(5, 8),
             QColor(225, 225, 225));
    QCOMPARE(child<QWidget>(*w, "Shape2")->grab().toImage().pixelColor(0, 8), QColor(Qt::black));
    QVERIFY(!child<QLabel>(*w, "imgLogo")->pixmap().isNull());

    QCOMPARE(child<QPushButton>(*w, "btnCopy")->text(),
             QStringLiteral("&Copy marked files to a folder..."));
    QVERIFY(child<QWidget>(*w, "Label5")->geometry().right() < 8 + 521);


    // Made wider, the boxes, bars and long buttons grow and the picture buttons stay at the
    // right edge.
    w->resize(836, 521);
    QCOMPARE(child<QWidget>(*w, "txtPath")->geometry(), QRect(80, 240, 709, 21));
    QCOMPARE(child<QWidget>(*w, "btnSave")->geometry(), QRect(796, 304, 29, 23));
    QCOMPARE(child<QWidget>(*w, "Shape3")->geometry(), QRect(8, 336, 821, 17));
    QCOMPARE(child<QWidget>(*w, "sb")->geometry(), QRect(0, 504, 836, 17));
    QCOMPARE(child<QWidget>(*w, "lblOutput")->pos(), QPoint(8, 307));
  }

  // Tab goes through the controls in the order they are seen, Alt and a label's letter reach its
  // box, the documentation link works from the keyboard, and the focus shows.
  void keyboard() {
    Setup s;
    QTemporaryFile readme;
    QVERIFY(readme.open());
    s.documentation = {s.program.filePath(QStringLiteral("missing.md")), readme.fileName()};
    auto w = s.window();
    QVERIFY(w->FormCreate());
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtPath"));
    for (const char* next : {"btnFolder", "txtOutput", "btnSave", "btnFind", "lblWebsite",
                             "btnCopy", "txtPath"}) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("btnCopy"));

    QTest::keyClick(w.get(), Qt::Key_O, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtOutput"));
    QTest::keyClick(w.get(), Qt::Key_R, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtPath"));

    auto* link = child<QLabel>(*w, "lblWebsite");
    QCOMPARE(link->text(), QFileInfo(readme.fileName()).absoluteFilePath());
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Space);
    QCOMPARE(s.dialogs.log,
             QStringList{QStringLiteral("openUrl ") +
                         QUrl::fromLocalFile(QFileInfo(readme.fileName()).absoluteFilePath())
                             .toString()});

    // The focus frame: the picture button with the focus shows a frame of the highlight colour
    // all round, which it does not without.
    auto* button = child<QWidget>(*w, "btnFolder");
    const QColor highlight = button->palette().color(QPalette::Highlight);
    const auto framed = [&] {
      const QImage image = button->grab().toImage();
      int pixels = 0;
      for (int x = 0; x < image.width(); ++x) {
        pixels += image.pixelColor(x, 1) == highlight;
        pixels += image.pixelColor(x, image.height() - 2) == highlight;
      }
      return pixels;
    };
    link->setFocus();
    QVERIFY(framed() < button->width() / 2);
    button->setFocus();
    QVERIFY2(framed() >= 2 * button->width() - 4, qPrintable(QString::number(framed())));

    // Without any documentation the link is no link.
    Setup none;
    none.documentation = {none.program.filePath(QStringLiteral("missing.md"))};
    auto bare = none.window();
    QCOMPARE(child<QLabel>(*bare, "lblWebsite")->text(), QStringLiteral("(not installed)"));
    QCOMPARE(child<QLabel>(*bare, "lblWebsite")->focusPolicy(), Qt::NoFocus);
  }

  void statusCutting() {
    Setup s;
    auto w = s.window();
    const QFontMetrics metrics(w->font());
    const QString path = QStringLiteral("/home/ann/Music/Some Artist/Some Album");
    const int width = metrics.horizontalAdvance(path);
    QCOMPARE(app::FitStatusText(QStringLiteral("Ready."), metrics, 506), QStringLiteral("Ready."));
    QCOMPARE(app::FitStatusText(path, metrics, width), path);  // exactly at the limit
    const QString cut = app::FitStatusText(path, metrics, width - 1);
    QVERIFY(cut.endsWith(QStringLiteral("...")));
    QVERIFY(path.startsWith(cut.chopped(3)));
    QVERIFY(cut.size() - 3 < path.size());
    QVERIFY(metrics.horizontalAdvance(cut.chopped(3)) <= width - 1);
    QCOMPARE(app::FitStatusText(QString(), metrics, 506), QString());

    // Through the status line itself: the limit is its width minus 30.
    auto* sb = child<QLabel>(*w, "sb");
    const QString longText = QStringLiteral("/music/") + QString(200, QLatin1Char('x'));
    w->showStatus(longText.toStdString());
    const QString shown = sb->text();
    QVERIFY(shown.endsWith(QStringLiteral("...")));
    const QString kept = shown.chopped(3);
    QVERIFY(metrics.horizontalAdvance(kept) <= 536 - 30);
    QVERIFY(metrics.horizontalAdvance(longText.left(kept.size() + 1)) > 536 - 30);
    w->showStatus("Ready.");
    QCOMPARE(sb->text(), QStringLiteral("Ready."));
    w->showStatus("");
    QCOMPARE(sb->text(), QString());
  }

  // The details list: a file and its reason a row, in two columns; Copy puts every row on the
  // clipboard as "file: reason" lines.
  void detailsInTwoColumns() {
    app::QtDialogs dialogs;
    QStringList seen;
    QTimer::singleShot(0, [&seen] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr) return;
      auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("detailsList"));
      if (list != nullptr && list->columnCount() == 2) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
          seen << list->topLevelItem(i)->text(0) + QStringLiteral(" | ") +
                      list->topLevelItem(i)->text(1);
      }
      for (auto* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("&Copy")) button->click();
      }
      static_cast<QDialog*>(dialog)->reject();
    });
    dialogs.details(nullptr, QStringLiteral("Files Not Read Completely"), QStringLiteral("Done."),
                    {{QStringLiteral("/m/a: b.mp3"), QStringLiteral("Permission denied")},
                     {QStringLiteral("/m/c.mp3"), QStringLiteral("tag cut short")}});
    QCOMPARE(seen, (QStringList{QStringLiteral("/m/a: b.mp3 | Permission denied"),
                                QStringLiteral("/m/c.mp3 | tag cut short")}));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("/m/a: b.mp3: Permission denied\n/m/c.mp3: tag cut short\n"));
  }

  // A closing text wider than the line is shown cut in its middle, its start and the file's
  // extension in view; the label keeps it whole for its hint.
  void closingTextsKeepTheirEnd() {
    Setup s;
    auto w = s.window();
    auto* sb = child<app::StatusLabel>(*w, "sb");
    const QString text = QStringLiteral("Done. Saved as /home/ann/") + QString(150, QLatin1Char('m')) +
                         QStringLiteral("/big.xlsx");
    w->setDirect(text.toStdString());
    QCOMPARE(sb->text(), text);
    QVERIFY(sb->cut());
    QImage shown(sb->size(), QImage::Format_ARGB32);
    sb->render(&shown);  // paints without a crash at this width
    w->setDirect("Done. Saved as /home/ann/big.xlsx");
    QVERIFY(!sb->cut());
    const QString elided = sb->fontMetrics().elidedText(text, Qt::ElideMiddle, 400);
    QVERIFY(elided.startsWith(QStringLiteral("Done. Saved as")));
    QVERIFY(elided.endsWith(QStringLiteral("/big.xlsx")));
  }

  // Long texts of every kind of character are cut exactly where dropping one character at a time
  // from the end stops.
  void longStatusTextsAreCutWhereTheyWereBefore() {
    Setup s;
    auto w = s.window();
    const QFontMetrics metrics(w->font());
    const auto cutOneByOne = [&metrics](QString working, int widthLimit) {
      bool shortened = false;
      while (!working.isEmpty() && metrics.horizontalAdvance(working) > widthLimit) {
        working.chop(working.size() >= 2 && working.back().isLowSurrogate() &&
                             working.at(working.size() - 2).isHighSurrogate()
                         ? 2
                         : 1);
        shortened = true;
      }
      return shortened ? working + QStringLiteral("...") : working;
    };
    const QString texts[] = {
        QStringLiteral("/home/ann/Music/") + QString(1500, QLatin1Char('x')),
        QStringLiteral("/m/AVATAR Wave fi ffi ").repeated(60),
        QString::fromUtf8("/Musik/Beyonc\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC "
                          "e\xCC\x81 \xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6/")
            .repeated(40),
    };
    for (const QString& text : texts) {
      for (const int limit : {0, 7, 120, 506, 5000}) {
        QCOMPARE(app::FitStatusText(text, metrics, limit), cutOneByOne(text, limit));
      }
    }
  }

  void pickersAndWebsite() {
    Setup s;
    const QString readme = QStringLiteral(SONILIST_SOURCE_README);
    auto w = s.window();
    QVERIFY(w->FormCreate());
    auto* txtPath = child<QLineEdit>(*w, "txtPath");
    auto* txtOutput = child<QLineEdit>(*w, "txtOutput");
    const QString path = txtPath->text(), output = txtOutput->text();
    child<QPushButton>(*w, "btnFolder")->click();
    child<QPushButton>(*w, "btnSave")->click();
    QCOMPARE(txtPath->text(), path);  // cancelled: unchanged
    QCOMPARE(txtOutput->text(), output);
    s.dialogs.folderAnswer = QStringLiteral("/");
    s.dialogs.fileAnswer = QStringLiteral("/tmp/list.xls");
    child<QPushButton>(*w, "btnFolder")->click();
    child<QPushButton>(*w, "btnSave")->click();
    QCOMPARE(txtPath->text(), QStringLiteral("/"));
    QCOMPARE(txtOutput->text(), QStringLiteral("/tmp/list.xls"));
    QTest::mouseClick(child<QLabel>(*w, "lblWebsite"), Qt::LeftButton);
    QCOMPARE(s.dialogs.log,
             (QStringList{QStringLiteral("chooseFolder ") + path, QStringLiteral("chooseOutputFile ") + output,
                          QStringLiteral("chooseFolder ") + path, QStringLiteral("chooseOutputFile ") + output,
                          QStringLiteral("openUrl ") + QUrl::fromLocalFile(readme).toString()}));
  }

  void runWritesCatalogueAndCliAgrees() {
    Setup s;
    Music m;
    s.rate(m.a, "75", "75", "Jazz");
    s.rate(m.b, "0", "25", "");
    auto w = s.window();
    QVERIFY(w->FormCreate());
    w->show();
    const QString out = s.program.filePath(QStringLiteral("window.xls"));
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.base()));
    child<QLineEdit>(*w, "txtOutput")->setText(out);
    auto* btnFind = child<QPushButton>(*w, "btnFind");

    QStringList during;
    connect(w.get(), &app::TfrmMain::statusShown, this, [&](const QString& text) {
      const QCursor* cursor = QApplication::overrideCursor();
      during << QStringLiteral("%1 | %2 %3 %4 %5 %6")
                    .arg(text, btnFind->text())
                    .arg(btnFind->isEnabled())
                    .arg(child<QWidget>(*w, "btnFolder")->isEnabled())
                    .arg(child<QWidget>(*w, "btnSave")->isEnabled())
                    .arg(cursor ? int(cursor->shape()) : -1);
    });
    QTest::mouseClick(btnFind, Qt::LeftButton);

    const QString root = QString::fromStdString(m.tree.root());
    const QString busy = QStringLiteral(" | Press ESC to Abort 0 0 0 %1").arg(int(Qt::WaitCursor));
    QCOMPARE(
        during,
        (QStringList{
            root + busy, root + QStringLiteral("sub/") + busy,
            root + QStringLiteral("sub/deeper/") + busy,
            QStringLiteral("Reading ID3 Tags and ratings from WMP and fill to Excel...") + busy,
            QStringLiteral("Reading ID3 Tags / Ratings...0/3") + busy,
            QStringLiteral("Reading ID3 Tags / Ratings...1/3") + busy,
            QStringLiteral("Reading ID3 Tags / Ratings...2/3") + busy}));
    QCOMPARE(child<QLabel>(*w, "sb")->text(), QStringLiteral("Done. Saved as ") + out);
    QCOMPARE(btnFind->text(), QStringLiteral("&Find"));
    QVERIFY(btnFind->isEnabled() && child<QWidget>(*w, "btnFolder")->isEnabled() &&
            child<QWidget>(*w, "btnSave")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(s.dialogs.log.isEmpty());
    QCOMPARE(s.presenter.shown, std::vector<std::string>{out.toStdString()});

    const QString dumped = dump(out);
    // Where nothing can open the workbook, the status line says so and where it is.
    s.presenter.opens = false;
    QTest::mouseClick(btnFind, Qt::LeftButton);
    QCOMPARE(child<QLabel>(*w, "sb")->text(),
             QStringLiteral("Done. Saved as ") + out +
                 QStringLiteral("; no program to open it was found"));
    s.presenter.opens = true;
    QVERIFY2(dumped.startsWith(QStringLiteral("sheets Catalogue\n")), qPrintable(dumped.left(200)));
    const QString green = QStringLiteral("008000"), silver = QStringLiteral("C0C0C0");
    QCOMPARE(rowCells(dumped, 1),
             (QStringList{"1 text Blue in Green auto normal", "2 text Miles Davis auto normal",
                          "3 text **** " + green + " bold", "4 text Kind of Blue auto normal",
                          "5 number 1959.0 auto normal", "6 text Jazz auto normal",
                          "7 text 3/5 auto normal", "8 date * auto normal",
                          "9 text " + QString::fromStdString(m.a) + " auto normal"}));
    QCOMPARE(rowCells(dumped, 2),
             (QStringList{"1 text b.mp3 auto normal", "3 text ** " + silver + " bold",
                          "8 date * auto normal",
                          "9 text " + QString::fromStdString(m.b) + " auto normal"}));
    const QStringList row3 = rowCells(dumped, 3);
    QVERIFY2(row3.size() == 9, qPrintable(row3.join(QLatin1Char('|'))));
    QCOMPARE(row3[0], QStringLiteral("1 text c.mp3 auto normal"));
    QCOMPARE(row3[1], QStringLiteral("2 text Café auto normal"));
    QVERIFY2(row3[2].startsWith(QStringLiteral("3 blank ")) &&
                 row3[2].endsWith(QStringLiteral(" bold")),
             qPrintable(row3[2]));
    QCOMPARE(row3[5], QStringLiteral("6 text Rock auto normal"));
    QVERIFY(rowCells(dumped, 4).isEmpty());

    // The same run from the terminal: the same dump, byte for byte (cells, fonts, widths, panes).
    const QString cliOut = s.program.filePath(QStringLiteral("cli.xls"));
    QProcess cli;
    // The window writes the classic columns until it offers the choice the terminal has.
    s.startCli(cli, {QStringLiteral("--columns"), QStringLiteral("classic"),
                     QString::fromStdString(m.tree.base()), cliOut});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(dump(cliOut), dumped);
  }

  // A file at the output path that is no catalogue: the window asks before the walk, with the
  // normal cursor; "No" leaves it as it is and saves nothing, "Yes" replaces it.
  void runAsksBeforeReplacingAFileThatIsNoCatalogue() {
    Setup s;
    Music m;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    w->show();
    const QString out = s.program.filePath(QStringLiteral("letter.xls"));
    QFile f(out);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Dear Ann, this is no workbook.");
    f.close();
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.base()));
    child<QLineEdit>(*w, "txtOutput")->setText(out);
    auto* btnFind = child<QPushButton>(*w, "btnFind");
    s.dialogs.confirmAnswer = false;
    QTest::mouseClick(btnFind, Qt::LeftButton);
    const QString question =
        QStringLiteral("The catalogue %1 is not a workbook Sonilist can read (.xls, .xlsx, .ods "
                       "or .csv).\n\nReplace it with the new catalogue? The marks it holds "
                       "cannot be kept.")
            .arg(out);
    QCOMPARE(s.dialogs.log, QStringList{QStringLiteral("confirmReplace -1: ") + question});
    QCOMPARE(child<QLabel>(*w, "sb")->text(), QStringLiteral("Nothing saved: %1 was kept").arg(out));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("Dear Ann, this is no workbook."));
    f.close();
    QVERIFY(s.presenter.shown.empty());
    QVERIFY(btnFind->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);

    s.dialogs.confirmAnswer = true;
    s.dialogs.log.clear();
    QTest::mouseClick(btnFind, Qt::LeftButton);
    QCOMPARE(s.dialogs.log, QStringList{QStringLiteral("confirmReplace -1: ") + question});
    QCOMPARE(child<QLabel>(*w, "sb")->text(), QStringLiteral("Done. Saved as ") + out);
    QVERIFY(dump(out).startsWith(QStringLiteral("sheets Catalogue\n")));
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // A Rhythmbox library in the home folder rates one file. The window and the terminal both name
  // the sources and take the player's rating and genre; a rating of Sonilist's library that is not
  // a number costs its file the rating, as without the players.
  void ratingsFromPlayersInWindowAndCli() {
    Setup s;
    Music m;
    s.rate(m.a, "lots", "0", "");
    const QString home = s.program.filePath(QStringLiteral("home"));
    const QString rhythmdb = home + QStringLiteral("/.local/share/rhythmbox/rhythmdb.xml");
    QVERIFY(QDir().mkpath(QFileInfo(rhythmdb).path()));
    QFile db(rhythmdb);
    QVERIFY(db.open(QIODevice::WriteOnly));
    db.write(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n"
        "  <entry type=\"song\">\n    <title>c</title>\n    <genre>Jazz</genre>\n"
        "    <location>file://" +
        QUrl::toPercentEncoding(QString::fromStdString(m.c), "/") +
        "</location>\n    <rating>4</rating>\n  </entry>\n</rhythmdb>\n");
    db.close();
    const QString summary = QStringLiteral("Ratings: Rhythmbox (1 rated), Sonilist library (0)");
    const QString green = QStringLiteral("008000");
    const QString rowC = QStringLiteral("3 text **** ") + green + QStringLiteral(" bold");

    {
      const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
      qputenv("HOME", QFile::encodeName(home));
      qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
      s.withPlayers = true;
      auto w = s.window();
      const bool created = w->FormCreate();
      qputenv("HOME", oldHome);
      qputenv("XDG_DATA_HOME", oldData);
      QVERIFY(created);
      auto* sb = child<QLabel>(*w, "sb");
      QCOMPARE(sb->text(), QStringLiteral("Ready."));
      QCOMPARE(sb->toolTip(), summary);
      QVERIFY(child<QLabel>(*w, "Label1")->text().endsWith(QStringLiteral(
          "the ratings stored in the library of Rhythmbox, the files' own tags and Sonilist's "
          "media library.")));
      w->show();
      const QString out = s.program.filePath(QStringLiteral("players.xls"));
      child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.base()));
      child<QLineEdit>(*w, "txtOutput")->setText(out);
      w->btnFindClick();
      QCOMPARE(sb->text(), QStringLiteral("Done. 1 file could not be read completely. Saved as ") + out);
      QCOMPARE(sb->toolTip(), summary);
      const QStringList cells = rowCells(dump(out), 3);
      QVERIFY2(cells.contains(rowC) && cells.contains(QStringLiteral("6 text Jazz auto normal")),
               qPrintable(cells.join(QLatin1Char('|'))));
    }

    const QString out = s.program.filePath(QStringLiteral("players-cli.xls"));
    QProcess cli;
    s.startCli(cli, {QString::fromStdString(m.tree.base()), out});
    QVERIFY(cli.waitForFinished(60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 0 && err.endsWith(QLatin1Char('\n') + summary + QLatin1Char('\n')) &&
                 err.contains(QStringLiteral("Done. 1 file could not be read completely. Saved as ") + out + QStringLiteral("\n  ") +
                              QString::fromStdString(m.a) +
                              QStringLiteral(": 'lots' is not a valid integer value\n")),
             qPrintable(err));
    QVERIFY(rowCells(dump(out), 3).contains(rowC));

    QProcess without;
    s.startCli(without,
               {QStringLiteral("--no-players"), QString::fromStdString(m.tree.base()), out});
    QVERIFY(without.waitForFinished(60000));
    QVERIFY(QString::fromUtf8(without.readAllStandardError())
                .endsWith(QStringLiteral("\nRatings: Sonilist library (0)\n")));
    QVERIFY(!rowCells(dump(out), 3).contains(rowC));

    QProcess sources;
    s.startCli(sources, {QStringLiteral("--sources")});
    QVERIFY(sources.waitForFinished(60000));
    QCOMPARE(sources.exitCode(), 0);
    const QString listed = QString::fromUtf8(sources.readAllStandardOutput());
    QVERIFY2(listed.contains(QStringLiteral("  Rhythmbox: 1 rated of 1 songs\n    ") + rhythmdb +
                             QLatin1Char('\n')) &&
                 listed.contains(QStringLiteral("  Strawberry: not found\n")),
             qPrintable(listed));
  }

  void escapeDuringWalkAndLoop() {
    Setup s;
    Music m;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    w->show();
    const QString out = s.program.filePath(QStringLiteral("esc.xls"));
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.root()));
    child<QLineEdit>(*w, "txtOutput")->setText(out);
    auto* sb = child<QLabel>(*w, "sb");
    auto* btnFind = child<QPushButton>(*w, "btnFind");

    // The key goes down while a given text is shown; the window sees it when it next pumps events.
    QString pressAt;
    QStringList seen;
    connect(w.get(), &app::TfrmMain::statusShown, this, [&](const QString& text) {
      seen << text;
      if (text == pressAt)
        QCoreApplication::postEvent(
            w.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    auto release = [&] {
      QCoreApplication::postEvent(
          w.get(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
      QCoreApplication::processEvents();
    };

    // During the walk: nothing of the spreadsheet is touched.
    pressAt = QString::fromStdString(m.tree.root());
    btnFind->click();
    QCOMPARE(sb->text(), QStringLiteral("Aborted!"));
    QVERIFY(!seen.contains(
        QStringLiteral("Reading ID3 Tags and ratings from WMP and fill to Excel...")));
    QCOMPARE(btnFind->text(), QStringLiteral("&Find"));
    QVERIFY(btnFind->isEnabled());
    release();

    // During the loop: the check before file 2 sees it; nothing is saved.
    pressAt = QStringLiteral("Reading ID3 Tags / Ratings...1/3");
    seen.clear();
    btnFind->click();
    QCOMPARE(sb->text(), QStringLiteral("Aborted!"));
    QCOMPARE(seen.last(), QStringLiteral("Reading ID3 Tags / Ratings...2/3"));
    QVERIFY(!QFile::exists(out));
    QVERIFY(s.presenter.shown.empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    release();

    // The aborted runs closed their workbooks unsaved: the next run shows its own alone.
    pressAt.clear();
    btnFind->click();
    QCOMPARE(sb->text(), QStringLiteral("Done. Saved as ") + out);
    QVERIFY(QFile::exists(out));
    QCOMPARE(s.presenter.shown, std::vector<std::string>{out.toStdString()});
    QVERIFY(s.dialogs.log.isEmpty());

    // Closing the window during a run ends the run as the abort key does.
    QApplication::setQuitOnLastWindowClosed(false);
    disconnect(w.get(), &app::TfrmMain::statusShown, this, nullptr);
    connect(w.get(), &app::TfrmMain::statusShown, this, [&](const QString& text) {
      if (text == QStringLiteral("Reading ID3 Tags / Ratings...0/3")) w->close();
    });
    btnFind->click();
    QCOMPARE(sb->text(), QStringLiteral("Aborted!"));
    QCOMPARE(s.presenter.shown.size(), std::size_t(1));  // the aborted workbook is never shown
  }

  void copyMarkedFiles() {
    Setup s;
    Music m;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    w->show();
    auto* sb = child<QLabel>(*w, "sb");
    auto* btnCopy = child<QPushButton>(*w, "btnCopy");
    const QString catalogue = s.program.filePath(QStringLiteral("marked.xlsx"));
    const QString missing = QString::fromStdString(m.tree.path("gone.mp3"));
    test_support::writeMarkedXlsx(catalogue.toStdString(),
                                  {{"x", m.a}, {"", m.b}, {" X", m.c}, {"x", missing.toStdString()}});
    const QString dest = s.program.filePath(QStringLiteral("copies/best"));
    child<QLineEdit>(*w, "txtOutput")->setText(QStringLiteral("/somewhere/Collection.xls"));

    // Cancelled at the first question: nothing happens.
    btnCopy->click();
    QCOMPARE(s.dialogs.log,
             QStringList{QStringLiteral("chooseCatalogue /somewhere/Collection.xls")});
    QCOMPARE(sb->text(), QStringLiteral("Ready."));

    // A folder that does not exist yet: asked, created, filled; the file not found is told.
    s.dialogs.log.clear();
    s.dialogs.catalogueAnswer = catalogue;
    s.dialogs.copyFolderAnswer = dest;
    QStringList shown;
    connect(w.get(), &app::TfrmMain::statusShown, this, [&](const QString& t) { shown << t; });
    btnCopy->click();
    const QString summary = QStringLiteral("2 files copied to %1; 1 not found").arg(dest);
    QCOMPARE(
        s.dialogs.log,
        (QStringList{
            QStringLiteral("chooseCatalogue /somewhere/Collection.xls"),
            QStringLiteral("chooseCopyFolder 3 | 3 rows are marked: choose the folder to copy "
                           "their files to."),
            QStringLiteral("confirm: The folder %1 does not exist. Create it?").arg(dest),
            QStringLiteral("warning: ") + summary + QStringLiteral("\n\nnot found: ") + missing}));
    QCOMPARE(sb->text(), summary);
    QCOMPARE(namesIn(dest), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("c.mp3")}));
    QVERIFY(shown.contains(QStringLiteral("Copying 1/3: a.mp3")));
    QVERIFY(shown.contains(QStringLiteral("Copying 3/3: gone.mp3")));
    QVERIFY(btnCopy->isEnabled());
    QVERIFY(child<QPushButton>(*w, "btnFind")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // Again, with every file there: nothing new, no question about the folder, no box.
    test_support::writeMarkedXlsx(catalogue.toStdString(), {{"x", m.a}, {"x", m.c}});
    s.dialogs.log.clear();
    btnCopy->click();
    QCOMPARE(s.dialogs.log.size(), 2);
    QCOMPARE(sb->text(), QStringLiteral("0 files copied to %1; 2 already there").arg(dest));

    // The abort key while the first file is shown: the second is never copied, and the untried
    // file needs no box.
    const QString dest2 = s.program.filePath(QStringLiteral("second"));
    QDir().mkpath(dest2);
    s.dialogs.copyFolderAnswer = dest2;
    s.dialogs.log.clear();
    connect(w.get(), &app::TfrmMain::statusShown, this, [&](const QString& t) {
      if (t == QStringLiteral("Copying 1/2: a.mp3"))
        QCoreApplication::postEvent(
            w.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    btnCopy->click();
    QCoreApplication::postEvent(w.get(),
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::processEvents();
    QCOMPARE(sb->text(), QStringLiteral("Aborted! 1 file copied to %1; 1 not copied").arg(dest2));
    QCOMPARE(namesIn(dest2), QStringList{QStringLiteral("a.mp3")});
    QCOMPARE(s.dialogs.log.size(), 2);

    // No marks, a foreign file, and a "No" to creating the folder.
    test_support::writeMarkedXlsx(catalogue.toStdString(), {{"", m.a}});
    s.dialogs.log.clear();
    btnCopy->click();
    QCOMPARE(s.dialogs.log.last(),
             QStringLiteral("warning: No row of %1 is marked with an \"x\" in column A: nothing "
                            "to copy.")
                 .arg(catalogue));
    const QString foreign = s.program.filePath(QStringLiteral("notes.txt"));
    QFile f(foreign);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("just text\n");
    f.close();
    s.dialogs.catalogueAnswer = foreign;
    s.dialogs.log.clear();
    btnCopy->click();
    QCOMPARE(s.dialogs.log.last(),
             QStringLiteral("error: The catalogue %1 is not a workbook Sonilist can read (.xls, "
                            ".xlsx, .ods or .csv).")
                 .arg(foreign));
    QCOMPARE(sb->text(), QStringLiteral("Ready."));
    test_support::writeMarkedXlsx(catalogue.toStdString(), {{"x", m.a}});
    s.dialogs.catalogueAnswer = catalogue;
    s.dialogs.copyFolderAnswer = s.program.filePath(QStringLiteral("never"));
    s.dialogs.confirmAnswer = false;
    btnCopy->click();
    QVERIFY(!QDir(s.program.filePath(QStringLiteral("never"))).exists());
    QCOMPARE(sb->text(), QStringLiteral("Ready."));
  }

  // The platform's texts in the locale's language: captions and Qt's buttons, and the conversion
  // error in the status line's details. Sonilist's own texts stay English.
  void platformTextsFollowTheLocale() {
    const struct {
      const char* locale;
      QStringList boxes;
      const char* conversion;
    } cases[] = {
        {"C.UTF-8",
         {QStringLiteral("Error: OK"), QStringLiteral("Warning: OK"),
          QStringLiteral("Confirm: &Yes &No")},
         "'abc' is not a valid integer value"},
        {"en_US.UTF-8",
         {QStringLiteral("Error: OK"), QStringLiteral("Warning: OK"),
          QStringLiteral("Confirm: &Yes &No")},
         "'abc' is not a valid integer value"},
        {"de_DE.UTF-8",
         {QStringLiteral("Fehler: OK"), QStringLiteral("Warnung: OK"),
          QStringLiteral("Best\u00e4tigen: &Ja &Nein")},
         "'abc' ist kein g\xC3\xBCltiger Integerwert"},
    };
    for (const auto& c : cases) {
      qputenv("LC_ALL", c.locale);
      const app::PlatformTranslations translations;
      if (QByteArray(c.locale).startsWith("de") && !translations.qtTranslationsLoaded())
        QFAIL("Qt's translations (Debian package qt6-translations-l10n) are not installed");
      app::QtDialogs dialogs;
      QStringList seen;
      // Each box is read and answered as soon as it is shown.
      const auto answer = [&seen] {
        QTimer::singleShot(0, [&seen] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (box == nullptr) return;
          QStringList buttons;
          for (const auto which : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No}) {
            if (QAbstractButton* b = box->button(which)) buttons << b->text();
          }
          seen << box->windowTitle() + QStringLiteral(": ") + buttons.join(QLatin1Char(' '));
          box->done(QMessageBox::No);
        });
      };
      answer();
      dialogs.error(nullptr, QStringLiteral("text"));
      answer();
      dialogs.warning(nullptr, QStringLiteral("text"));
      answer();
      QVERIFY(!dialogs.confirm(nullptr, QStringLiteral("text")));
      QCOMPARE(seen, c.boxes);
      QCOMPARE(QString::fromStdString(medialib::ConversionErrorText("abc")),
               QString::fromUtf8(c.conversion));
    }
    qputenv("LC_ALL", "C.UTF-8");
  }

  // The real pickers: the output dialog opens on the output box's file (its format's filter
  // chosen), the copy's folder picker says how many rows are marked.
  // The root, the output and its format come back at the next start; the command line wins over
  // them; nothing is kept without settings.
  void remembersItsChoices() {
    QTemporaryDir config;
    const QString file = config.filePath(QStringLiteral("sonilist.conf"));
    TempTree music;
    const QString root = QString::fromStdString(music.root());
    const QString output = config.filePath(QStringLiteral("Songs.ods"));
    {
      app::Settings settings(file);
      Setup s;
      s.settings = &settings;
      auto w = s.window();
      s.dialogs.folderAnswer = root;
      s.dialogs.fileAnswer = output;
      child<QPushButton>(*w, "btnFolder")->click();
      child<QPushButton>(*w, "btnSave")->click();
    }
    app::Settings settings(file);
    QCOMPARE(settings.text(app::Settings::kRoot), root);
    QCOMPARE(settings.text(app::Settings::kOutput), output);
    QCOMPARE(settings.text(app::Settings::kOutputFormat), QStringLiteral("ods"));
    Setup s;
    s.settings = &settings;
    auto w = s.window();
    QCOMPARE(child<QLineEdit>(*w, "txtPath")->text(), root);
    QCOMPARE(child<QLineEdit>(*w, "txtOutput")->text(), output);
    // The folder picker starts at the root shown.
    child<QPushButton>(*w, "btnFolder")->click();
    QCOMPARE(s.dialogs.log.value(0), QStringLiteral("chooseFolder ") + root);
    w->startWith(QStringLiteral("/"), QString());
    QCOMPARE(child<QLineEdit>(*w, "txtPath")->text(), QStringLiteral("/"));
    QCOMPARE(child<QLineEdit>(*w, "txtOutput")->text(), output);
    // The file the real program uses lies in the configuration folder of XDG_CONFIG_HOME.
    QCOMPARE(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("sonilist"),
                       QStringLiteral("sonilist"))
                 .fileName(),
             QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                 QStringLiteral("/sonilist/sonilist.conf"));
  }

  // A folder dropped is the root, a catalogue the output, and a catalogue dropped on the copy
  // area is read for its marked files; anything else is refused.
  void dropsAsTheySay() {
    Setup s;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    TempTree tree;
    const QString folder = QString::fromStdString(tree.root());
    const QString catalogue = QString::fromStdString(tree.file("Marked.csv", "x,Path\n"));
    const QString song = QString::fromStdString(tree.file("a.mp3", "ID3"));
    auto* txtPath = child<QLineEdit>(*w, "txtPath");
    auto* txtOutput = child<QLineEdit>(*w, "txtOutput");
    auto* btnFind = child<QPushButton>(*w, "btnFind");
    const QPoint top(20, 20);
    QVERIFY(w->dropPath(folder, top));
    QCOMPARE(txtPath->text(), QFileInfo(folder).absoluteFilePath());
    QVERIFY(!w->dropPath(song, top));
    QVERIFY(w->dropPath(catalogue, top));
    QCOMPARE(txtOutput->text(), catalogue);
    QCOMPARE(btnFind->text(), QStringLiteral("&Find and create CSV file"));
    txtOutput->setText(QStringLiteral("/tmp/a.ODS"));
    QCOMPARE(btnFind->text(), QStringLiteral("&Find and create OpenDocument file"));
    txtOutput->setText(QStringLiteral("/tmp/a"));
    QCOMPARE(btnFind->text(), QStringLiteral("&Find and create Excel file"));
    auto* btnCopy = child<QPushButton>(*w, "btnCopy");
    QVERIFY(w->dropPath(catalogue, btnCopy->mapTo(w.get(), btnCopy->rect().center())));
    QCOMPARE(txtOutput->text(), QStringLiteral("/tmp/a"));
    QCOMPARE(s.dialogs.log, QStringList{QStringLiteral("warning: No row of ") + catalogue +
                                        QStringLiteral(" is marked with an \"x\" in column A: "
                                                       "nothing to copy.")});
  }

  void pickersOpenWhereTheyShould() {
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("Songs.xlsx"));
    app::QtDialogs dialogs;
    QStringList seen;
    const auto look = [&seen] {
      QTimer::singleShot(0, [&seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        seen << dialog->windowTitle() + QStringLiteral(" | ") +
                    dialog->selectedFiles().value(0) + QStringLiteral(" | ") +
                    dialog->selectedNameFilter();
        dialog->reject();
      });
    };
    look();
    QVERIFY(!dialogs.chooseOutputFile(nullptr, output));
    look();
    QVERIFY(!dialogs.chooseCopyFolder(nullptr, 3));
    QCOMPARE(seen.size(), 2);
    QVERIFY2(seen[0].startsWith(QStringLiteral("Save as Excel File | ") + output +
                                QStringLiteral(" | ")) &&
                 seen[0].endsWith(QStringLiteral("*.xlsx)")),
             qPrintable(seen[0]));
    QVERIFY2(seen[1].startsWith(QStringLiteral("Copy the Files of 3 Marked Rows to Folder | ")),
             qPrintable(seen[1]));
  }

  // Scaled to twice the size on a 1280 x 900 screen, the window opens with its frame on the
  // screen, the status line in view and the rest reachable by scrolling (Tab scrolls to the
  // control it reaches). Runs in a child process with that screen.
  void screenFit() {
    if (qEnvironmentVariableIsSet("SONILIST_FIT_CHILD")) QSKIP("the child's own run");
    QTemporaryFile config;
    QVERIFY(config.open());
    config.write(
        R"({"screens": [{"name": "big", "x": 0, "y": 0, "width": 1280, "height": 900, )"
        R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SONILIST_FIT_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + config.fileName());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("fitsOnItsScreen")});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(child.exitCode() == 0 && out.contains(QStringLiteral("PASS   : AppTest::fitsOnItsScreen")),
             qPrintable(out + QString::fromUtf8(child.readAllStandardError())));
  }

  void fitsOnItsScreen() {
    if (!qEnvironmentVariableIsSet("SONILIST_FIT_CHILD")) QSKIP("run by screenFit");
    QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->geometry().size() * screen->devicePixelRatio(), QSize(1280, 900));
    Setup s;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    w->placeOnScreen();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(50);
    const QRect area = screen->availableGeometry();
    QVERIFY2(area.contains(w->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(w->frameGeometry().x())
                            .arg(w->frameGeometry().y())
                            .arg(w->frameGeometry().width())
                            .arg(w->frameGeometry().height())));
    // Only up and down: the scroll bar stands beside the form's full width.
    QVERIFY(!child<QScrollArea>(*w, "scroll")->horizontalScrollBar()->isVisible());
    QVERIFY(child<QScrollArea>(*w, "scroll")->verticalScrollBar()->isVisible());
    auto* sb = child<QLabel>(*w, "sb");
    QCOMPARE(sb->geometry().bottom(), w->height() - 1);
    QCOMPARE(sb->visibleRegion().boundingRect(), sb->rect());
    auto* btnCopy = child<QWidget>(*w, "btnCopy");
    QVERIFY(btnCopy->visibleRegion().isEmpty());
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    child<QWidget>(*w, "lblWebsite")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), btnCopy);
    QCOMPARE(btnCopy->visibleRegion().boundingRect(), btnCopy->rect());
  }

  // The window runs in the user's locale (QApplication set it from the environment at its
  // start): in a German, a French (a narrow no-break space between thousands) or a Pashto locale
  // (a two-byte decimal separator) it saves the bytes it saves in C, in every format.
  void catalogueBytesDoNotDependOnTheLocale() {
    const char* const locales[] = {"C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "ps_AF.UTF-8"};
    QTemporaryDir made;
    const test_support::ProvidedLocales provided({locales[1], locales[2], locales[3]},
                                                 QFile::encodeName(made.path()).toStdString());
    if (!provided.ready()) QSKIP(provided.reason().c_str());
    Setup s;
    Music m;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.base()));
    const std::string programLocale = ::setlocale(LC_ALL, nullptr);
    qputenv("SOURCE_DATE_EPOCH", "1700000000");
    for (const char* extension : {".xls", ".xlsx", ".ods", ".csv"}) {
      QByteArray reference;
      for (const char* locale : locales) {
        qputenv("LC_ALL", locale);
        QVERIFY(::setlocale(LC_ALL, "") != nullptr);
        QDir(s.program.path()).mkdir(QString::fromLatin1(locale));
        const QString out = s.program.filePath(QString::fromLatin1(locale) +
                                               QStringLiteral("/Catalogue") +
                                               QString::fromLatin1(extension));
        child<QLineEdit>(*w, "txtOutput")->setText(out);
        child<QPushButton>(*w, "btnFind")->click();
        // The closing text is the locale's language ("Fertig. Gespeichert als ..."); the bytes
        // are not.
        QCOMPARE(child<QLabel>(*w, "sb")->text(),
                 QString::fromStdString(run::DoneText(0, out.toStdString(), true, 0, 0)));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        if (reference.isEmpty()) reference = saved;
        QVERIFY2(saved == reference, qPrintable(out));
      }
    }
    qunsetenv("SOURCE_DATE_EPOCH");
    qputenv("LC_ALL", "C.UTF-8");
    ::setlocale(LC_ALL, programLocale.c_str());
  }

  void failures() {
    Setup s;
    Music m;
    auto w = s.window();
    QVERIFY(w->FormCreate());
    auto* sb = child<QLabel>(*w, "sb");
    auto* btnFind = child<QPushButton>(*w, "btnFind");
    auto* txtOutput = child<QLineEdit>(*w, "txtOutput");
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.root()));

    // The root folder missing: the message names it and the reason.
    const QString nowhere = QString::fromStdString(m.tree.path("nowhere"));
    child<QLineEdit>(*w, "txtPath")->setText(nowhere);
    btnFind->click();
    QCOMPARE(s.dialogs.log, QStringList{QStringLiteral("error: Directory not found!\n") + nowhere +
                                        QStringLiteral(": No such file or directory")});
    QCOMPARE(sb->text(), QStringLiteral("Ready."));
    QCOMPARE(btnFind->text(), QStringLiteral("&Find and create Excel file"));
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.root()));

    // An output that can never be saved: said before the walk, and the run does not start.
    s.dialogs.log.clear();
    const QString noFolder = s.program.filePath(QStringLiteral("no/such/folder/x.xls"));
    txtOutput->setText(noFolder);
    btnFind->click();
    QCOMPARE(s.dialogs.log, QStringList{QStringLiteral("error: Could not save the Excel-Sheet!\n") +
                                        noFolder + QStringLiteral(": No such file or directory")});
    QCOMPARE(sb->text(), QStringLiteral("Ready."));
    QCOMPARE(btnFind->text(), QStringLiteral("&Find and create Excel file"));
    QVERIFY(s.presenter.shown.empty());

    // One file failing in the middle (a library rating that is no number) costs only its rating:
    // no box, the workbook saved, the file counted in the status line.
    s.dialogs.log.clear();
    s.rate(m.b, "many", "0", "");
    txtOutput->setText(s.program.filePath(QStringLiteral("fail.xls")));
    btnFind->click();
    QVERIFY(s.dialogs.log.isEmpty());
    QCOMPARE(sb->text(), QStringLiteral("Done. 1 file could not be read completely. Saved as ") + txtOutput->text());
    QCOMPARE(btnFind->text(), QStringLiteral("&Find"));
    QVERIFY(btnFind->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(QFile::exists(s.program.filePath(QStringLiteral("fail.xls"))));
    // Which file, and why: the same line as the terminal's.
    auto* details = child<QPushButton>(*w, "btnDetails");
    QVERIFY(!details->isHidden());
    QVERIFY(sb->contentsRect().right() < details->geometry().left());
    details->click();
    QCOMPARE(s.dialogs.log,
             QStringList{QStringLiteral("details Files Not Read Completely: Done. 1 file could not "
                                        "be read completely. Saved as ") +
                         s.program.filePath(QStringLiteral("fail.xls")) + QStringLiteral(" | ") +
                         QString::fromStdString(m.b) +
                         QStringLiteral(": 'many' is not a valid integer value")});
    // A run that reads everything has nothing to detail.
    child<QLineEdit>(*w, "txtPath")->setText(QString::fromStdString(m.tree.path("sub/deeper")));
    btnFind->click();
    QVERIFY(sb->text().startsWith(QStringLiteral("Done. Saved as ")));
    QVERIFY(details->isHidden());

    // The template gone since start-up: its message in the status line.
    s.dialogs.log.clear();
    QFile::remove(s.program.filePath(QStringLiteral("Template.xlt")));
    btnFind->click();
    QCOMPARE(sb->text(), QStringLiteral("Excel template cannot be found! ") +
                             s.program.filePath(QStringLiteral("Template.xlt")) +
                             QStringLiteral(": No such file or directory"));
    QVERIFY(s.dialogs.log.isEmpty());
    QCOMPARE(btnFind->text(), QStringLiteral("&Find"));
  }
};

QTEST_MAIN(AppTest)
#include "app_test.moc"
