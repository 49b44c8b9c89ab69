#pragma once
// Every dialog the window shows, behind one interface so that tests answer them without blocking.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>

class QWidget;

namespace app {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Message dialogs with one "OK" button: error (caption "Error", "Fehler" under a German locale),
  // warning ("Warning", "Warnung"), and the standard error box for an unexpected failure
  // (captioned with the application title).
  virtual void error(QWidget* owner, const QString& text) = 0;
  virtual void warning(QWidget* owner, const QString& text) = 0;
  virtual void errorBox(QWidget* owner, const QString& text) = 0;
  // The folder picker ("Select Directory", folders only), opening at `start` (the root box's
  // folder) when it exists; nullopt on cancel.
  virtual std::optional<QString> chooseFolder(QWidget* owner, const QString& start) = 0;
  // The output file dialog, opening on `current` (the output box's file) when its folder exists,
  // else on the last name chosen in it; nullopt on cancel.
  virtual std::optional<QString> chooseOutputFile(QWidget* owner, const QString& current) = 0;
  // The address (a file:// one for the installed documentation) with the desktop's default
  // program; failures are not reported.
  virtual void openUrl(const QString& url) = 0;
  // The marked catalogue to read (.xls, .xlsx, .ods, .csv), the dialog opening where `start` (the
  // output box's path) points; nullopt on cancel.
  virtual std::optional<QString> chooseCatalogue(QWidget* owner, const QString& start) = 0;
  // The folder to copy the files of markedRows marked rows to (its title says how many). The
  // person may also type the name of a folder that does not exist yet; nullopt on cancel.
  virtual std::optional<QString> chooseCopyFolder(QWidget* owner, std::size_t markedRows) = 0;
  // A question with "Yes" and "No" (caption "Confirm", "Bestätigen"); true for "Yes".
  virtual bool confirm(QWidget* owner, const QString& text) = 0;
  // The same question where "Yes" loses something (a file replaced): "No" is the default button.
  virtual bool confirmReplace(QWidget* owner, const QString& text) { return confirm(owner, text); }
  // A list to read through (the files a run could not read completely, each with its reason)
  // under the line that sums it up: a file and its reason a row, in two columns, with "Copy"
  // (every row as "file: reason" lines) and "Close" buttons.
  using DetailRows = QList<QPair<QString, QString>>;
  virtual void details(QWidget* owner, const QString& title, const QString& summary,
                       const DetailRows& rows) = 0;
};

// The real dialogs: QMessageBox, QFileDialog, QDesktopServices.
class QtDialogs : public Dialogs {
 public:
  void error(QWidget* owner, const QString& text) override;
  void warning(QWidget* owner, const QString& text) override;
  void errorBox(QWidget* owner, const QString& text) override;
  std::optional<QString> chooseFolder(QWidget* owner, const QString& start) override;
  std::optional<QString> chooseOutputFile(QWidget* owner, const QString& current) override;
  void openUrl(const QString& url) override;
  std::optional<QString> chooseCatalogue(QWidget* owner, const QString& start) override;
  std::optional<QString> chooseCopyFolder(QWidget* owner, std::size_t markedRows) override;
  bool confirm(QWidget* owner, const QString& text) override;
  bool confirmReplace(QWidget* owner, const QString& text) override;
  void details(QWidget* owner, const QString& title, const QString& summary,
               const DetailRows& rows) override;

 private:
  QString m_lastOutputName;
};

}  // namespace app
