// Start-up of a packed program against its original under Wine: the console fixture for
// x86-64, packed at --best, each run several times in turn; the medians and their ratio.
// Noisy by nature (Wine's own start dominates); informational only. Makes and removes the Wine
// prefix of the test suites, so do not run it beside them. Prints one `name: value` per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace

int main()
{
    char pattern[] = "/tmp/wine_startup_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string original = folder + "/original.exe";
    const std::string packed = folder + "/packed.exe";
    std::filesystem::copy_file(WINE_FIXTURE_DIR "/x86_64/console.exe", original);
    if (RunQuietly({UPX_PATH, "--best", "-o", packed, original}) != 0 ||
        RunQuietly(
            {WINE_SCRIPT, "setup", WINE_FIXTURE_DIR "/i686/console.exe", WINE_FIXTURE_DIR "/x86_64/moved.exe"}) != 0) {
        std::fprintf(stderr, "cannot pack the fixture or make the Wine prefix\n");
        return 1;
    }
    std::vector<double> originalTimes;
    std::vector<double> packedTimes;
    RunMilliseconds(original, folder);  // the first start of a prefix pays for its caches
    for (int i = 0; i < kRuns; ++i) {
        originalTimes.push_back(RunMilliseconds(original, folder));
        packedTimes.push_back(RunMilliseconds(packed, folder));
    }
    RunQuietly({WINE_SCRIPT, "cleanup"});
    std::filesystem::remove_all(folder);
    Print("wine_startup_runs", kRuns);
    Print("wine_startup_original_median_ms", Median(originalTimes));
    Print("wine_startup_packed_median_ms", Median(packedTimes));
    Print("wine_startup_ratio", Median(packedTimes) / Median(originalTimes));
    return 0;
}
