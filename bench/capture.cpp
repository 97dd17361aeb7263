// What the 50 ms turns of console capture cost against starting the same command and waiting
// for it directly. Prints name: value lines.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/GrabConsole.h"
#include "platform/process.h"
#include "testpacker_plan.h"

namespace {

constexpr int Runs = 20;

double MsPerRun(const std::function<void()>& Run)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Runs; ++i)
        Run();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / Runs;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Silent, so the direct run need not read its pipes.
    const std::string command = TestPacker::ActionCommand({TestPacker::Action("exit", "0")});

    const double captured = MsPerRun([&] {
        TStringList out;
        TStringList err;
        GrabConsole::CaptureConsole(command, out, err);
    });
    // The same start, then a plain blocking wait as the child goes out of scope.
    const double direct = MsPerRun([&] { Process::TChild::Start(command); });

    std::printf("runs: %d\n", Runs);
    std::printf("capture_ms_per_run: %.2f\n", captured);
    std::printf("spawn_wait_ms_per_run: %.2f\n", direct);
    std::printf("capture_to_spawn_ratio: %.1f\n", captured / direct);
    return 0;
}
