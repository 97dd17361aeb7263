/*
 * Draws a progress bar: a one-pixel black border, a white inner area and a centred percentage.
 * Each setter stores its value and schedules a repaint, and painting derives the fill and the text
 * from the minimum, maximum and progress.
 */
#include "window/TGauge.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr int BorderWidth = 1;

}  // namespace

TGauge::TGauge(QWidget* Parent) : QWidget(Parent) {}

void TGauge::SetMinValue(int Value)
{
    FMinValue = Value;
    update();
}

void TGauge::SetMaxValue(int Value)
{
    FMaxValue = Value;
    update();
}

void TGauge::SetProgress(int Value)
{
    FProgress = Value;
    update();
}

void TGauge::SetForeColor(const QColor& Value)
{
    FForeColor = Value;
    update();
}

int TGauge::PercentDone() const
{
    const long long range = static_cast<long long>(FMaxValue) - FMinValue;
    if (range == 0)
        return 0;
    // The percentage is truncated: with minimum 0, maximum 3 and progress 1 it reads 33%; an empty
    // range gives 0%.
    return static_cast<int>(100LL * (static_cast<long long>(FProgress) - FMinValue) / range);
}

QString TGauge::PercentText() const
{
    return QString::number(PercentDone()) + QLatin1Char('%');
}

// The fill follows the exact ratio, clamped to the bar, not the truncated percentage.
int TGauge::FilledWidth(int InnerWidth) const
{
    const long long range = static_cast<long long>(FMaxValue) - FMinValue;
    if (range <= 0)
        return 0;
    const long long done = std::clamp(static_cast<long long>(FProgress) - FMinValue, 0LL, range);
    // In a 208-wide gauge the inner width is 206, so 1 of 3 done fills 206 * 1 / 3 = 68 pixels;
    // progress past either end is clamped.
    return static_cast<int>(InnerWidth * done / range);
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect inner = rect().adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(inner, Qt::white);
    const QRect filled(inner.topLeft(), QSize(FilledWidth(inner.width()), inner.height()));
    painter.fillRect(filled, FForeColor);

    // The text reads black over the empty part and white over the fill.
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter, PercentText());
    // Clipping to the filled part repaints only that part of the text, in white over the black
    // text drawn underneath.
    painter.setClipRect(filled);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignCenter, PercentText());
}
