#pragma once
// Every dialog the window shows, behind one interface so that tests answer them without blocking.

#include <QString>
#include <optional>

class QWidget;

namespace app {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Message dialogs with one "OK" button: error (caption "Fehler"), warning ("Warnung"), and the
  // standard error box for an unexpected failure (captioned with the application title).
  virtual void error(QWidget* owner, const QString& text) = 0;
  virtual void warning(QWidget* owner, const QString& text) = 0;
  virtual void errorBox(QWidget* owner, const QString& text) = 0;
  // The folder picker ("Select Directory", folders only, nothing preselected); nullopt on cancel.
  virtual std::optional<QString> chooseFolder(QWidget* owner) = 0;
  // The output file dialog. It remembers the last name chosen in it and is never seeded from the
  // output box; nullopt on cancel.
  virtual std::optional<QString> chooseOutputFile(QWidget* owner) = 0;
  // The website in the person's browser; failures are not reported.
  virtual void openUrl(const QString& url) = 0;
  // The marked catalogue to read (.xls, .xlsx, .ods, .csv), the dialog opening where `start` (the
  // output box's path) points; nullopt on cancel.
  virtual std::optional<QString> chooseCatalogue(QWidget* owner, const QString& start) = 0;
  // The folder to copy the marked files to. The person may also type the name of a folder that
  // does not exist yet; nullopt on cancel.
  virtual std::optional<QString> chooseCopyFolder(QWidget* owner) = 0;
  // A question with "Yes" and "No" (caption "Bestätigen"); true for "Yes".
  virtual bool confirm(QWidget* owner, const QString& text) = 0;
};

// The real dialogs: QMessageBox, QFileDialog, QDesktopServices.
class QtDialogs : public Dialogs {
 public:
  void error(QWidget* owner, const QString& text) override;
  void warning(QWidget* owner, const QString& text) override;
  void errorBox(QWidget* owner, const QString& text) override;
  std::optional<QString> chooseFolder(QWidget* owner) override;
  std::optional<QString> chooseOutputFile(QWidget* owner) override;
  void openUrl(const QString& url) override;
  std::optional<QString> chooseCatalogue(QWidget* owner, const QString& start) override;
  std::optional<QString> chooseCopyFolder(QWidget* owner) override;
  bool confirm(QWidget* owner, const QString& text) override;

 private:
  QString m_lastOutputName;
};

}  // namespace app
