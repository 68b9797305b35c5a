/*
 * Draws every picture in code with QPainter paths and gradients. The small pictures are functions
 * that draw on a 32 × 32 grid. Render scales that grid to a square pixmap of the requested size,
 * and MakeIcon gathers four such sizes into one icon, so one drawing serves any size. The About
 * picture is drawn directly at its pixmap's own size instead.
 */
#include "gui/Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <functional>

namespace kq::gui {

namespace {

// Every small picture is drawn on a 32 × 32 grid and scaled to its size.
using Drawing = std::function<void(QPainter&)>;

// The transparent fill keeps uncovered pixels see-through. Scaling by size / 32 maps the grid onto
// the pixmap: 1.5 for 48 pixels, 0.5 for 16.
QPixmap Render(int size, const Drawing& draw) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  draw(painter);
  return pixmap;
}

QIcon MakeIcon(const Drawing& draw) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(Render(size, draw));
  return icon;
}

void DrawGear(QPainter& p) {
  p.save();
  p.translate(16, 16);
  QPainterPath gear;
  constexpr int kTeeth = 8;
  for (int i = 0; i < kTeeth; ++i) {
    QPainterPath tooth;
    tooth.addRoundedRect(QRectF(-3, -15, 6, 8), 1.2, 1.2);
    // Each of the eight teeth is the same rounded rectangle, from y −15 to −7, rotated in 45°
    // steps about the centre. Its inner end lies inside the body's radius of 10.5, so the union
    // gives one outline.
    gear = gear.united(QTransform().rotate(i * 360.0 / kTeeth).map(tooth));
  }
  QPainterPath body;
  body.addEllipse(QPointF(0, 0), 10.5, 10.5);
  gear = gear.united(body);
  QPainterPath hole;
  hole.addEllipse(QPointF(0, 0), 4.2, 4.2);
  gear = gear.subtracted(hole);
  QLinearGradient fill(-12, -12, 12, 12);
  fill.setColorAt(0, QColor(0x9f, 0xb8, 0xd8));
  fill.setColorAt(1, QColor(0x3e, 0x5f, 0x8e));
  p.setPen(QPen(QColor(0x2a, 0x3f, 0x5f), 1.2));
  p.setBrush(fill);
  p.drawPath(gear);
  p.restore();
}

void DrawKey(QPainter& p) {
  // Save and restore keep the centring and the −35° tilt from carrying over to the caller's
  // painter. This matters because ChangePasswordPicture draws the padlock and then this key on one
  // painter.
  p.save();
  p.translate(16, 16);
  p.rotate(-35);
  QPainterPath key;
  key.addEllipse(QPointF(-8, 0), 6.5, 6.5);
  key.addRect(QRectF(-2.5, -2, 17, 4));
  key.addRect(QRectF(9, 2, 2.5, 4));
  key.addRect(QRectF(12.5, 2, 2, 3));
  // Winding fill and simplified merge the overlapping bow, shaft and bits into one outline, so the
  // pen strokes only the outer edge, with no seams inside.
  key.setFillRule(Qt::WindingFill);
  key = key.simplified();
  QPainterPath hole;
  hole.addEllipse(QPointF(-10, 0), 2.2, 2.2);
  key = key.subtracted(hole);
  QLinearGradient fill(0, -7, 0, 7);
  fill.setColorAt(0, QColor(0xff, 0xdf, 0x70));
  fill.setColorAt(1, QColor(0xd0, 0x90, 0x10));
  p.setPen(QPen(QColor(0x80, 0x55, 0x00), 1.2));
  p.setBrush(fill);
  p.drawPath(key);
  p.restore();
}

void DrawInformation(QPainter& p) {
  QRadialGradient fill(QPointF(12, 10), 18);
  fill.setColorAt(0, QColor(0x7c, 0xb4, 0xf0));
  fill.setColorAt(1, QColor(0x1f, 0x5c, 0xb0));
  p.setPen(QPen(QColor(0x15, 0x40, 0x80), 1.2));
  p.setBrush(fill);
  p.drawEllipse(QPointF(16, 16), 14, 14);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(16, 9), 2.4, 2.4);
  p.drawRoundedRect(QRectF(13.8, 13, 4.4, 12), 1.5, 1.5);
}

