/*
 * Draws the program icon with QPainter in a 32-unit design space scaled to the requested size: a
 * tile, a sheet with a folded corner, and two arrows pointing at it. AppIcon bundles the 16 and 32
 * pixel drawings.
 */
#include "window/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal DesignSize = 32.0;

void DrawTile(QPainter& Painter)
{
    Painter.setPen(QPen(QColor(0x2F, 0x5F, 0x8F), 1.0));
    Painter.setBrush(QColor(0xA6, 0xCA, 0xF0));
    // The half-unit offsets put one-unit lines on pixel centres at 32 pixels, and the 31-unit
    // square keeps the pen inside the pixmap.
    Painter.drawRoundedRect(QRectF(0.5, 0.5, 31.0, 31.0), 5.0, 5.0);
}

// The file being packed: a short, wide sheet with a folded corner.
void DrawSheet(QPainter& Painter)
{
    QPainterPath sheet;
    sheet.moveTo(7.5, 11.5);
    sheet.lineTo(20.5, 11.5);
    sheet.lineTo(24.5, 15.5);
    sheet.lineTo(24.5, 20.5);
    sheet.lineTo(7.5, 20.5);
    sheet.closeSubpath();
    Painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.0));
    Painter.setBrush(Qt::white);
    Painter.drawPath(sheet);
    Painter.setBrush(QColor(0xC0, 0xDC, 0xC0));
    Painter.drawPolygon(QPolygonF({QPointF(20.5, 11.5), QPointF(20.5, 15.5), QPointF(24.5, 15.5)}));
}

// An arrow pointing at the sheet from above (Direction 1) or from below (Direction -1).
void DrawArrow(QPainter& Painter, qreal TipY, int Direction)
{
    // Example: Direction 1 with TipY 10 puts the base at 3 and the shoulders at 6, pointing down
    // at the sheet's top edge at 11.5; Direction -1 with TipY 22 gives base 29 and shoulders 26,
    // pointing up at its bottom edge at 20.5.
    const qreal baseY = TipY - Direction * 7.0;
    const qreal shoulderY = TipY - Direction * 4.0;
    const QPolygonF arrow({QPointF(16.0, TipY), QPointF(21.0, shoulderY), QPointF(18.0, shoulderY),
                           QPointF(18.0, baseY), QPointF(14.0, baseY), QPointF(14.0, shoulderY),
                           QPointF(11.0, shoulderY)});
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x1F, 0x7A, 0x3A));
    Painter.drawPolygon(arrow);
}

}  // namespace

QPixmap AppIconPixmap(int Size)
{
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels each design unit becomes half a pixel.
    painter.scale(Size / DesignSize, Size / DesignSize);
    DrawTile(painter);
    DrawSheet(painter);
    DrawArrow(painter, 10.0, 1);
    DrawArrow(painter, 22.0, -1);
    return pixmap;
}

QIcon AppIcon()
{
    QIcon icon;
    icon.addPixmap(AppIconPixmap(16));
    icon.addPixmap(AppIconPixmap(32));
    return icon;
}
