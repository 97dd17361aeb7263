#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <vector>

// What every fuzz target needs besides the code it exercises: a broken property aborts, so
// libFuzzer keeps the input, and inputs are cut into pieces at a separator.
namespace FuzzCheck {

inline void Require(bool Condition)
{
    if (!Condition)
        std::abort();
}

// Text cut at every Separator; n separators give n + 1 pieces, empty ones included.
inline std::vector<std::string_view> SplitAt(std::string_view Text, char Separator)
{
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = Text.find(Separator, start);
        pieces.push_back(Text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}

}  // namespace FuzzCheck
