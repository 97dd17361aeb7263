#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/progress.h"

// The packer's use of liblzma: raw LZMA1 streams without end marker, as the loader's decoder
// reads them (one properties byte, then the range coder's bytes; the size is kept elsewhere).
namespace packer {

// The literal context bits, literal position bits and position bits of a stream, in the bounds
// of loader/decode/lzma_properties.h. xz's own are 3, 0, 2.
struct LzmaBits {
    std::uint8_t lc = 3;
    std::uint8_t lp = 0;
    std::uint8_t pb = 2;
    bool operator==(const LzmaBits&) const = default;
};

struct LzmaSettings {
    std::uint32_t preset = 6;  // liblzma's preset, 1 to 9
    bool extreme = false;      // with LZMA_PRESET_EXTREME
    LzmaBits bits;
    std::uint32_t depth = 0;       // how far the match finder searches; 0: as far as the preset says
    bool chains = false;           // hash chains rather than the preset's binary trees
    std::uint32_t niceLength = 0;  // a match this long is taken without looking further; 0: the preset's
    bool operator==(const LzmaSettings&) const = default;
};

// What a level (1 to 9) asks of liblzma: its preset of that number, with xz's literal and
// position bits.
LzmaSettings LzmaLevel(int level);

// The most of a dictionary a stream may go on from: its last bytes, as many as the largest
// preset's dictionary holds.
inline constexpr std::size_t kMaxLzmaDictionary = std::size_t{64} << 20;

// dictionary: bytes the stream goes on from as if they had come before the data, so that the
// data's matches may reach into them (of its last kMaxLzmaDictionary bytes); the decoder must be
// given the same. progress is filled as the data is read.
Bytes LzmaCompress(ByteView data, const LzmaSettings& settings, ByteView dictionary = {},
                   const ProgressShare& progress = {});

// Decodes a stream to exactly expectedSize bytes, all of its bytes read; throws PackerError
// for anything else.
Bytes LzmaDecompress(ByteView stream, std::uint32_t expectedSize, ByteView dictionary = {});

std::string LzmaVersion();

}  // namespace packer
