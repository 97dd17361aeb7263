#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "codec/codec.h"

// What unpacking gives back, and what a packed file's headers say about it.
namespace packer {

struct Unpacked {
    Bytes original;
    Method method = Method::Nrv2b;
    int level = kMinLevel;
};

struct Listing {
    std::uint32_t format = 0;  // the pack header's version, or the earlier container's
    Method method = Method::Nrv2b;
    int level = kMinLevel;
    std::uint64_t originalSize = 0;
    std::uint64_t packedSize = 0;
    // The earlier container kept neither of the original's headers in the open.
    std::optional<std::uint16_t> machine;
    std::optional<bool> dll;
};

}  // namespace packer
