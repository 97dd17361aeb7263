// Start-up of a packed program against its original under Wine: the console fixture for
// x86-64 and for i686, packed at --best, each run several times in turn; the medians and their ratio.
// Noisy by nature (Wine's own start dominates); informational only. Makes and removes the Wine
// prefix of the test suites, so do not run it beside them. Prints one `name: value` per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_text.h"
#include "quiet_run.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double RunMilliseconds(const std::string& program, const std::string& folder)
{
    const Clock::time_point start = Clock::now();
    const CapturedRun run = RunCaptured({WINE_SCRIPT, "run", program, "start-up"}, folder + "/out", folder + "/err");
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run.out.find("exit ") == std::string::npos)
        throw std::runtime_error(program + " did not run under Wine: " + run.err);
    return elapsed;
}

void Print(const std::string& name, double value)
{
    std::printf("%s: %.6g\n", name.c_str(), value);
}

// Packs the console fixture of Machine ("i686", "x86_64") at --best and prints the medians of
// its original's and its packed copy's starts, and their ratio, under names with Machine.
bool MeasureMachine(const std::string& machine, const std::string& folder)
{
    const std::string original = folder + "/original_" + machine + ".exe";
    const std::string packed = folder + "/packed_" + machine + ".exe";
    std::filesystem::copy_file(WINE_FIXTURE_DIR "/" + machine + "/console.exe", original);
    if (RunQuietly({UPX_PATH, "--best", "-o", packed, original}) != 0) {
        std::fprintf(stderr, "cannot pack the %s fixture\n", machine.c_str());
        return false;
    }
    std::vector<double> originalTimes;
    std::vector<double> packedTimes;
    RunMilliseconds(original, folder);  // the first start of a machine pays for its caches
    for (int i = 0; i < kRuns; ++i) {
        originalTimes.push_back(RunMilliseconds(original, folder));
        packedTimes.push_back(RunMilliseconds(packed, folder));
    }
    const std::string name = "wine_startup_" + machine;
    Print(name + "_original_median_ms", Median(originalTimes));
    Print(name + "_packed_median_ms", Median(packedTimes));
    Print(name + "_ratio", Median(packedTimes) / Median(originalTimes));
    return true;
}

}  // namespace

// The i686 figures come through whatever route the prefix takes (the QEMU route where the kernel
// runs no 32-bit code), original and packed alike; wine_startup_route says which.
int main()
{
    char pattern[] = "/tmp/wine_startup_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    if (RunQuietly({WINE_SCRIPT, "setup", WINE_FIXTURE_DIR "/i686/console.exe"}) != 0) {
        std::fprintf(stderr, "cannot make the Wine prefix\n");
        return 1;
    }
    Print("wine_startup_runs", kRuns);
    std::printf("wine_startup_route: %s\n", FileText::Read(WINE_STATE_DIR "/probes/route").c_str());
    const bool measured = MeasureMachine("x86_64", folder) && MeasureMachine("i686", folder);
    RunQuietly({WINE_SCRIPT, "cleanup"});
    std::filesystem::remove_all(folder);
    return measured ? 0 : 1;
}
