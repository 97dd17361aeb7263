#pragma once

#include <QColor>
#include <QWidget>

// A horizontal progress bar: white background, a single border, filled from the left in the
// foreground colour, with the whole percentage written in its middle.
class TGauge : public QWidget {
    Q_OBJECT

public:
    explicit TGauge(QWidget* Parent = nullptr);

    int MinValue() const { return FMinValue; }
    int MaxValue() const { return FMaxValue; }
    int Progress() const { return FProgress; }
    QColor ForeColor() const { return FForeColor; }

    void SetMinValue(int Value);
    void SetMaxValue(int Value);
    void SetProgress(int Value);
    void AddProgress(int Value) { SetProgress(FProgress + Value); }
    void SetForeColor(const QColor& Value);

    // 100 * (progress - minimum) / (maximum - minimum), truncated; 0 when the range is empty.
    int PercentDone() const;
    QString PercentText() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int FilledWidth(int InnerWidth) const;

    int FMinValue = 0;
    int FMaxValue = 100;
    int FProgress = 0;
    QColor FForeColor = Qt::black;
};
