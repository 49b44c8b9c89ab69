#pragma once
// The status line: progress texts cut to fit the line, with the event queue pumped around them.

#include <QLabel>
#include <QString>

class QFontMetrics;
class QWidget;

namespace app {

// The status line's label. A text wider than the line (a closing text naming a long path) is
// shown cut in its middle, so that its start and its end (the file's extension) stay in view;
// text() keeps it whole, and the hint shows it whole above the label's own hint.
class StatusLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Whether the text is shown cut at the label's present width.
  bool cut() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString shownText() const;
};

// The text as the status line shows it: unchanged when its width in metrics is at most
// widthLimit; otherwise its longest start that fits (whole characters, a surrogate pair being
// one), then "..." appended (the dots are not measured: the line's margin leaves room for them).
QString FitStatusText(const QString& text, const QFontMetrics& metrics, int widthLimit);

// Measures with window's font against the line's width minus 30 pixels, pumps the event queue,
// sets the text, and pumps again so that it is painted at once.
void ShowStatus(QWidget& window, QLabel& sb, const QString& S);

}  // namespace app
