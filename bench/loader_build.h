#pragma once

// The loader's decoders, CRC-32, first check and branch filter as the loader builds them (its
// code flags), compiled for the host under names of their own beside packer_core's copies.

#include <cstdint>

#include "loader/decode/lzma_decode.h"
#include "loader/format/pack_format.h"

extern "C" {
int loader_build_nrv2b_decode(const std::uint8_t* src, std::uint32_t src_size, std::uint8_t* dst,
                              std::uint32_t dst_size);
int loader_build_nrv2d_decode(const std::uint8_t* src, std::uint32_t src_size, std::uint8_t* dst,
                              std::uint32_t dst_size);
int loader_build_lzma_decode(const std::uint8_t* src, std::uint32_t src_size, std::uint8_t* dst, std::uint32_t dst_size,
                             lzma_decode_prob* probs);
void loader_build_branch_filter_image(std::uint8_t* image, int direction);
std::uint32_t loader_build_loader_crc32(std::uint32_t crc, const std::uint8_t* data, std::uint32_t size);
std::uint32_t loader_build_loader_mapped_crc(const std::uint8_t* base, std::uintptr_t delta,
                                             const struct PackSkip skips[PACK_SKIP_COUNT]);
}

namespace loader_build {

// Whether the stream of a pack header's method decodes to exactly dst_size bytes.
inline bool Decode(std::uint8_t method, const std::uint8_t* src, std::uint32_t src_size, std::uint8_t* dst,
                   std::uint32_t dst_size)
{
    static lzma_decode_prob probs[LZMA_DECODE_PROBS_MAX];
    switch (method) {
    case PACK_METHOD_NRV2B: return loader_build_nrv2b_decode(src, src_size, dst, dst_size) == 0;
    case PACK_METHOD_NRV2D: return loader_build_nrv2d_decode(src, src_size, dst, dst_size) == 0;
    case PACK_METHOD_LZMA: return loader_build_lzma_decode(src, src_size, dst, dst_size, probs) == 0;
    default: return false;
    }
}

}  // namespace loader_build
