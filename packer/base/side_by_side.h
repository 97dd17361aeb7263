#pragma once

#include <functional>
#include <vector>

// Work the packer does on several threads at once, its result the same on any number of them.
namespace packer {

// The number of threads a request for threads (0: one per core) comes to, at least 1.
unsigned ThreadCount(unsigned requested);

// Runs every job once, on up to ThreadCount(threads) threads, the caller's among them, and
// returns when all have ended. Each job must write only what is its own, so what they leave
// does not depend on the number of threads. The exception of the first job (in their order)
// that threw is thrown again once every job has ended.
void RunSideBySide(unsigned threads, const std::vector<std::function<void()>>& jobs);

}  // namespace packer
