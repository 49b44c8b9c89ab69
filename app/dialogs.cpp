/*
 * Implements the Dialogs interface with Qt's modal dialogs: each method builds a QMessageBox,
 * QFileDialog or QDialog, runs it with exec() and turns the answer into a bool or an optional
 * path, nullopt meaning the person cancelled. The only state kept between calls is
 * m_lastOutputName, which chooseOutputFile both reads and updates so the next output dialog
 * reopens on the last name chosen. chooseCopyFolder relies on the NewFolderDialog subclass to let
 * a folder name through that does not exist yet, leaving the question of creating it to the
 * caller.
 */
#include "app/dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/platform_texts.h"

namespace app {

namespace {

// Shared by error, warning and errorBox: one Ok button, so the answer from exec() carries nothing
// and is dropped.
void message(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

// A folder picker that also takes the name of a folder that does not exist yet (the copy creates
// it after asking); the stock dialog refuses such a name.
class NewFolderDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  // Set by accept only when the single selected path does not exist; stays empty otherwise, so the
  // caller must check it before selectedFiles.
  QString missing;

 protected:
  // Catches a lone nonexistent path before QFileDialog's own accept, which would reject it.
  void accept() override {
    const QStringList files = selectedFiles();
    if (files.size() == 1 && !QFileInfo::exists(files.first())) {
      missing = files.first();
      // Skips QFileDialog's checks and closes the dialog with Accepted.
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }
};

}  // namespace

void QtDialogs::error(QWidget* owner, const QString& text) {
  message(owner, QMessageBox::Critical, errorCaption(), text);
}

void QtDialogs::warning(QWidget* owner, const QString& text) {
  message(owner, QMessageBox::Warning, warningCaption(), text);
}

void QtDialogs::errorBox(QWidget* owner, const QString& text) {
  // Captioned with the name main sets through QApplication::setApplicationName.
  message(owner, QMessageBox::Critical, QCoreApplication::applicationName(), text);
}

std::optional<QString> QtDialogs::chooseFolder(QWidget* owner, const QString& start) {
  // A start that is not an existing folder is replaced by an empty string, so Qt picks its own
  // starting folder.
  const QString folder = QFileDialog::getExistingDirectory(
      owner, QStringLiteral("Select Directory"), QFileInfo(start).isDir() ? start : QString(),
      QFileDialog::ShowDirsOnly);
  // Cancelling yields an empty string, turned into nullopt here.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> QtDialogs::chooseOutputFile(QWidget* owner, const QString& current) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The format follows the name's extension; the filter chosen gives a name without one its own.
  // The title names the format chosen, as the filter does.
  struct Format {
    QString filter;
    QString suffix;
    QString title;
  };
  // The first entry (.xls) is the default filter, suffix and title until something else is chosen.
  const Format formats[] = {
      {QStringLiteral("Excel 97-2003 Workbook (*.xls)"), QStringLiteral("xls"),
       QStringLiteral("Save as Excel File")},
      {QStringLiteral("Excel Workbook (*.xlsx)"), QStringLiteral("xlsx"),
       QStringLiteral("Save as Excel File")},
      {QStringLiteral("OpenDocument Spreadsheet (*.ods)"), QStringLiteral("ods"),
       QCoreApplication::translate("app::QtDialogs", "Save as OpenDocument File")},
      {QStringLiteral("CSV UTF-8, comma-separated (*.csv)"), QStringLiteral("csv"),
       QCoreApplication::translate("app::QtDialogs", "Save as CSV File")}};
  dialog.setWindowTitle(formats[0].title);
  QStringList filters;
  for (const Format& f : formats) filters << f.filter;
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(formats[0].suffix);
  // Switching the filter changes the suffix added to a bare name: choosing the .ods filter saves
  // "Collection" as "Collection.ods".
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog, &formats](const QString& chosen) {
                     for (const Format& f : formats) {
                       if (f.filter != chosen) continue;
                       dialog.setDefaultSuffix(f.suffix);
                       dialog.setWindowTitle(f.title);
                     }
                   });
  // The dialog asks nothing about an existing file; replacing it is left to the caller.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  const QFileInfo currentFile(current);
  // The box's path replaces the remembered name only when its folder exists; otherwise the last
  // chosen name is used.
  if (!current.isEmpty() && currentFile.absoluteDir().exists())
    m_lastOutputName = currentFile.absoluteFilePath();
  if (m_lastOutputName.isEmpty()) {
    dialog.setDirectory(QDir::homePath());
  } else {
    // Matched case-insensitively, and at most one suffix matches: "Music.XLSX" ends with ".xlsx"
    // but not ".xls".
    for (const Format& f : formats) {
      if (m_lastOutputName.endsWith(QLatin1Char('.') + f.suffix, Qt::CaseInsensitive)) {
        dialog.selectNameFilter(f.filter);
        dialog.setDefaultSuffix(f.suffix);
        dialog.setWindowTitle(f.title);
      }
    }
    dialog.selectFile(m_lastOutputName);
  }
  // Accepted with no selection counts as a cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // Remembered for the next call even if the caller later drops it.
  m_lastOutputName = dialog.selectedFiles().first();
  return m_lastOutputName;
}

