#pragma once
// The platform's texts: the captions of the message dialogs, and the buttons and file dialogs of
// Qt itself, and Sonilist's own texts. They follow the person's locale as the platform's texts do
// on Linux: English by default (the texts in the sources), German under a German locale.

#include <QString>
#include <QTranslator>
#include <memory>

class QCoreApplication;

namespace app {

// Installed for as long as it lives: Qt's own translations (qttranslations, "qtbase_de.qm"),
// and Sonilist's (the message dialogs' captions among them), for the language that
// common::platformMessageLanguage() names. English needs neither. Missing translation files
// leave the English texts.
class PlatformTranslations {
 public:
  PlatformTranslations();
  ~PlatformTranslations();
  PlatformTranslations(const PlatformTranslations&) = delete;
  PlatformTranslations& operator=(const PlatformTranslations&) = delete;

  // Whether Qt's own translations were found for a language other than English.
  bool qtTranslationsLoaded() const { return m_qtLoaded; }

 private:
  std::unique_ptr<QTranslator> m_qt;
  std::unique_ptr<QTranslator> m_own;
  bool m_qtLoaded = false;
  bool m_ownLoaded = false;
};

// The captions of the message dialogs: "Error" ("Fehler"), "Warning" ("Warnung") and "Confirm"
// ("Bestätigen").
QString errorCaption();
QString warningCaption();
QString confirmCaption();

}  // namespace app
