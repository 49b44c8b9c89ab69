/*
 * Installs German translations of Qt's texts and of the program's own texts while an object lives,
 * when the platform's message language is German. The caption functions translate through whatever
 * translators are installed when they are called, so otherwise they give English.
 */
#include "app/platform_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "common/message_language.h"

namespace app {

PlatformTranslations::PlatformTranslations() {
  // Any other language returns here with both flags false, so the destructor removes nothing.
  if (common::platformMessageLanguage() != common::MessageLanguage::German) return;
  m_qt = std::make_unique<QTranslator>();
  m_qtLoaded = m_qt->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (m_qtLoaded) QCoreApplication::installTranslator(m_qt.get());
  // Built into the program (app/translations/sonilist_de.ts), so it is there whenever the
  // program is.
  m_own = std::make_unique<QTranslator>();
  m_ownLoaded = m_own->load(QStringLiteral(":/i18n/sonilist_de.qm"));
  if (m_ownLoaded) QCoreApplication::installTranslator(m_own.get());
}

PlatformTranslations::~PlatformTranslations() {
  // Only translators that loaded were installed, so the flags decide what is removed.
  if (m_ownLoaded) QCoreApplication::removeTranslator(m_own.get());
  if (m_qtLoaded) QCoreApplication::removeTranslator(m_qt.get());
}

QString errorCaption() { return QCoreApplication::translate("Platform", "Error"); }
QString warningCaption() { return QCoreApplication::translate("Platform", "Warning"); }
QString confirmCaption() { return QCoreApplication::translate("Platform", "Confirm"); }

}  // namespace app
