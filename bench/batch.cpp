// What the window adds to a batch: 20 PE files of about 1 MB dropped on an offscreen main
// window, against the same packer command lines run directly one after the other (spawn,
// blocking wait, output to /dev/null). Prints name: value lines.

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drop_events.h"
#include "engine/MainCommands.h"
#include "event_turns.h"
#include "form_sandbox.h"
#include "pe_builder.h"
#include "platform/process.h"
#include "quiet_run.h"

namespace {

constexpr int FileCount = 20;
constexpr std::size_t FileSize = 1 << 20;

std::vector<std::string> WriteFixtures(const std::string& Folder)
{
    std::filesystem::create_directory(Folder);
    std::vector<std::string> files;
    for (int i = 0; i < FileCount; ++i) {
        files.push_back(Folder + "/f" + std::to_string(i) + ".exe");
        pe_fixture::WriteBytes(files.back(), pe_fixture::BuildLargePe(i % 2 == 1, FileSize, i + 1).bytes);
    }
    return files;
}

double DirectMs(const MainCommands::TPackerSettings& Settings, const std::vector<std::string>& Files)
{
    QElapsedTimer clock;
    clock.start();
    for (const std::string& file : Files)
        RunQuietly(Process::SplitCommandLine(MainCommands::CompressCommand(Settings, file)));
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

struct BatchFigures {
    double Ms = 0;
    double MaxGapMs = 0;
};

BatchFigures DroppedMs(TMainForm& Form, const std::vector<std::string>& Files)
{
    QElapsedTimer clock;
    qint64 lastTurn = -1;
    qint64 maxGap = 0;
    EveryTurn watch([&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTurn >= 0)
            maxGap = std::max(maxGap, now - lastTurn);
        lastTurn = now;
    });
    clock.start();
    DropEvents::Drop(&Form, DropEvents::CentreIn(Form.PnlComp), DropEvents::UriList(Files));
    return {static_cast<double>(clock.nsecsElapsed()) / 1e6, static_cast<double>(maxGap) / 1e6};
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    FormSandbox sandbox;
    sandbox.UsePacker(UPX_PATH);
    TMainForm& form = sandbox.Form();
    form.show();
    const MainCommands::TPackerSettings settings = form.Settings();

    const std::vector<std::string> direct = WriteFixtures(sandbox.Folder().Path() + "/direct");
    const std::vector<std::string> dropped = WriteFixtures(sandbox.Folder().Path() + "/dropped");
    const double directMs = DirectMs(settings, direct);
    const BatchFigures batch = DroppedMs(form, dropped);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files: %d\n", FileCount);
    std::printf("direct_ms: %.1f\n", directMs);
    std::printf("batch_ms: %.1f\n", batch.Ms);
    std::printf("batch_ratio: %.3f\n", batch.Ms / directMs);
    std::printf("overhead_per_run_ms: %.1f\n", (batch.Ms - directMs) / FileCount);
    std::printf("max_event_gap_ms: %.1f\n", batch.MaxGapMs);
    std::printf("peak_rss_mb: %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    // The batch must have packed everything: one report and no error box.
    std::printf("boxes_shown: %zu\n", sandbox.Boxes.Boxes().size());
    return 0;
}
