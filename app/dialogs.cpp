#include "app/dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace app {

namespace {

void message(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace

void QtDialogs::error(QWidget* owner, const QString& text) {
  message(owner, QMessageBox::Critical, QStringLiteral("Fehler"), text);
}

void QtDialogs::warning(QWidget* owner, const QString& text) {
  message(owner, QMessageBox::Warning, QStringLiteral("Warnung"), text);
}

void QtDialogs::errorBox(QWidget* owner, const QString& text) {
  message(owner, QMessageBox::Critical, QCoreApplication::applicationName(), text);
}

std::optional<QString> QtDialogs::chooseFolder(QWidget* owner) {
  const QString folder = QFileDialog::getExistingDirectory(
      owner, QStringLiteral("Select Directory"), QString(), QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> QtDialogs::chooseOutputFile(QWidget* owner) {
  QFileDialog dialog(owner, QStringLiteral("Save as Excel File"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Excel Files (*.xls)"));
  dialog.setDefaultSuffix(QStringLiteral("xls"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (m_lastOutputName.isEmpty()) {
    dialog.setDirectory(QDir::homePath());
  } else {
    dialog.selectFile(m_lastOutputName);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  m_lastOutputName = dialog.selectedFiles().first();
  return m_lastOutputName;
}

void QtDialogs::openUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

}  // namespace app
