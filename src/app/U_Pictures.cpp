/*
 * Draws the window's pictures with QPainter instead of loading them from files. Each public
 * function passes Draw a lambda that paints in a fixed square of logical units (50 for the list
 * items, 96 for the program picture). Draw supplies a transparent, antialiased pixmap at the
 * application's device pixel ratio. The helpers PaintPhoto, Star and PaintArrow take positions in
 * those same units, so a picture places them by plain coordinates, and the three colours are
 * shared by every picture.
 */
#include "app/U_Pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace vantrel {

namespace {

// The edge of each list item's picture in logical units; ProgramPicture passes its own 96 instead.
constexpr int ItemSize = 50;
const QColor Ink(0x2f, 0x3e, 0x4e);
const QColor Accent(0x2d, 0x7d, 0xd2);
const QColor Warm(0xf2, 0xa3, 0x1b);

// Drawn at the screens' device pixel ratio, so that a scaled screen shows them sharp; the
// painter works in the picture's own ASize x ASize units either way.
QPixmap Draw(int ASize, const std::function<void(QPainter&)>& APaint) {
    // Without an application object (qApp null) the ratio falls back to 1. Example: at ratio 1.5 a
    // 50-unit picture gets a 75 x 75 pixel buffer, while the painter still works in 50 x 50 units.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(ASize, ASize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's pixels are uninitialised, so it is cleared to transparent before anything is
    // painted; the areas outside the shapes must stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    APaint(painter);
    return pixmap;
}

// A photo: a frame with a sun and a hill.
void PaintPhoto(QPainter& APainter, const QRectF& ARect) {
    APainter.setPen(QPen(Ink, 2));
    APainter.setBrush(Qt::white);
    APainter.drawRoundedRect(ARect, 3, 3);
    APainter.setPen(Qt::NoPen);
    APainter.setBrush(Warm);
    // The sun is a circle centred 72% across and 30% down. Both of its radii are a tenth of the
    // width, so it stays round in a frame that is not square.
    APainter.drawEllipse(
        QPointF(ARect.left() + ARect.width() * 0.72, ARect.top() + ARect.height() * 0.3),
        ARect.width() * 0.1, ARect.width() * 0.1);
    // The hill runs from the bottom-left corner up to a peak 40% across, down to a shoulder 65%
    // across and a quarter above the bottom, then to the bottom-right corner. The 2-unit insets
    // keep it inside the frame's 2-wide pen.
    QPainterPath hill;
    hill.moveTo(ARect.left() + 2, ARect.bottom() - 2);
    hill.lineTo(ARect.left() + ARect.width() * 0.4, ARect.top() + ARect.height() * 0.45);
    hill.lineTo(ARect.left() + ARect.width() * 0.65, ARect.bottom() - ARect.height() * 0.25);
    hill.lineTo(ARect.right() - 2, ARect.bottom() - 2);
    hill.closeSubpath();
    APainter.setBrush(Accent);
    APainter.drawPath(hill);
}

// A five-pointed star made of ten vertices that alternate between the outer radius and 0.45 of it.
// The vertices are pi/5 (36 degrees) apart and start straight up at -pi/2, since y grows downward.
// Example: for radius 12 at (14, 34) the first point is (14, 22), and the next, an inner one, lies
// 5.4 from the centre.
QPainterPath Star(const QPointF& ACentre, double ARadius) {
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 ? ARadius * 0.45 : ARadius;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(ACentre.x() + radius * std::cos(angle),
                            ACentre.y() + radius * std::sin(angle));
        // The first vertex starts the path and the others are joined to it; closeSubpath adds the
        // last edge back to the start.
        i ? star.lineTo(point) : star.moveTo(point);
    }
    star.closeSubpath();
    return star;
}

// The barbs are fixed offsets of 6 units back to the left, one above the tip and one below it,
// whatever the direction of the line.
void PaintArrow(QPainter& APainter, const QPointF& AFrom, const QPointF& ATo) {
    APainter.setPen(QPen(Ink, 3, Qt::SolidLine, Qt::RoundCap));
    APainter.drawLine(AFrom, ATo);
    APainter.drawLine(ATo, ATo + QPointF(-6, -6));
    APainter.drawLine(ATo, ATo + QPointF(-6, 6));
}

} // namespace

QPixmap ExtractPreviewsPicture() {
    return Draw(ItemSize, [](QPainter& p) {
        p.setPen(QPen(Ink, 2));
        p.setBrush(QColor(0xdd, 0xe6, 0xef));
        p.drawRoundedRect(QRectF(3, 5, 26, 34), 3, 3); // the cache
        PaintPhoto(p, QRectF(20, 16, 27, 22));
        PaintArrow(p, QPointF(8, 44), QPointF(22, 44));
    });
}

QPixmap RatingsToSidecarPicture() {
    return Draw(ItemSize, [](QPainter& p) {
        p.setPen(QPen(Ink, 2));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(14, 4, 30, 40), 3, 3); // the sidecar sheet
        p.setPen(QPen(Ink.lighter(160), 2));
        // Three ruled lines, at y = 14, 21 and 28; the next step, 35, passes the limit of 34.
        for (int y = 14; y <= 34; y += 7)
            p.drawLine(QPointF(20, y), QPointF(38, y));
        p.setPen(QPen(Ink, 1.5));
        p.setBrush(Warm);
        // The star is centred on the sheet's left edge (x 14) and is drawn last, so it lies over
        // the sheet's lower-left corner.
        p.drawPath(Star(QPointF(14, 34), 12));
    });
}

QPixmap ConvertRawToJpgPicture() {
    return Draw(ItemSize, [](QPainter& p) {
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(QPen(Ink, 2));
        p.setBrush(QColor(0xdd, 0xe6, 0xef));
        p.drawRoundedRect(QRectF(2, 4, 30, 20), 3, 3);
        p.drawText(QRectF(2, 4, 30, 20), Qt::AlignCenter, QStringLiteral("RAW"));
        p.setBrush(Accent);
        p.drawRoundedRect(QRectF(18, 26, 30, 20), 3, 3);
        // The pen turns white only after the second box is outlined, so that box keeps its ink
        // outline and the JPG label shows white on the accent colour.
        p.setPen(Qt::white);
        p.drawText(QRectF(18, 26, 30, 20), Qt::AlignCenter, QStringLiteral("JPG"));
        PaintArrow(p, QPointF(8, 30), QPointF(14, 38));
    });
}

QPixmap AboutPicture() {
    return Draw(ItemSize, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Accent);
        p.drawEllipse(QRectF(5, 5, 40, 40));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(22, 12, 6, 6));
        p.drawRoundedRect(QRectF(22, 21, 6, 17), 2, 2);
    });
}

QPixmap ProgramPicture() {
    return Draw(96, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Ink);
        // A dark rounded tile with a photo inset and a star over the photo's lower-right corner.
        p.drawRoundedRect(QRectF(4, 4, 88, 88), 16, 16);
        PaintPhoto(p, QRectF(16, 22, 64, 48));
        p.setPen(QPen(Ink, 1.5));
        p.setBrush(Warm);
        p.drawPath(Star(QPointF(74, 74), 14));
    });
}

} // namespace vantrel
