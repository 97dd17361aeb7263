#include "base/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace packer {
namespace {

// Takes the jobs not yet taken, one at a time, until none is left.
void TakeJobs(const std::vector<std::function<void()>>& jobs, std::atomic<std::size_t>& next,
              std::vector<std::exception_ptr>& failures)
{
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
        try {
            jobs[i]();
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }
}

}  // namespace

unsigned ThreadCount(unsigned requested)
{
    return std::max(1u, requested != 0 ? requested : std::thread::hardware_concurrency());
}

void RunSideBySide(unsigned threads, const std::vector<std::function<void()>>& jobs)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(jobs.size());
    const std::size_t helpers = std::min<std::size_t>(ThreadCount(threads), jobs.size()) - (jobs.empty() ? 0 : 1);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < helpers; ++i)
            workers.emplace_back([&] { TakeJobs(jobs, next, failures); });
        TakeJobs(jobs, next, failures);
    }  // the workers are joined here
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace packer
