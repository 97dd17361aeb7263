#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "pack_header.h"
#include "packer.h"

// What the unpacker's targets share: the input with every checksum before the original's made
// right again, so the checks behind them are reached, and a refusal that must call the file
// damaged or not the packer's, never a fault of the packer's own.
namespace FuzzCheck {

template <typename Check>
void CheckResealed(const std::uint8_t* Data, std::size_t Size, Check check)
{
    packer::Bytes packed(Data, Data + Size);
    try {
        pack_header::Reseal(packed);
        check(packer::ByteView(packed));
    } catch (const packer::PackerError& error) {
        Require(error.kind() != packer::Failure::Internal);
    }
}

}  // namespace FuzzCheck
