#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"

// liblzma as the reference the loader's LZMA decoder is held to: its raw LZMA1 encoder (the
// LZMA_FILTER_LZMA1EXT filter, a properties byte in front, as the loader reads a stream) and its
// raw decoder told the decoded size, for any stream, sound or not.
namespace liblzma_reference {

struct Settings {
    std::uint32_t lc = 3;
    std::uint32_t lp = 0;
    std::uint32_t pb = 2;
    std::uint32_t preset = 6;  // may carry LZMA_PRESET_EXTREME
    bool endMarker = false;    // the end marker after the data, which the loader's streams leave out
};

std::uint8_t PropertiesByte(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb);
// lc, lp and pb as liblzma reads a properties byte; nothing when it refuses the byte.
std::optional<Settings> ReadProperties(std::uint8_t properties);

// The properties byte and what the encoder writes for data.
packer::Bytes Compress(packer::ByteView data, const Settings& settings = {});

// What liblzma's decoder makes of a properties byte and range coder bytes when told the stream
// holds dstSize bytes and has no end marker: those bytes when it ends there having used the
// whole stream; nothing when it refuses the stream, wants more of it or leaves some unused.
// Its dictionary holds the whole output, so a match may reach back to the first byte.
std::optional<packer::Bytes> Decompress(packer::ByteView stream, std::uint32_t dstSize);
// The same into out, whose size is dstSize: whether the decoder accepts the stream.
bool DecompressInto(packer::ByteView stream, std::span<std::uint8_t> out);

// How many bytes the decoder gives from the stream before it refuses it or runs out of it,
// when told of no size below limit: the size at which an unknown stream may end.
std::uint32_t DecodableSize(packer::ByteView stream, std::uint32_t limit);

}  // namespace liblzma_reference
