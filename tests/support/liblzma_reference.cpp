/*
 * Wraps liblzma's raw LZMA1 coder as the reference for the loader's decoder. Compress writes a
 * properties byte followed by the raw encoder's output. Decoding reads that byte through liblzma
 * itself, gives the decoder a dictionary covering the whole output and the expected size, runs it
 * to completion, and judges the run. Decompress, DecompressInto and DecodableSize share DecodeInto
 * and differ only in how they read its result.
 */
#include "liblzma_reference.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <lzma.h>

namespace liblzma_reference {
namespace {

using packer::Bytes;
using packer::ByteView;

// Ends the coder whatever happens.
struct Coder {
    lzma_stream stream = LZMA_STREAM_INIT;
    Coder() = default;
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;
    // Ending in the destructor releases the coder on every way out of the functions below,
    // including a throw from Check.
    ~Coder() { lzma_end(&stream); }
};

void Check(lzma_ret result, const std::string& what)
{
    if (result != LZMA_OK)
        throw std::runtime_error(what + " failed: liblzma error " + std::to_string(static_cast<int>(result)));
}

std::uint32_t DictionarySize(std::size_t dataSize)
{
    // The dictionary is the data size with LZMA_DICT_SIZE_MIN as a floor, so a 100-byte output
    // still gets the minimum and a match can reach any earlier output byte.
    return static_cast<std::uint32_t>(std::max<std::size_t>(dataSize, LZMA_DICT_SIZE_MIN));
}

struct DecodeRun {
    lzma_ret result = LZMA_PROG_ERROR;
    std::size_t written = 0;
    std::size_t unused = 0;  // stream bytes left when the decoder stopped
};

// The stream's options as liblzma itself reads the properties byte; nothing when it refuses
// them.
std::unique_ptr<lzma_options_lzma, decltype(&std::free)> DecoderOptions(std::uint8_t properties)
{
    // The properties are decoded from five bytes: the properties byte and a four-byte dictionary
    // size. That size is given as zero here and set by the caller.
    const std::uint8_t header[5] = {properties, 0, 0, 0, 0};
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    // On refusal the options are cleared, so the caller sees a null pointer.
    if (lzma_properties_decode(&filter, nullptr, header, sizeof header) != LZMA_OK)
        filter.options = nullptr;
    return {static_cast<lzma_options_lzma*>(filter.options), &std::free};
}

DecodeRun DecodeInto(ByteView stream, std::span<std::uint8_t> out)
{
    DecodeRun run;
    // An empty stream has no properties byte, so the run keeps LZMA_PROG_ERROR and is refused.
    if (stream.empty())
        return run;
    const auto options = DecoderOptions(stream[0]);
    if (!options)
        return run;
    options->dict_size = DictionarySize(out.size());
    // The decoder is told the exact output size, and with ext_flags 0 it must end at that size
    // without an end marker.
    lzma_set_ext_size(*options, out.size());
    options->ext_flags = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, options.get()}, {LZMA_VLI_UNKNOWN, nullptr}};
    Coder coder;
    Check(lzma_raw_decoder(&coder.stream, filters), "liblzma's decoder set-up");
    // The properties byte is already read, so the range coder starts at the second byte.
    coder.stream.next_in = stream.data() + 1;
    coder.stream.avail_in = stream.size() - 1;
    coder.stream.next_out = out.data();
    coder.stream.avail_out = out.size();
    // The decoder runs until it returns anything but LZMA_OK: the end of the stream or an error.
    do
        run.result = lzma_code(&coder.stream, LZMA_FINISH);
    while (run.result == LZMA_OK);
    run.written = coder.stream.total_out;
    run.unused = coder.stream.avail_in;
    return run;
}

bool Accepted(const DecodeRun& run, std::size_t dstSize)
{
    // A run passes only if it ended cleanly, used every input byte and produced exactly dstSize
    // bytes, so trailing stream bytes fail it.
    return run.result == LZMA_STREAM_END && run.unused == 0 && run.written == dstSize;
}

}  // namespace

std::uint8_t PropertiesByte(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb)
{
    // With the defaults lc 3, lp 0 and pb 2 this is (2 * 5 + 0) * 9 + 3 = 93.
    return static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc);
}

std::optional<Settings> ReadProperties(std::uint8_t properties)
{
    const auto options = DecoderOptions(properties);
    if (!options)
        return std::nullopt;
    return Settings{options->lc, options->lp, options->pb};
}

Bytes Compress(ByteView data, const Settings& settings)
{
    lzma_options_lzma options{};
    // lzma_lzma_preset returns true for a preset it does not know.
    if (lzma_lzma_preset(&options, settings.preset))
        throw std::runtime_error("liblzma knows no preset " + std::to_string(settings.preset));
    // The preset's dictionary is shrunk toward the data size, with the minimum as a floor, but
    // never grown.
    options.dict_size = std::min(options.dict_size, DictionarySize(data.size()));
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    options.ext_flags = settings.endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Coder coder;
    Check(lzma_raw_encoder(&coder.stream, filters), "liblzma's encoder set-up");
    // Room is the properties byte, the data, an eighth more and 64 bytes: 800 bytes of data get
    // 965. The loop stops when that is full, and anything but LZMA_STREAM_END then throws.
    Bytes out(1 + data.size() + data.size() / 8 + 64);
    out[0] = PropertiesByte(settings.lc, settings.lp, settings.pb);
    coder.stream.next_in = data.data();
    coder.stream.avail_in = data.size();
    coder.stream.next_out = out.data() + 1;
    coder.stream.avail_out = out.size() - 1;
    lzma_ret result;
    do
        result = lzma_code(&coder.stream, LZMA_FINISH);
    while (result == LZMA_OK && coder.stream.avail_out > 0);
    if (result != LZMA_STREAM_END)
        throw std::runtime_error("liblzma's encoder stopped with error " + std::to_string(static_cast<int>(result)));
    // total_out counts only encoder output, so one is added for the properties byte.
    out.resize(1 + coder.stream.total_out);
    return out;
}

std::optional<Bytes> Decompress(ByteView stream, std::uint32_t dstSize)
{
    Bytes out(dstSize);
    if (!DecompressInto(stream, out))
        return std::nullopt;
    return out;
}

bool DecompressInto(ByteView stream, std::span<std::uint8_t> out)
{
    return Accepted(DecodeInto(stream, out), out.size());
}

std::uint32_t DecodableSize(ByteView stream, std::uint32_t limit)
{
    // limit serves as the size the decoder is told, so it writes at most limit bytes. Whatever the
    // result, the count written before it stopped is returned.
    Bytes out(limit);
    return static_cast<std::uint32_t>(DecodeInto(stream, out).written);
}

}  // namespace liblzma_reference
