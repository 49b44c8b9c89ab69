// Draws Sonilist's pictures (logo, button pictures, icons) and writes them as PNG files into the
// folder given on the command line. The PNGs are kept in app/resources/; run this again only to
// change the artwork.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cmath>
#include <cstdio>

namespace {

// The logo on a 51 x 51 design grid, scaled to any size: a music-file page, a star-rating disc,
// and orange arrows leading down into a spreadsheet.
void drawLogo(QPainter& p, qreal size) {
  p.save();
  p.scale(size / 51.0, size / 51.0);
  p.setRenderHint(QPainter::Antialiasing);

  // The spreadsheet, bottom right.
  const QRectF sheetRect(20, 27, 29, 22);
  p.setPen(QPen(QColor(30, 100, 40), 1.2));
  p.setBrush(Qt::white);
  p.drawRect(sheetRect);
  p.fillRect(QRectF(20.6, 27.6, 27.8, 4.4), QColor(60, 150, 70));
  p.setPen(QPen(QColor(60, 150, 70), 0.8));
  for (qreal y = 36.5; y < 49; y += 4.5) p.drawLine(QPointF(20.5, y), QPointF(48.5, y));
  for (qreal x = 27.5; x < 49; x += 7) p.drawLine(QPointF(x, 32), QPointF(x, 48.5));

  // The music-file page, top left, with its folded corner and a note.
  QPainterPath page;
  page.moveTo(2, 2);
  page.lineTo(16, 2);
  page.lineTo(22, 8);
  page.lineTo(22, 28);
  page.lineTo(2, 28);
  page.closeSubpath();
  p.setPen(QPen(QColor(70, 70, 90), 1.2));
  p.setBrush(QColor(235, 240, 250));
  p.drawPath(page);
  p.setBrush(QColor(200, 210, 230));
  p.drawPolygon(QPolygonF({QPointF(16, 2), QPointF(16, 8), QPointF(22, 8)}));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 60, 140));
  p.drawEllipse(QRectF(6, 19, 5, 4));
  p.drawEllipse(QRectF(13, 17, 5, 4));
  p.fillRect(QRectF(10, 10, 1.4, 11), QColor(40, 60, 140));
  p.fillRect(QRectF(17, 8, 1.4, 11), QColor(40, 60, 140));
  p.fillRect(QRectF(10, 8, 8.4, 2.6), QColor(40, 60, 140));

  // The rating disc, top right, with a star.
  p.setPen(QPen(QColor(150, 90, 0), 1.2));
  p.setBrush(QColor(255, 205, 60));
  p.drawEllipse(QRectF(29, 2, 20, 20));
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    const qreal r = i % 2 == 0 ? 8.0 : 3.4;
    const qreal a = -M_PI / 2 + i * M_PI / 5;
    star << QPointF(39 + r * std::cos(a), 12 + r * std::sin(a));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 250, 235));
  p.drawPolygon(star);

  // Orange arrows from the page and the disc down into the sheet.
  const QColor orange(245, 130, 20);
  auto arrow = [&p, &orange](QPointF from, QPointF to) {
    p.setPen(QPen(orange, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    const qreal a = std::atan2(to.y() - from.y(), to.x() - from.x());
    QPolygonF head;
    head << to + QPointF(3.5 * std::cos(a), 3.5 * std::sin(a))
         << to + QPointF(3.5 * std::cos(a + 2.3), 3.5 * std::sin(a + 2.3))
         << to + QPointF(3.5 * std::cos(a - 2.3), 3.5 * std::sin(a - 2.3));
    p.setPen(Qt::NoPen);
    p.setBrush(orange);
    p.drawPolygon(head);
  };
  arrow(QPointF(13, 31), QPointF(19.5, 38));
  arrow(QPointF(39, 23), QPointF(36, 28.5));
  p.restore();
}

// A yellow folder with a blue arrow, 16 x 16.
void drawFolder(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(150, 110, 10), 1));
  p.setBrush(QColor(240, 200, 60));
  p.drawPolygon(QPolygonF({QPointF(1.5, 4.5), QPointF(6, 4.5), QPointF(7.5, 3), QPointF(11.5, 3),
                           QPointF(11.5, 13.5), QPointF(1.5, 13.5)}));
  p.setBrush(QColor(255, 225, 110));
  p.drawPolygon(
      QPolygonF({QPointF(1.5, 13.5), QPointF(3.5, 7), QPointF(13.5, 7), QPointF(11.5, 13.5)}));
  p.setPen(QPen(QColor(20, 70, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9, 1.5), QPointF(14, 1.5));
  p.drawLine(QPointF(14, 1.5), QPointF(14, 6));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 70, 200));
  p.drawPolygon(QPolygonF({QPointF(11.5, 5.5), QPointF(16, 5.5), QPointF(14, 8.5)}));
}

// A blue floppy disk, 16 x 16.
void drawFloppy(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(10, 30, 110), 1));
  p.setBrush(QColor(40, 90, 200));
  p.drawPolygon(QPolygonF({QPointF(1.5, 1.5), QPointF(12.5, 1.5), QPointF(14.5, 3.5),
                           QPointF(14.5, 14.5), QPointF(1.5, 14.5)}));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(225, 230, 240));
  p.drawRect(QRectF(4, 2, 8, 5));
  p.setBrush(QColor(40, 90, 200));
  p.drawRect(QRectF(9.5, 2.8, 1.6, 3.4));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(3.5, 9, 9, 5));
  p.setPen(QPen(QColor(150, 160, 180), 0.8));
  p.drawLine(QPointF(5, 11), QPointF(11, 11));
  p.drawLine(QPointF(5, 12.8), QPointF(11, 12.8));
}

template <typename Draw>
bool write(const QString& folder, const QString& name, int size, Draw draw) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    draw(p);
  }
  const bool ok = image.save(folder + QLatin1Char('/') + name, "PNG");
  if (!ok) std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(name));
  return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_artwork FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  bool ok = write(folder, QStringLiteral("logo.png"), 51, [](QPainter& p) { drawLogo(p, 51); });
  ok &= write(folder, QStringLiteral("folder.png"), 16, drawFolder);
  ok &= write(folder, QStringLiteral("save.png"), 16, drawFloppy);
  // The icon theme's sizes; the window takes 16, 32 and 48 from its resources.
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    ok &= write(folder, QStringLiteral("icon-%1.png").arg(size), size,
                [size](QPainter& p) { drawLogo(p, size); });
  return ok ? 0 : 1;
}
