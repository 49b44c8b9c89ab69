#pragma once
// The status line: progress texts cut to fit the line, with the event queue pumped around them.

#include <QString>

class QFontMetrics;
class QLabel;
class QWidget;

namespace app {

// The text as the status line shows it: unchanged when its width in metrics is at most
// widthLimit; otherwise its longest start that fits (whole characters, a surrogate pair being
// one), then "..." appended (the dots are not measured: the line's margin leaves room for them).
QString FitStatusText(const QString& text, const QFontMetrics& metrics, int widthLimit);

// Measures with window's font against the line's width minus 30 pixels, pumps the event queue,
// sets the text, and pumps again so that it is painted at once.
void ShowStatus(QWidget& window, QLabel& sb, const QString& S);

}  // namespace app
