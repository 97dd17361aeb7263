// The loader's LZMA decoder against liblzma's raw decoder. The first byte picks the literal and
// position settings and the preset; the next two give a size, low byte first; the rest is
// compressed by liblzma and must come back from our decoder. The rest is also taken as it is as
// a stream: at the given size, at the size liblzma's decoder reaches with it and one byte either
// side of that, and at 0, our decoder must accept it exactly when liblzma's does, with the same
// bytes, and refuse it otherwise without reading or writing outside its buffers (each buffer,
// the probability tables too, an allocation of its own size).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <lzma.h>

#include "fuzz_check.h"
#include "liblzma_reference.h"
#include "loader/decode/lzma_decode.h"

namespace {

using FuzzCheck::Require;
using liblzma_reference::Settings;
using packer::Bytes;
using packer::ByteView;

// liblzma's decoder is never told of more than this, so a stream of zeros stays quick.
constexpr std::uint32_t kSizeLimit = 1 << 16;
constexpr std::uint32_t kPresets[] = {0, 1, 6, 9 | LZMA_PRESET_EXTREME};

template <typename T>
std::unique_ptr<T[]> Allocation(std::size_t size)
{
    return std::unique_ptr<T[]>(new T[std::max<std::size_t>(size, 1)]);
}

// Our decoder into a buffer of exactly dstSize bytes; the output when it accepts.
std::optional<Bytes> DecodeOurs(ByteView stream, std::uint32_t dstSize)
{
    const auto src = Allocation<std::uint8_t>(stream.size());
    std::copy(stream.begin(), stream.end(), src.get());
    const auto dst = Allocation<std::uint8_t>(dstSize);
    const std::optional<Settings> settings =
        stream.empty() ? std::nullopt : liblzma_reference::ReadProperties(stream[0]);
    const auto probs = Allocation<lzma_decode_prob>(settings ? LZMA_DECODE_PROBS_COUNT(settings->lc, settings->lp) : 0);
    if (lzma_decode(src.get(), static_cast<std::uint32_t>(stream.size()), dst.get(), dstSize, probs.get()) !=
        LZMA_DECODE_OK)
        return std::nullopt;
    return Bytes(dst.get(), dst.get() + dstSize);
}

// The settings of the first byte: one of the 75 the decoder takes, and a preset.
Settings SettingsOf(std::uint8_t choice)
{
    Settings settings;
    settings.preset = kPresets[choice / 75 % std::size(kPresets)];
    std::uint32_t index = choice % 75;
    for (settings.lc = 0;; ++settings.lc) {
        const std::uint32_t lpChoices = 5 - settings.lc;
        if (index < lpChoices * 5) {
            settings.lp = index / 5;
            settings.pb = index % 5;
            return settings;
        }
        index -= lpChoices * 5;
    }
}

void CheckRoundTrip(ByteView data, const Settings& settings)
{
    const std::optional<Bytes> ours =
        DecodeOurs(liblzma_reference::Compress(data, settings), static_cast<std::uint32_t>(data.size()));
    Require(ours && std::equal(ours->begin(), ours->end(), data.begin(), data.end()));
}

void CheckAsStream(ByteView stream, std::uint32_t givenSize)
{
    const std::uint32_t reached = liblzma_reference::DecodableSize(stream, kSizeLimit);
    std::vector<std::uint32_t> sizes{0, givenSize, reached, reached + 1};
    if (reached > 0)
        sizes.push_back(reached - 1);
    for (std::uint32_t size : sizes) {
        const std::optional<Bytes> ours = DecodeOurs(stream, size);
        const std::optional<Bytes> reference = liblzma_reference::Decompress(stream, size);
        Require(ours.has_value() == reference.has_value());
        Require(!ours || *ours == *reference);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 3)
        return 0;
    const ByteView rest(Data + 3, Size - 3);
    CheckRoundTrip(rest, SettingsOf(Data[0]));
    CheckAsStream(rest, static_cast<std::uint32_t>(Data[1] | Data[2] << 8));
    return 0;
}