void QtDialogs::openUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

std::optional<QString> QtDialogs::chooseCatalogue(QWidget* owner, const QString& start) {
  QFileDialog dialog(owner, QStringLiteral("Open the Marked Catalogue"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(
      {QStringLiteral("Catalogues (*.xls *.xlsx *.ods *.csv)"), QStringLiteral("All Files (*)")});
  const QFileInfo info(start);
  // The file is preselected only when it exists as a file; otherwise just its folder is opened.
  if (info.absoluteDir().exists()) {
    dialog.setDirectory(info.absolutePath());
    if (info.isFile()) dialog.selectFile(info.fileName());
  } else {
    dialog.setDirectory(QDir::homePath());
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

std::optional<QString> QtDialogs::chooseCopyFolder(QWidget* owner, std::size_t markedRows) {
  // The count is shown in the title, e.g. 3 gives "Copy the Files of 3 Marked Rows to Folder".
  NewFolderDialog dialog(
      owner, markedRows == 1
                 ? QStringLiteral("Copy the File of 1 Marked Row to Folder")
                 : QStringLiteral("Copy the Files of %1 Marked Rows to Folder").arg(markedRows));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);  // the native one knows no new names
  dialog.setDirectory(QDir::homePath());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // A typed name for a folder that does not exist takes precedence over selectedFiles.
  if (!dialog.missing.isEmpty()) return dialog.missing;
  if (dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

bool QtDialogs::confirm(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Question, confirmCaption(), text, QMessageBox::Yes | QMessageBox::No,
                  owner);
  // Enter answers Yes here; confirmReplace makes No the default instead.
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

bool QtDialogs::confirmReplace(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Question, confirmCaption(), text, QMessageBox::Yes | QMessageBox::No,
                  owner);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void QtDialogs::details(QWidget* owner, const QString& title, const QString& summary,
                        const DetailRows& rows) {
  QDialog dialog(owner);
  dialog.setWindowTitle(title);
  dialog.setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(&dialog);
  auto* heading = new QLabel(summary, &dialog);
  heading->setWordWrap(true);
  heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(heading);
  // The file and its reason side by side, each readable whole (the columns are resized by their
  // header, the full text is each cell's hint); the list may be long, and its paths are there to
  // be copied.
  auto* list = new QTreeWidget(&dialog);
  list->setObjectName(QStringLiteral("detailsList"));
  list->setColumnCount(2);
  list->setHeaderLabels({QCoreApplication::translate("app::QtDialogs", "File"),
                         QCoreApplication::translate("app::QtDialogs", "Reason")});
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setTextElideMode(Qt::ElideMiddle);
  // The tooltips hold the full text of a cell whose display is elided in the middle.
  for (const auto& [path, reason] : rows) {
    auto* item = new QTreeWidgetItem(list, {path, reason});
    item->setToolTip(0, path);
    item->setToolTip(1, reason);
  }
  list->header()->setStretchLastSection(true);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  QPushButton* copy = buttons->addButton(QCoreApplication::translate("app::QtDialogs", "&Copy"),
                                         QDialogButtonBox::ActionRole);
  // Capturing rows by reference holds because exec() blocks until the dialog closes inside this
  // call. Two rows give "a: r1\nb: r2\n", a newline after every line.
  QObject::connect(copy, &QPushButton::clicked, &dialog, [&rows] {
    QStringList lines;
    for (const auto& [path, reason] : rows) lines << path + QStringLiteral(": ") + reason;
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  });
  // The Close button emits rejected, which ends exec().
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.resize(760, 360);
  // Set after resizing: the file column gets 456 of 760 pixels and the stretched reason column
  // takes the rest.
  list->setColumnWidth(0, 760 * 3 / 5);
  dialog.exec();
}

}  // namespace app