void DrawExit(QPainter& p) {
  // The door frame and the open door.
  p.setPen(QPen(QColor(0x4a, 0x32, 0x1c), 1.2));
  p.setBrush(QColor(0x3a, 0x3a, 0x3a));
  p.drawRect(QRectF(4, 3, 14, 26));
  // The door hangs from the frame's top-left corner and reaches below the frame's bottom (31
  // against 29), so it looks swung open toward the viewer.
  QPolygonF door({QPointF(4, 3), QPointF(13, 6), QPointF(13, 31), QPointF(4, 29)});
  QLinearGradient wood(4, 0, 13, 0);
  wood.setColorAt(0, QColor(0xc8, 0x8a, 0x4a));
  wood.setColorAt(1, QColor(0x8a, 0x55, 0x25));
  p.setBrush(wood);
  p.drawPolygon(door);
  p.setBrush(QColor(0xf0, 0xd0, 0x60));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(11, 17), 1.2, 1.2);
  // The arrow leading out.
  QPainterPath arrow;
  // The arrow starts at x 16, inside the frame, and ends at its tip at x 31. Its shaft lies
  // between y 14 and 20, and its head spans 9.5 to 24.5, centred on y 17.
  arrow.moveTo(16, 14);
  arrow.lineTo(23, 14);
  arrow.lineTo(23, 9.5);
  arrow.lineTo(31, 17);
  arrow.lineTo(23, 24.5);
  arrow.lineTo(23, 20);
  arrow.lineTo(16, 20);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0x90, 0x10, 0x10), 1.1));
  p.setBrush(QColor(0xe0, 0x30, 0x30));
  p.drawPath(arrow);
}

