#include "base/refusal_table.h"

#include "base/limits.h"

namespace packer {

static_assert(kMaxOriginalSize == std::uint64_t{1} << 30 && kMaxImageSize == std::uint64_t{1} << 30,
              "the lines of TooLarge, InputTooLarge and ImageTooLarge say 1 GiB");

std::string RefusalText(Refusal reason, std::string_view value)
{
    std::string text(kRefusals[static_cast<std::size_t>(reason)].message);
    if (const std::size_t at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

void Refuse(Refusal reason, std::string_view value)
{
    throw PackerError(RefusalText(reason, value), kRefusals[static_cast<std::size_t>(reason)].kind);
}

void RefuseUnless(bool condition, Refusal reason)
{
    if (!condition)
        Refuse(reason);
}

}  // namespace packer
