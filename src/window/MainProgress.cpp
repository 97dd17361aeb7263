// The status bar's gauge and clock of TMainForm.
#include <QColor>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

#include "platform/ticks.h"
#include "window/Main.h"
#include "window/TGauge.h"

namespace {

constexpr std::uint32_t MillisecondsPerDay = 86'400'000;
const QColor GaugeColor(0x80, 0x80, 0x80);
const char* const IdleClock = "00:00:00";

}  // namespace

std::string FormatElapsed(std::uint32_t Milliseconds)
{
    const std::uint32_t seconds = Milliseconds % MillisecondsPerDay / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// The gauge covers panel 1, inside its frame: left 69, top 3, 208 wide, 15 high with the status
// bar's design size.
void TMainForm::StartProgress(int Count)
{
    if (!FGauge) {
        FGauge = std::make_unique<TGauge>(Status);
        FGauge->SetForeColor(GaugeColor);
        FGauge->setGeometry(StatusPanelWidths[0] + Status->x() + 4, 3, StatusPanelWidths[1], Status->height() - 4);
        FGauge->SetMinValue(0);
        FGauge->SetMaxValue(Count);
        FGauge->SetProgress(0);
        FGauge->show();
    }
    FStartTick = Ticks::GetTickCount();
    Timer->start();
}

void TMainForm::StepProgress()
{
    if (FGauge)
        FGauge->AddProgress(1);
}

void TMainForm::StopProgress()
{
    FGauge.reset();
    Timer->stop();
    StatusPanels[0]->setText(QString::fromLatin1(IdleClock));
}

// The difference is taken modulo 2^32, so a wrap of the tick count does not disturb the clock.
void TMainForm::TimerTimer()
{
    const std::uint32_t elapsed = Ticks::GetTickCount() - FStartTick;
    StatusPanels[0]->setText(QString::fromStdString(FormatElapsed(elapsed)));
}
