// What the 50 ms turns of console capture cost against starting the same command and waiting
// for it directly. Prints name: value lines.

#include <QCoreApplication>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "GrabConsole.h"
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

void SpawnAndWait(const std::vector<std::string>& Args, const std::string& File)
{
    std::vector<char*> argv;
    for (const std::string& arg : Args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, File.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Silent, so the direct run does not need pipes to be the same command.
    const std::string command = TestPacker::ActionCommand({TestPacker::Action("exit", "0")});
    const std::vector<std::string> args = Process::SplitCommandLine(command);
    const std::string file = Process::FindProgram(args.front());

    const double captured = MsPerRun([&] {
        TStringList out;
        TStringList err;
        CaptureConsole(command, out, err);
    });
    const double direct = MsPerRun([&] { SpawnAndWait(args, file); });

    std::printf("runs: %d\n", Runs);
    std::printf("capture_ms_per_run: %.2f\n", captured);
    std::printf("spawn_wait_ms_per_run: %.2f\n", direct);
    std::printf("capture_to_spawn_ratio: %.1f\n", captured / direct);
    return 0;
}
