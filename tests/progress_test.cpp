// The status bar's gauge and clock: the gauge widget, the elapsed-time text and the four
// progress operations of the main window.
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "form_sandbox.h"
#include "platform/ticks.h"
#include "window/Main.h"
#include "window/TGauge.h"

namespace {

struct ElapsedCase {
    std::uint32_t Milliseconds;
    const char* Text;

    // PrintTo makes gtest name a failing parameter by its millisecond count instead of dumping raw
    // bytes.
    friend void PrintTo(const ElapsedCase& Case, std::ostream* Out) { *Out << Case.Milliseconds << " ms"; }
};

class ElapsedText : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedText, IsTheTimeOfDayWithThePartSecondDropped)
{
    EXPECT_EQ(FormatElapsed(GetParam().Milliseconds), GetParam().Text);
}

// The text wraps at a day and drops the part second. For example, 3'725'000 ms is 3725 s, which is
// 1 h 2 min 5 s. 90'061'000 ms is 25 h 1 min 1 s and shows as 01:01:01.
INSTANTIATE_TEST_SUITE_P(Clock, ElapsedText,
                         ::testing::Values(ElapsedCase{0, "00:00:00"}, ElapsedCase{999, "00:00:00"},
                                           ElapsedCase{1'999, "00:00:01"}, ElapsedCase{3'725'000, "01:02:05"},
                                           ElapsedCase{86'399'999, "23:59:59"}, ElapsedCase{86'400'000, "00:00:00"},
                                           ElapsedCase{90'061'000, "01:01:01"},
                                           // 49 days, 17:02:47.295: the largest tick difference.
                                           ElapsedCase{std::numeric_limits<std::uint32_t>::max(), "17:02:47"}));

struct PercentCase {
    int Min;
    int Max;
    int Progress;
    int Percent;

    friend void PrintTo(const PercentCase& Case, std::ostream* Out)
    {
        *Out << Case.Progress << " of " << Case.Min << ".." << Case.Max;
    }
};

class GaugePercent : public ::testing::TestWithParam<PercentCase> {};

// The percent is (Progress - Min) * 100 / (Max - Min), truncated. So 2 of 0..3 gives 66, and 15 of
// 10..20 gives 5 * 100 / 10 = 50. The range 0..0 gives 0 rather than dividing by zero.
TEST_P(GaugePercent, IsTruncatedAndZeroForAnEmptyRange)
{
    TGauge gauge;
    gauge.SetMinValue(GetParam().Min);
    gauge.SetMaxValue(GetParam().Max);
    gauge.SetProgress(GetParam().Progress);
    EXPECT_EQ(gauge.PercentDone(), GetParam().Percent);
    EXPECT_EQ(gauge.PercentText().toStdString(), std::to_string(GetParam().Percent) + "%");
}

INSTANTIATE_TEST_SUITE_P(Gauge, GaugePercent,
                         ::testing::Values(PercentCase{0, 0, 0, 0}, PercentCase{0, 3, 0, 0}, PercentCase{0, 3, 1, 33},
                                           PercentCase{0, 3, 2, 66}, PercentCase{0, 3, 3, 100},
                                           PercentCase{10, 20, 15, 50}, PercentCase{0, 7, 6, 85},
                                           PercentCase{0, 2'000'000'000, 1'999'999'999, 99}));

// White background, single dark border, grey fill from the left in proportion.
TEST(GaugeDrawing, FillsFromTheLeftInsideABorder)
{
    TGauge gauge;
    gauge.resize(208, 15);
    gauge.SetForeColor(QColor(0x80, 0x80, 0x80));
    // With 0..4 and progress 1 the fill is a quarter; 206 / 4 = 51.5 truncates to 51 pixels.
    gauge.SetMaxValue(4);
    gauge.SetProgress(1);
    const QImage image = gauge.grab().toImage();

    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(207, 14), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(10, 7), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(image.pixelColor(200, 7), QColor(Qt::white));
    // A quarter of the 206 inner pixels is filled: 51, from x = 1 to 51.
    EXPECT_EQ(image.pixelColor(51, 2), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(image.pixelColor(52, 2), QColor(Qt::white));
}

class Progress : public ::testing::Test {
protected:
    // Clearing the override in the destructor gives later tests the real tick count again.
    ~Progress() override { Ticks::SetTickCountForTesting(std::nullopt); }

    FormSandbox Sandbox;
    // Sandbox is declared before Form, so the form exists when this reference is bound.
    TMainForm& Form = Sandbox.Form();
};

TEST_F(Progress, GaugeCoversPanelOneAndCountsTheFiles)
{
    Form.StartProgress(3);
    TGauge* gauge = Form.Gauge();
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->parentWidget(), Form.Status);
    // The gauge sits inside panel 1, whose geometry is checked next: 69 = 67 + 2, 3 = 2 + 1, 208 =
    // 212 - 4 and 15 = 17 - 2.
    EXPECT_EQ(gauge->geometry(), QRect(69, 3, 208, 15));
    // Panel 1 reaches the window's edge, as the platform's last panel does, and holds the gauge.
    EXPECT_EQ(Form.StatusPanels[1]->geometry(), QRect(67, 2, 212, 17));
    EXPECT_TRUE(Form.StatusPanels[1]->geometry().contains(gauge->geometry()));
    EXPECT_TRUE(gauge->isVisibleTo(&Form));
    EXPECT_EQ(gauge->ForeColor(), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(gauge->PercentText(), "0%");
    // With 3 files each step adds a third, truncated: 33, 66, then 100.
    for (const char* shown : {"33%", "66%", "100%"}) {
        Form.StepProgress();
        EXPECT_EQ(gauge->PercentText(), shown);
    }
}

TEST_F(Progress, NoFilesShowNoPercentAndSteppingWithoutAGaugeDoesNothing)
{
    // Stepping before any StartProgress must not create a gauge.
    Form.StepProgress();
    EXPECT_EQ(Form.Gauge(), nullptr);
    // Zero files give the empty range 0..0, which shows 0%.
    Form.StartProgress(0);
    ASSERT_NE(Form.Gauge(), nullptr);
    EXPECT_EQ(Form.Gauge()->PercentText(), "0%");
}

TEST_F(Progress, StopRemovesTheGaugeAndResetsTheClock)
{
    Ticks::SetTickCountForTesting(5'000);
    Form.StartProgress(2);
    EXPECT_TRUE(Form.Timer->isActive());
    EXPECT_EQ(Form.Timer->interval(), 1000);
    Ticks::SetTickCountForTesting(5'000 + 3'725'000);
    // TimerTimer is called directly instead of waiting for the QTimer. The 3'725'000 ms since the
    // start tick show as 01:02:05.
    Form.TimerTimer();
    EXPECT_EQ(Form.StatusPanels[0]->text(), "01:02:05");

    Form.StopProgress();
    EXPECT_EQ(Form.Gauge(), nullptr);
    // The gauge must be gone from the status bar's children too, not just from the form's
    // accessor.
    EXPECT_EQ(Form.Status->findChild<TGauge*>(), nullptr);
    EXPECT_FALSE(Form.Timer->isActive());
    EXPECT_EQ(Form.StatusPanels[0]->text(), "00:00:00");
}

TEST_F(Progress, ClockRunsOnAcrossTheWrapOfTheTickCount)
{
    Ticks::SetTickCountForTesting(0xFFFF'F000u);
    Form.StartProgress(1);
    Ticks::SetTickCountForTesting(0x0000'0BB7u);  // 4 096 + 2 999 ms later
    Form.TimerTimer();
    // The elapsed time is taken modulo 2^32: 0x1000 + 0xBB7 = 7095 ms, which shows as 00:00:07.
    EXPECT_EQ(Form.StatusPanels[0]->text(), "00:00:07");
}

}  // namespace