void DrawTick(QPainter& p) {
  QPainterPath tick;
  tick.moveTo(6, 17);
  tick.lineTo(13, 24);
  tick.lineTo(26, 8);
  p.setBrush(Qt::NoBrush);
  // The same path is stroked twice, first wide and dark, then narrower and light, so the light
  // stroke shows a dark rim. The cross uses the same two passes.
  p.setPen(QPen(QColor(0x1c, 0x6e, 0x28), 6.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(tick);
  p.setPen(QPen(QColor(0x3c, 0xb8, 0x4c), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(tick);
}

void DrawCross(QPainter& p) {
  for (const auto& [pen, width] :
       {std::pair{QColor(0x8c, 0x10, 0x10), 6.5}, std::pair{QColor(0xe4, 0x3c, 0x3c), 4.0}}) {
    p.setPen(QPen(pen, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(24, 24));
    p.drawLine(QPointF(24, 8), QPointF(8, 24));
  }
}

void DrawPadlock(QPainter& p) {
  // Shackle.
  QPainterPath shackle;
  shackle.moveTo(9.5, 15);
  shackle.lineTo(9.5, 10);
  // The arc's rectangle is centred at (16, 10), so the arc starts at (9.5, 10), where the left leg
  // ends. It sweeps 180° clockwise over the top to (22.5, 10).
  shackle.arcTo(QRectF(9.5, 3, 13, 14), 180, -180);
  shackle.lineTo(22.5, 15);
  p.setBrush(Qt::NoBrush);
  // Flat caps leave the legs' ends square at y 15; the body drawn next starts at y 14 and covers
  // them.
  p.setPen(QPen(QColor(0x50, 0x58, 0x60), 4, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(shackle);
  p.setPen(QPen(QColor(0xb0, 0xb8, 0xc0), 1.6, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(shackle);
  // Body.
  QLinearGradient fill(0, 14, 0, 30);
  fill.setColorAt(0, QColor(0xff, 0xd8, 0x60));
  fill.setColorAt(1, QColor(0xc0, 0x80, 0x10));
  p.setPen(QPen(QColor(0x7a, 0x50, 0x00), 1.2));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(5, 14, 22, 16), 3, 3);
  // Keyhole.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x40, 0x2a, 0x00));
  p.drawEllipse(QPointF(16, 20.5), 2.3, 2.3);
  p.drawRect(QRectF(15, 21, 2, 5));
}

void DrawCard(QPainter& p, const QRectF& r) {
  QLinearGradient fill(r.topLeft(), r.bottomRight());
  fill.setColorAt(0, QColor(0x3d, 0x7b, 0xd9));
  fill.setColorAt(1, QColor(0x1a, 0x3a, 0x80));
  // Pen width, corner radius and chip are all fractions of `r`, so the card keeps its look at any
  // size: for the icon's 28 × 18 card, the pen is 0.45 and the radius 2.
  p.setPen(QPen(QColor(0x10, 0x25, 0x55), r.height() / 40));
  p.setBrush(fill);
  const qreal radius = r.height() / 9;
  p.drawRoundedRect(r, radius, radius);
  // Chip.
  const QRectF chip(r.left() + r.width() * 0.12, r.top() + r.height() * 0.32, r.width() * 0.2,
                    r.height() * 0.3);
  QLinearGradient gold(chip.topLeft(), chip.bottomRight());
  gold.setColorAt(0, QColor(0xff, 0xe0, 0x80));
  gold.setColorAt(1, QColor(0xc8, 0x90, 0x20));
  p.setPen(QPen(QColor(0x80, 0x58, 0x08), r.height() / 60));
  p.setBrush(gold);
  p.drawRoundedRect(chip, chip.height() / 6, chip.height() / 6);
  p.drawLine(QPointF(chip.center().x(), chip.top()), QPointF(chip.center().x(), chip.bottom()));
  p.drawLine(QPointF(chip.left(), chip.center().y()), QPointF(chip.right(), chip.center().y()));
}

}  // namespace

QList<QIcon> CommandImages() {
  return {MakeIcon(DrawGear), MakeIcon(DrawKey), MakeIcon(DrawInformation), MakeIcon(DrawExit)};
}

QIcon OkGlyph() { return MakeIcon(DrawTick); }

QIcon CancelGlyph() { return MakeIcon(DrawCross); }

QPixmap PasswordPicture(int size) { return Render(size, DrawPadlock); }

QPixmap ChangePasswordPicture(int size) {
  // Draws the padlock at 0.85, nudged up and left, then the key at 0.6 in the lower right, where
  // its grid centre 16 lands at 13 + 0.6 × 16 = 22.6. Save and restore let each drawing start
  // again from Render's scale.
  return Render(size, [](QPainter& p) {
    p.save();
    p.translate(-2, -1);
    p.scale(0.85, 0.85);
    DrawPadlock(p);
    p.restore();
    p.save();
    p.translate(13, 13);
    p.scale(0.6, 0.6);
    DrawKey(p);
    p.restore();
  });
}

QPixmap AboutPicture(QSize size) {
  // Drawn at the given size in pixels rather than on the 32 grid, with every position a fraction
  // of the width or height; the About box asks for 132 × 238.
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width();
  const qreal h = size.height();

  // Background: night blue to sea green, with a soft light at the top.
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(0x1a, 0x2f, 0x63));
  sky.setColorAt(1, QColor(0x23, 0x86, 0x9a));
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(QRectF(0, 0, w, h), 6, 6);
  QRadialGradient glow(QPointF(w * 0.3, h * 0.12), w * 0.9);
  glow.setColorAt(0, QColor(255, 255, 255, 70));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(glow);
  p.drawRoundedRect(QRectF(0, 0, w, h), 6, 6);

  // The reader: a dark box with a lit face and a green lamp.
  const QRectF reader(w * 0.18, h * 0.58, w * 0.64, h * 0.2);
  QLinearGradient body(reader.topLeft(), reader.bottomLeft());
  body.setColorAt(0, QColor(0x55, 0x5c, 0x66));
  body.setColorAt(1, QColor(0x22, 0x26, 0x2c));
  p.setPen(QPen(QColor(0x10, 0x12, 0x16), 1));
  p.setBrush(body);
  p.drawRoundedRect(reader, 8, 8);
  p.setBrush(QColor(0x70, 0x78, 0x84));
  p.drawRoundedRect(reader.adjusted(8, 6, -8, -reader.height() * 0.55), 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x50, 0xe0, 0x70));
  p.drawEllipse(QPointF(reader.right() - 14, reader.bottom() - 11), 3.5, 3.5);

  // Radio waves between card and reader.
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    p.setPen(QPen(QColor(255, 255, 255, 200 - i * 50), 2.2, Qt::SolidLine, Qt::RoundCap));
    const qreal r = 12 + i * 10;
    // Angles are given in sixteenths of a degree, so each arc spans 50° to 130°, the top of a
    // circle centred just above the reader. The radii are 12, 22 and 32, and the alpha falls 200,
    // 150, 100 outward.
    p.drawArc(QRectF(w / 2 - r, h * 0.56 - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
  }

  // The member card, tilted above the reader.
  p.save();
  p.translate(w / 2, h * 0.27);
  p.rotate(-12);
  // The card's height comes from the width (0.46 w), so it keeps its proportions in a tall
  // picture; at w = 132 it is about 95 × 61 pixels.
  const QRectF card(-w * 0.36, -w * 0.23, w * 0.72, w * 0.46);
  DrawCard(p, card);
  QFont brand = p.font();
  brand.setBold(true);
  // The text height is a fraction of the card's height, but at least 8 pixels: 60.72 × 0.26 ≈
  // 15.8, which rounds to 16 at w = 132.
  brand.setPixelSize(qMax(8, qRound(card.height() * 0.26)));
  p.setFont(brand);
  p.setPen(QColor(0xff, 0xf2, 0xc0));
  p.drawText(card.adjusted(0, 0, -card.width() * 0.08, -card.height() * 0.12),
             Qt::AlignRight | Qt::AlignBottom, QStringLiteral("KQ"));
  p.restore();

  // The name at the foot.
  QFont name = p.font();
  name.setBold(true);
  name.setPixelSize(qMax(8, qRound(w * 0.11)));
  p.setFont(name);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, h * 0.82, w, h * 0.12), Qt::AlignCenter, QStringLiteral("KavrinQelt"));
  return pixmap;
}

QIcon ApplicationIcon() {
  return MakeIcon([](QPainter& p) { DrawCard(p, QRectF(2, 7, 28, 18)); });
}

}  // namespace kq::gui
