// What a large text costs the message box: the real box, opened on the offscreen platform,
// painted once and closed, with 1 MB of packer output (128 lines of 8192 bytes) against one
// short line. Prints name: value lines.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>

#include "window/helpers.h"

namespace {

constexpr int Runs = 5;

// Paints the box as soon as it is up, then closes it.
void CloseOnceShown()
{
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            CloseOnceShown();
            return;
        }
        box->repaint();
        box->close();
    });
}

double MsPerBox(const std::string& Text)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Runs; ++i) {
        CloseOnceShown();
        MBox::Info(Text, true, MBox::TFace::FixedPitch);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6 / Runs;
}

std::string Megabyte()
{
    std::string text;
    for (int line = 0; line < 128; ++line)
        text += std::string(8192, static_cast<char>('a' + line % 26)) + "\r\n";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double oneLine = MsPerBox("packdrop packer 1.0: packed 1 file\r\n");
    const double megabyte = MsPerBox(Megabyte());
    std::printf("runs: %d\n", Runs);
    std::printf("box_one_line_ms: %.1f\n", oneLine);
    std::printf("box_1mb_ms: %.1f\n", megabyte);
    std::printf("box_1mb_to_one_line_ratio: %.1f\n", megabyte / oneLine);
    return 0;
}
