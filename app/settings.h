#pragma once
// What the window remembers from one start to the next: the choices a person makes in it, kept
// in ~/.config/sonilist/sonilist.conf ($XDG_CONFIG_HOME/sonilist/sonilist.conf), an INI file a
// person may read and edit. A choice missing from the file, or empty there, is the window's
// default.

#include <QSettings>
#include <QString>

namespace app {

class Settings {
 public:
  // The choices remembered, each by its key in the file. A new choice is one more line here.
  static constexpr const char* kRoot = "root";                  // the root folder's box
  static constexpr const char* kOutput = "output";              // the output box
  static constexpr const char* kOutputFormat = "outputFormat";  // "xls", "xlsx", "ods", "csv"

  // The file of the person's configuration folder (Qt's user scope: XDG_CONFIG_HOME).
  Settings();
  // A file of the caller's choice (tests).
  explicit Settings(const QString& file);

  // The text kept under key; empty when there is none.
  QString text(const char* key) const;
  // Kept under key, written to the file at once; an empty text removes the key.
  void setText(const char* key, const QString& value);

 private:
  QSettings m_store;
};

}  // namespace app
