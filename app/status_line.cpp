#include "app/status_line.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace app {

namespace {
constexpr int kStatusMargin = 30;
}

QString FitStatusText(const QString& text, const QFontMetrics& metrics, int widthLimit) {
  if (text.isEmpty() || metrics.horizontalAdvance(text) <= widthLimit) return text;
  // The lengths the text may be cut to, shortest first: every character boundary, a surrogate
  // pair counting as one character.
  std::vector<qsizetype> cuts{0};
  for (qsizetype i = 0; i < text.size();) {
    const bool pair =
        text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    i += pair ? 2 : 1;
    cuts.push_back(i);
  }
  // The longest cut that fits, found by halving: widths grow with the length of the piece, so this
  // is the cut that dropping one character at a time from the end would stop at, for a logarithmic
  // number of measurements instead of one per dropped character. The whole text is too wide; the
  // empty one fits.
  std::size_t fits = 0, tooWide = cuts.size() - 1;
  while (tooWide - fits > 1) {
    const std::size_t mid = fits + (tooWide - fits) / 2;
    if (metrics.horizontalAdvance(text.left(cuts[mid])) <= widthLimit) {
      fits = mid;
    } else {
      tooWide = mid;
    }
  }
  return text.left(cuts[fits]) + QStringLiteral("...");
}

QString StatusLabel::shownText() const {
  const int room = contentsRect().width() - 2 * std::max(indent(), 0);
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(room, 0));
}

bool StatusLabel::cut() const { return shownText() != text(); }

void StatusLabel::paintEvent(QPaintEvent* event) {
  if (!cut()) {
    QLabel::paintEvent(event);
    return;
  }
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect room = contentsRect().adjusted(std::max(indent(), 0), 0, 0, 0);
  style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shownText(),
                        foregroundRole());
}

bool StatusLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && cut()) {
    const QString hint = toolTip().isEmpty() ? text() : text() + QStringLiteral("\n\n") + toolTip();
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), hint, this);
    return true;
  }
  return QLabel::event(event);
}

void ShowStatus(QWidget& window, QLabel& sb, const QString& S) {
  const QString shown = FitStatusText(S, QFontMetrics(window.font()), sb.width() - kStatusMargin);
  QCoreApplication::processEvents();
  sb.setText(shown);
  QCoreApplication::processEvents();
}

}  // namespace app
