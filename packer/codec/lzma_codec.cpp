#include "codec/lzma_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <lzma.h>
#include <sys/mman.h>

#include "codec/codec.h"
#include "loader/decode/lzma_properties.h"

namespace packer {
namespace {

static_assert(LZMA_LCLP_MOST == LZMA_LCLP_MAX && LZMA_PB_LIMIT == LZMA_PB_MAX + 1,
              "liblzma reads the settings our decoder does");

constexpr int kMaxPreset = 9;
// The encoder is handed this much at a time, so its progress can be told; it keeps enough of
// what it has been handed ahead of what it encodes that the stream is the same as in one piece.
constexpr std::size_t kInputPiece = std::size_t{256} << 10;

std::string LzmaFailure(const char* what, lzma_ret code)
{
    return std::string(what) + " (liblzma error " + std::to_string(static_cast<int>(code)) + ")";
}

// The encoder's match finder reads and writes its hash tables and trees all over at random: on
// huge pages it misses the TLB far less, a fifth less time on the bench's largest files for the
// same stream. Blocks smaller than a huge page come from malloc.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* AllocateOnHugePages(void*, std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    const std::size_t bytes = count * size;
    if (bytes < kHugePage)
        return std::malloc(bytes);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    // Only advice: where the system gives no huge pages, the block works as well, more slowly.
    if (block != nullptr)
        static_cast<void>(madvise(block, rounded, MADV_HUGEPAGE));
    return block;
}

void Release(void*, void* block)
{
    std::free(block);
}

const lzma_allocator kEncoderAllocator{AllocateOnHugePages, Release, nullptr};

// Ends the coder whatever happens.
class Coder {
public:
    Coder() = default;
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;
    ~Coder() { lzma_end(&stream_); }
    lzma_stream* operator->() { return &stream_; }
    lzma_stream* get() { return &stream_; }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

ByteView DictionaryTail(ByteView dictionary)
{
    return dictionary.last(std::min(dictionary.size(), kMaxLzmaDictionary));
}

// Hands liblzma the dictionary the stream goes on from.
void SetDictionary(lzma_options_lzma& options, ByteView tail)
{
    options.preset_dict = tail.empty() ? nullptr : tail.data();
    options.preset_dict_size = static_cast<std::uint32_t>(tail.size());
}

lzma_options_lzma EncoderOptions(std::size_t dataSize, const LzmaSettings& settings, ByteView tail)
{
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, settings.preset | (settings.extreme ? LZMA_PRESET_EXTREME : 0)))
        throw PackerError("internal error: liblzma knows no preset " + std::to_string(settings.preset),
                          Failure::Internal);
    // A dictionary far larger than the data finds nothing more and costs memory; twice the data
    // still gives the match finder's hash table the size that finds the most.
    options.dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(2 * (std::uint64_t{dataSize} + tail.size()), LZMA_DICT_SIZE_MIN, options.dict_size));
    SetDictionary(options, tail);
    if (settings.depth != 0)
        options.depth = settings.depth;
    if (settings.chains)
        options.mf = LZMA_MF_HC4;
    if (settings.niceLength != 0)
        options.nice_len = settings.niceLength;
    options.lc = settings.bits.lc;
    options.lp = settings.bits.lp;
    options.pb = settings.bits.pb;
    options.ext_flags = 0;  // no end marker: the pack header gives the size
    return options;
}

std::uint8_t PropertiesByte(const LzmaBits& bits)
{
    return static_cast<std::uint8_t>(LZMA_PROPERTIES_BYTE(bits.lc, bits.lp, bits.pb));
}

}  // namespace

LzmaSettings LzmaLevel(int level)
{
    LzmaSettings settings;
    settings.preset = static_cast<std::uint32_t>(std::clamp(level, 1, kMaxPreset));
    return settings;
}

