#include "app/status_line.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

namespace app {

namespace {
constexpr int kStatusMargin = 30;
}

QString FitStatusText(const QString& text, const QFontMetrics& metrics, int widthLimit) {
  QString working = text;
  bool shortened = false;
  while (!working.isEmpty() && metrics.horizontalAdvance(working) > widthLimit) {
    // Drop one character: both halves of a surrogate pair together.
    working.chop(working.size() >= 2 && working.back().isLowSurrogate() &&
                         working.at(working.size() - 2).isHighSurrogate()
                     ? 2
                     : 1);
    shortened = true;
  }
  if (shortened) working += QStringLiteral("...");
  return working;
}

void ShowStatus(QWidget& window, QLabel& sb, const QString& S) {
  const QString shown = FitStatusText(S, QFontMetrics(window.font()), sb.width() - kStatusMargin);
  QCoreApplication::processEvents();
  sb.setText(shown);
  QCoreApplication::processEvents();
}

}  // namespace app
