#include "shell/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ferrolink {

namespace {

// The design is laid out on a 48-unit square. Small sizes get relatively
// thicker strokes so the links stay visible at 16 pixels.
constexpr qreal kDesignSize = 48.0;

void drawLink(QPainter& painter, const QPointF& centre, qreal strokeUnits, const QColor& colour)
{
    painter.save();
    painter.translate(centre);
    painter.rotate(-45.0);
    QPen pen(colour, strokeUnits);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(-11.0, -6.5, 22.0, 13.0), 6.5, 6.5);
    painter.restore();
}

} // namespace

QImage drawIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kDesignSize, size / kDesignSize);

    // Tile.
    QLinearGradient tileFill(0.0, 0.0, 0.0, kDesignSize);
    tileFill.setColorAt(0.0, QColor(0x2f, 0x6d, 0xa8));
    tileFill.setColorAt(1.0, QColor(0x14, 0x3a, 0x63));
    painter.setPen(QPen(QColor(0x0b, 0x24, 0x40), 1.5));
    painter.setBrush(tileFill);
    painter.drawRoundedRect(QRectF(1.0, 1.0, 46.0, 46.0), 9.0, 9.0);

    const qreal stroke = size <= 16 ? 6.0 : size <= 32 ? 5.0 : 4.5;
    const QColor steel(0xd8, 0xe2, 0xec);
    const QColor orange(0xf5, 0xa6, 0x23);

    // Far link, then the near link over it, set off by a rim of the
    // tile's dark blue where it crosses the far one.
    drawLink(painter, QPointF(18.0, 30.0), stroke, steel);
    drawLink(painter, QPointF(30.0, 18.0), stroke + 3.0, QColor(0x14, 0x3a, 0x63));
    drawLink(painter, QPointF(30.0, 18.0), stroke, orange);

    // A short radio wave in the top-left corner.
    QPen wave(steel, size <= 16 ? 3.0 : 2.5);
    wave.setCapStyle(Qt::RoundCap);
    painter.setPen(wave);
    painter.drawArc(QRectF(6.0, 6.0, 16.0, 16.0), 100 * 16, 70 * 16);
    return image;
}

QIcon appIcon()
{
    QIcon icon;
    for (const int size : kIconSizes)
        icon.addPixmap(QPixmap::fromImage(drawIconImage(size)));
    return icon;
}

} // namespace ferrolink