Bytes LzmaCompress(ByteView data, const LzmaSettings& settings, ByteView dictionary, const ProgressShare& progress)
{
    if (data.empty())
        return {};
    const ByteView tail = DictionaryTail(dictionary);
    lzma_options_lzma options = EncoderOptions(data.size(), settings, tail);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Coder coder;
    coder->allocator = &kEncoderAllocator;
    if (const lzma_ret ret = lzma_raw_encoder(coder.get(), filters); ret != LZMA_OK)
        throw PackerError(LzmaFailure("compression failed", ret), Failure::Internal);
    ProgressFill fill(progress, data.size());
    Bytes out{PropertiesByte(settings.bits)};
    out.resize(1 + data.size() + data.size() / 16 + 1024);
    std::size_t handed = 0;
    for (;;) {
        if (coder->avail_in == 0 && handed < data.size()) {
            coder->next_in = data.data() + handed;
            coder->avail_in = std::min(kInputPiece, data.size() - handed);
            handed += coder->avail_in;
        }
        coder->next_out = out.data() + coder->total_out + 1;
        coder->avail_out = out.size() - coder->total_out - 1;
        const lzma_ret ret = lzma_code(coder.get(), handed == data.size() ? LZMA_FINISH : LZMA_RUN);
        fill.Reach(coder->total_in);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
            throw PackerError(LzmaFailure("compression failed", ret), Failure::Internal);
        if (coder->avail_out == 0)
            out.resize(out.size() * 2);
    }
    out.resize(coder->total_out + 1);
    return out;
}

// The stream is decoded into room that grows as it fills, so a size the header only claims is
// never taken.
Bytes LzmaDecompress(ByteView stream, std::uint32_t expectedSize, ByteView dictionary)
{
    if (expectedSize == 0 && stream.empty())
        return {};
    const std::string undecodable = "its compressed stream does not decode";
    RequireDamaged(!stream.empty() && stream[0] < LZMA_PROPERTIES_LIMIT, undecodable);
    lzma_options_lzma options{};
    options.lc = LZMA_PROPERTIES_LC(stream[0]);
    options.lp = LZMA_PROPERTIES_LP(stream[0]);
    options.pb = LZMA_PROPERTIES_PB(stream[0]);
    RequireDamaged(options.lc + options.lp <= LZMA_LCLP_MOST, undecodable);
    // Every distance the encoder's dictionary allowed lies within the tail and the output, and
    // within the largest preset's dictionary.
    const ByteView tail = DictionaryTail(dictionary);
    options.dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(std::uint64_t{expectedSize} + tail.size(), LZMA_DICT_SIZE_MIN, kMaxLzmaDictionary));
    SetDictionary(options, tail);
    lzma_set_ext_size(options, expectedSize);
    options.ext_flags = 0;  // an end marker is damage too
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Coder coder;
    if (const lzma_ret ret = lzma_raw_decoder(coder.get(), filters); ret != LZMA_OK)
        throw PackerError(LzmaFailure("decompression failed", ret), Failure::Internal);
    Bytes out;
    coder->next_in = stream.data() + 1;
    coder->avail_in = stream.size() - 1;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        if (coder->avail_out == 0 && out.size() < expectedSize) {
            const std::size_t done = out.size();
            out.resize(done == 0 ? FirstDecodeRoom(stream.size(), expectedSize)
                                 : std::min<std::uint64_t>(2 * done, expectedSize));
            coder->next_out = out.data() + done;
            coder->avail_out = out.size() - done;
        }
        ret = lzma_code(coder.get(), LZMA_FINISH);
    }
    if (ret != LZMA_STREAM_END)
        throw PackerError(LzmaFailure(("packed data is damaged: " + undecodable).c_str(), ret), Failure::Damaged);
    RequireDamaged(coder->total_out == expectedSize, "its compressed stream decodes to the wrong size");
    RequireDamaged(coder->avail_in == 0, "its compressed stream has bytes past its end");
    return out;
}

std::string LzmaVersion()
{
    return lzma_version_string();
}

}  // namespace packer
