#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/progress.h"

// The line that shows on a terminal how far the packing of a file has come.
namespace packer {

// While it lasts, writes "NAME  42%" to the file descriptor on one line, rewritten in place,
// from a second after it began (a file packed sooner shows nothing), and clears the line when
// it ends. It writes nothing at all unless shown, which the caller decides (a terminal only).
class ProgressLine {
public:
    ProgressLine(const ProgressMeter& meter, const std::string& name, int fd, bool shown);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

private:
    void Show(std::stop_token stop);
    void Write(const std::string& text) const;

    const ProgressMeter& meter_;
    const std::string name_;
    const int fd_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::size_t width_ = 0;  // of the line written, 0 while none is
    std::jthread thread_;    // last: it starts once everything it reads is set
};

}  // namespace packer
