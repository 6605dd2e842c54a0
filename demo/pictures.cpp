#include "pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>
#include <cmath>

namespace wyn::demo {

namespace {

constexpr double kHandSide = 233.0;

// A finger as a capsule from its tip centre towards the palm.
QPainterPath Finger(QPointF aTip, QPointF aBase, double aWidth) {
  QPainterPath spine;
  spine.moveTo(aTip);
  spine.lineTo(aBase);
  QPainterPathStroker stroker;
  stroker.setWidth(aWidth);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(spine);
}

// The left hand in a 233 x 233 square: fingertip centres at the finger buttons' centres.
QPainterPath LeftHand() {
  QPainterPath palm;
  palm.addRoundedRect(QRectF(36, 104, 128, 118), 38, 38);
  QPainterPath wrist;
  wrist.addRect(QRectF(62, 196, 80, 37));

  QPainterPath hand = palm.united(wrist);
  hand = hand.united(Finger({42.5, 64.5}, {52, 134}, 24));     // little
  hand = hand.united(Finger({75.5, 38.5}, {80, 130}, 27));     // ring
  hand = hand.united(Finger({109.5, 22.5}, {110, 128}, 28));   // middle
  hand = hand.united(Finger({142.5, 38.5}, {140, 130}, 27));   // index
  hand = hand.united(Finger({189.5, 106.5}, {150, 178}, 30));  // thumb
  return hand.simplified();
}

}  // namespace

QPixmap DrawLogo(const QSize& aSize) {
  QPixmap pixmap(aSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  const QRectF frame = QRectF(QPointF(0, 0), QSizeF(aSize)).adjusted(2, 2, -2, -2);
  QLinearGradient background(frame.topLeft(), frame.bottomRight());
  background.setColorAt(0, QColor(0x1E, 0x4F, 0x91));
  background.setColorAt(1, QColor(0x0B, 0x25, 0x4A));
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(frame, 14, 14);

  // Ridges: nested arcs around a core, opening downwards like a fingertip's loop.
  const QPointF centre = frame.center() + QPointF(0, frame.height() * 0.06);
  const double unit = std::min(frame.width(), frame.height()) / 2.0;
  QPen ridge(QColor(0xD8, 0xE8, 0xFF), std::max(1.5, unit * 0.045), Qt::SolidLine, Qt::RoundCap);
  p.setPen(ridge);
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 8; ++i) {
    const double rx = unit * (0.12 + 0.095 * i);
    const double ry = unit * (0.16 + 0.105 * i);
    const QRectF box(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry);
    const int gap = 40 - i * 2 + (i % 3) * 6;  // where each ridge breaks, in degrees
    p.drawArc(box, (270 + gap / 2) * 16, (360 - gap) * 16);
  }
  // A ridge ending and a bifurcation, the details a matcher looks for.
  p.drawLine(QPointF(centre.x() - unit * 0.05, centre.y() + unit * 0.05),
             QPointF(centre.x() - unit * 0.05, centre.y() + unit * 0.45));
  p.drawLine(QPointF(centre.x() + unit * 0.08, centre.y() + unit * 0.12),
             QPointF(centre.x() + unit * 0.22, centre.y() + unit * 0.52));
  return pixmap;
}

QPixmap DrawHand(bool aRightHand, int aSide) {
  QPixmap pixmap(aSide, aSide);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double scale = aSide / kHandSide;  // proportional
  QTransform transform;
  if (aRightHand) {
    transform.translate(aSide, 0);
    transform.scale(-scale, scale);
  } else {
    transform.scale(scale, scale);
  }
  p.setTransform(transform);
  p.setPen(QPen(QColor(0x33, 0x33, 0x33), 2.0 / scale));
  p.setBrush(QColor(0xFF, 0xF4, 0xE6));
  p.drawPath(LeftHand());
  return pixmap;
}

}  // namespace wyn::demo
