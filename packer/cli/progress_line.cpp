#include "cli/progress_line.h"

#include <unistd.h>

#include <chrono>

#include "cli/texts.h"

namespace packer {
namespace {

constexpr std::chrono::seconds kFirstShown{1};
constexpr std::chrono::milliseconds kRewritten{250};

}  // namespace

ProgressLine::ProgressLine(const ProgressMeter& meter, const std::string& name, int fd, bool shown)
    : meter_(meter), name_(name), fd_(fd)
{
    if (shown)
        thread_ = std::jthread([this](std::stop_token stop) { Show(stop); });
}

ProgressLine::~ProgressLine()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
    if (width_ != 0)
        Write("\r" + std::string(width_, ' ') + "\r");
}

void ProgressLine::Show(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, kFirstShown, [] { return false; });  // woken only by the stop
    while (!stop.stop_requested()) {
        const std::string text = ProgressText(name_, meter_.Percent());
        Write("\r" + text);
        width_ = std::max(width_, text.size());
        wake_.wait_for(lock, stop, kRewritten, [] { return false; });
    }
}

// A terminal that takes only part of it is written the rest; one that fails is left alone, as
// the line only shows what the packer is doing.
void ProgressLine::Write(const std::string& text) const
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace packer
