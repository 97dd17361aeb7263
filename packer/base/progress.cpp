#include "base/progress.h"

#include <algorithm>
#include <numeric>

namespace packer {

int ProgressMeter::Percent() const
{
    return static_cast<int>(std::min<std::uint64_t>(100, done_ * 100 / kWhole));
}

std::vector<ProgressShare> ProgressShare::Split(const std::vector<double>& weights) const
{
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<ProgressShare> parts;
    std::uint64_t given = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // the last part takes what rounding left, so the parts make exactly the share
        const bool last = i + 1 == weights.size();
        const double fraction = sum > 0 ? weights[i] / sum : 1.0 / static_cast<double>(weights.size());
        const std::uint64_t units =
            last ? units_ - given : std::min(units_ - given, static_cast<std::uint64_t>(fraction * units_));
        parts.push_back({meter_, units});
        given += units;
    }
    return parts;
}

void ProgressFill::Reach(std::uint64_t done)
{
    if (share_.Meter() == nullptr)
        return;
    const double fraction = static_cast<double>(done) / static_cast<double>(total_);
    const std::uint64_t units = done >= total_
                                    ? share_.Units()
                                    : std::min(share_.Units(), static_cast<std::uint64_t>(fraction * share_.Units()));
    if (units > filled_) {
        share_.Meter()->Add(units - filled_);
        filled_ = units;
    }
}

}  // namespace packer
