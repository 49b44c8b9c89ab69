#include "app/platform_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "common/message_language.h"

namespace app {

namespace {

constexpr char kContext[] = "Platform";

// The captions in German, as the platform's German texts read. A QTranslator of our own rather
// than a .qm file: three texts need no build tool, and they cannot go missing from an install.
class GermanCaptions : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    (void)disambiguation;
    (void)n;
    if (qstrcmp(context, kContext) != 0) return QString();
    const struct {
      const char* english;
      const char* german;
    } kTexts[] = {
        {"Error", "Fehler"},
        {"Warning", "Warnung"},
        {"Confirm", "Best\u00E4tigen"},
    };
    for (const auto& text : kTexts) {
      if (qstrcmp(sourceText, text.english) == 0) return QString::fromUtf8(text.german);
    }
    return QString();
  }
};

}  // namespace

PlatformTranslations::PlatformTranslations() {
  if (common::platformMessageLanguage() != common::MessageLanguage::German) return;
  m_qt = std::make_unique<QTranslator>();
  m_qtLoaded = m_qt->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (m_qtLoaded) QCoreApplication::installTranslator(m_qt.get());
  m_captions = std::make_unique<GermanCaptions>();
  QCoreApplication::installTranslator(m_captions.get());
}

PlatformTranslations::~PlatformTranslations() {
  if (m_captions) QCoreApplication::removeTranslator(m_captions.get());
  if (m_qtLoaded) QCoreApplication::removeTranslator(m_qt.get());
}

QString errorCaption() { return QCoreApplication::translate(kContext, "Error"); }
QString warningCaption() { return QCoreApplication::translate(kContext, "Warning"); }
QString confirmCaption() { return QCoreApplication::translate(kContext, "Confirm"); }

}  // namespace app
