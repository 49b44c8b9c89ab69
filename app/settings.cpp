#include "app/settings.h"

namespace app {

Settings::Settings()
    : m_store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("sonilist"),
              QStringLiteral("sonilist")) {}

Settings::Settings(const QString& file) : m_store(file, QSettings::NativeFormat) {}

QString Settings::text(const char* key) const {
  return m_store.value(QString::fromLatin1(key)).toString();
}

void Settings::setText(const char* key, const QString& value) {
  if (value.isEmpty()) {
    m_store.remove(QString::fromLatin1(key));
  } else {
    m_store.setValue(QString::fromLatin1(key), value);
  }
  // Written now: a window that is killed or loses its session keeps what it was told.
  m_store.sync();
}

}  // namespace app
