#include "base/refusal_table.h"

namespace packer {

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
