#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// How far the packing of a file has come, filled from any thread by the pieces of work it is
// made of, each given its share of the whole beforehand.
namespace packer {

class ProgressMeter {
public:
    static constexpr std::uint64_t kWhole = std::uint64_t{1} << 40;
    void Add(std::uint64_t units) { done_ += units; }
    // 0 to 100, never more.
    int Percent() const;

private:
    std::atomic<std::uint64_t> done_{0};
};

// A share of a meter's whole. A share made by default belongs to no meter and counts nothing.
class ProgressShare {
public:
    ProgressShare() = default;
    explicit ProgressShare(ProgressMeter& meter) : meter_(&meter), units_(ProgressMeter::kWhole) {}
    // Parts of this share in proportion to the weights, which together make the whole of it.
    std::vector<ProgressShare> Split(const std::vector<double>& weights) const;
    // Fills the whole share at once, for work that turned out not to be needed.
    void FillAll() const
    {
        if (meter_)
            meter_->Add(units_);
    }
    ProgressMeter* Meter() const { return meter_; }
    std::uint64_t Units() const { return units_; }

private:
    ProgressShare(ProgressMeter* meter, std::uint64_t units) : meter_(meter), units_(units) {}
    ProgressMeter* meter_ = nullptr;
    std::uint64_t units_ = 0;
};

// Fills one share as a piece of work goes on from 0 to its total, and whatever is left of it
// when the piece ends, however it ends.
class ProgressFill {
public:
    ProgressFill(const ProgressShare& share, std::uint64_t total) : share_(share), total_(total) {}
    ProgressFill(const ProgressFill&) = delete;
    ProgressFill& operator=(const ProgressFill&) = delete;
    ~ProgressFill() { Reach(total_); }
    void Reach(std::uint64_t done);

private:
    ProgressShare share_;
    std::uint64_t total_;
    std::uint64_t filled_ = 0;
};

}  // namespace packer
