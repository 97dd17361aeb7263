// The loader's LZMA decoder, built for the host, against liblzma: what liblzma's raw encoder
// writes it decodes to the input, as liblzma's decoder does, for every literal and position
// setting; streams of every kind of symbol written here decode as liblzma decodes them; damaged
// streams and wrong sizes are refused, or decoded exactly as liblzma decodes them, without a
// read or write outside the stream, the output or the probability tables.
#include <gtest/gtest.h>

#include <lzma.h>

#include <algorithm>
#include <array>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decoder_data.h"
#include "liblzma_reference.h"
#include "loader/decode/lzma_decode.h"
#include "pe_builder.h"

namespace {

using decoder_data::Cut;
using decoder_data::Decoded;
using decoder_data::Difference;
using decoder_data::Joined;
using decoder_data::kAnyError;
using decoder_data::RandomBytes;
using decoder_data::Refusal;
using decoder_data::Text;
using liblzma_reference::Settings;
using packer::Bytes;
using packer::ByteView;

// Extra entries appended past the tables the stream's properties ask for. A decoder write up to
// this many entries beyond its tables changes one of them, and DecodeOurs reports it.
constexpr std::size_t kGuardProbs = 64;
constexpr lzma_decode_prob kGuardProb = 0x5a5a;  // no probability the decoder keeps is this large

// The tables a stream's properties byte asks for; all the decoder may have for a byte it
// refuses.
std::size_t ProbsCount(ByteView stream)
{
    // An empty stream has no properties byte, so it is sized like a byte the reader refuses.
    const std::optional<Settings> settings =
        stream.empty() ? std::nullopt : liblzma_reference::ReadProperties(stream[0]);
    // The guards must begin right after the last entry the decoder may use. Placing them at the
    // largest size for every stream would hide writes between the right size and the maximum.
    return settings ? LZMA_DECODE_PROBS_COUNT(settings->lc, settings->lp) : LZMA_DECODE_PROBS_MAX;
}

// Our decoder with decoder_data's buffers and guard entries past the tables the stream's
// properties ask for.
Decoded DecodeOurs(ByteView stream, std::uint32_t dstSize)
{
    // The buffers' own guard verdict comes back through Result and is combined below with the
    // check of the probability guards.
    decoder_data::DecoderBuffers buffers(stream, dstSize);
    const std::size_t probsCount = ProbsCount(stream);
    // The tables themselves also start out holding the guard value, not the values the format
    // starts from. Output that matches liblzma therefore shows the decoder sets every entry it
    // reads.
    std::vector<lzma_decode_prob> probs(probsCount + kGuardProbs, kGuardProb);
    Decoded decoded =
        buffers.Result(lzma_decode(buffers.src(), buffers.srcSize(), buffers.dst(), dstSize, probs.data()));
    // Only the entries from probsCount onward are checked; the decoder may change anything below.
    decoded.guardsIntact =
        decoded.guardsIntact && std::all_of(probs.begin() + static_cast<std::ptrdiff_t>(probsCount), probs.end(),
                                            [](lzma_decode_prob prob) { return prob == kGuardProb; });
    return decoded;
}

// A refusal reads as "refused" rather than an empty difference, so comparing with "" fails with a
// readable message.
std::string Difference(const std::optional<Bytes>& actual, const Bytes& expected)
{
    return actual ? Difference(*actual, expected) : "refused";
}

// Both decoders give plain from stream, and ours stays inside its buffers.
void ExpectDecodesTo(ByteView stream, const Bytes& plain)
{
    // The output size is exactly the plain length, so the decoder must stop at the last byte and
    // leave no room to spare.
    const auto size = static_cast<std::uint32_t>(plain.size());
    const Decoded ours = DecodeOurs(stream, size);
    EXPECT_EQ(ours.result, LZMA_DECODE_OK);
    EXPECT_TRUE(ours.guardsIntact);
    EXPECT_EQ(Difference(ours.output, plain), "");
    // liblzma is held to the same bytes. For streams written by StreamWriter, this shows the
    // writer wrote what it meant, not only that the two decoders agree.
    EXPECT_EQ(Difference(liblzma_reference::Decompress(stream, size), plain), "");
}

// Ours accepts the stream at dstSize exactly when liblzma does, with the same bytes, and
// stays inside its buffers either way; returns whether it accepted.
bool ExpectDecodesAsLiblzma(ByteView stream, std::uint32_t dstSize)
{
    // Both decoders get the same stream and size, so their verdicts can be compared case by case.
    const Decoded ours = DecodeOurs(stream, dstSize);
    const std::optional<Bytes> reference = liblzma_reference::Decompress(stream, dstSize);
    EXPECT_TRUE(ours.guardsIntact);
    // The verdicts must match; the specific error code is not compared.
    EXPECT_EQ(ours.result == LZMA_DECODE_OK, reference.has_value()) << "our result " << ours.result;
    // Bytes are compared only when both accept; a refusal has no output to compare.
    if (ours.result == LZMA_DECODE_OK && reference) {
        EXPECT_EQ(Difference(ours.output, *reference), "");
    }
    // The result is returned so a caller can count the streams that were accepted.
    return ours.result == LZMA_DECODE_OK;
}

// Real machine code: a Wine PE file where Wine is installed, else a built fixture.
Bytes CodeSample(std::size_t maxSize)
{
    // A missing file makes the stream fail to open, leaving bytes empty.
    const std::filesystem::path wineFile = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe";
    Bytes bytes;
    if (std::ifstream in{wineFile, std::ios::binary})
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file falls back to the built fixture as well.
    if (bytes.empty())
        bytes = pe_fixture::BuildLargePe(true, maxSize).bytes;
    // At most maxSize bytes; a shorter file is kept whole.
    return Cut(bytes, std::min(bytes.size(), maxSize));
}

struct Sample {
    std::string name;
    Bytes data;
};

std::vector<Sample> Samples()
{
    // One random block used three times, so later matches reach back to offsets inside the first
    // copy.
    const Bytes block = RandomBytes(4096, 21);
    // Sizes run from zero bytes, which tests a stream with nothing but its end, up to 1 MiB of
    // zeros, where most matches have the longest length.
    return {
        {"nothing", {}},
        {"one byte", {0x42}},
        {"two bytes", {0x42, 0x42}},
        {"zeros, matches of the longest length", Bytes(1 << 20, 0)},
        {"incompressible", RandomBytes(64 << 10, 1)},
        {"text", Text(200 << 10)},
        // The second block's match reaches back to the first byte.
        {"a block repeated from the start", Joined({block, RandomBytes(1000, 22), block})},
        {"the first bytes again as the last", Joined({block, RandomBytes(5000, 23), Cut(block, 300)})},
        {"machine code", CodeSample(1 << 20)},
        {"PE image", pe_fixture::BuildLargePe(true, 256 << 10).bytes},
    };
}

// The preset's level and its extreme flag are shown apart. For example {3, 0, 2, 9 |
// LZMA_PRESET_EXTREME} gives "lc 3 lp 0 pb 2 preset 9e".
std::string Name(const Settings& settings)
{
    return "lc " + std::to_string(settings.lc) + " lp " + std::to_string(settings.lp) + " pb " +
           std::to_string(settings.pb) + " preset " + std::to_string(settings.preset & LZMA_PRESET_LEVEL_MASK) +
           (settings.preset & LZMA_PRESET_EXTREME ? "e" : "");
}

TEST(LzmaDecode, DecodesWhatLiblzmaCompressesAsLiblzmaDoes)
{
    // Fields are lc, lp, pb, preset. The list covers lc 0, lc 4 and lp up to 3, and pb 0 and 4
    // next to the common 3, 0, 2.
    const Settings settings[] = {
        {3, 0, 2, 0}, {3, 0, 2, 6}, {3, 0, 2, 9 | LZMA_PRESET_EXTREME}, {0, 2, 2, 6}, {4, 0, 0, 6}, {1, 3, 4, 6},
    };
    for (const Sample& sample : Samples())
        for (const Settings& setting : settings) {
            SCOPED_TRACE(sample.name + ", " + Name(setting));
            // Each sample is compressed with each setting, and both decoders must give the sample
            // back.
            ExpectDecodesTo(liblzma_reference::Compress(sample.data, setting), sample.data);
        }
}

TEST(LzmaDecode, DecodesEveryLiteralAndPositionSetting)
{
    const Bytes code = CodeSample(96 << 10);
    // lc + lp stays at most 4, the range the decoder accepts; lc 4 with lp 1 is refused in
    // Refusals. That gives 15 pairs times 5 pb values, 75 settings.
    for (std::uint32_t lc = 0; lc <= 4; ++lc)
        for (std::uint32_t lp = 0; lc + lp <= 4; ++lp)
            for (std::uint32_t pb = 0; pb <= 4; ++pb) {
                const Settings setting{lc, lp, pb, 6};
                SCOPED_TRACE(Name(setting));
                ExpectDecodesTo(liblzma_reference::Compress(code, setting), code);
            }
}

// A range encoder, carries and all, as the format describes it.
class RangeEncoder {
public:
    // prob is the 11-bit chance of a 0, out of 2048. A 0 keeps the bottom part of the range, a 1
    // the top. Each bit moves prob a thirty-second of the way toward the bit seen: from 1024, a 0
    // gives 1056 and a 1 gives 992.
    void Bit(lzma_decode_prob& prob, std::uint32_t bit)
    {
        const std::uint32_t bound = (range_ >> 11) * prob;
        if (bit == 0) {
            range_ = bound;
            prob = static_cast<lzma_decode_prob>(prob + ((2048 - prob) >> 5));
        } else {
            low_ += bound;
            range_ -= bound;
            prob = static_cast<lzma_decode_prob>(prob - (prob >> 5));
        }
        Normalize();
    }

    // The bits of value, most significant first, at even chance.
    void Direct(std::uint32_t value, int bits)
    {
        // Each bit halves the range and takes the upper half for a 1, with no probability to
        // update.
        while (bits-- > 0) {
            range_ >>= 1;
            if ((value >> bits) & 1)
                low_ += range_;
            Normalize();
        }
    }

    // Five shifts send out the cached byte, any held 0xFF bytes, and the four bytes of low. The
    // encoder's state changes, so each stream is finished once.
    Bytes Finish()
    {
        for (int i = 0; i < 5; ++i)
            ShiftLow();
        return bytes_;
    }

private:
    void Normalize()
    {
        // The range is kept at 2^24 or more, shifting a byte of low out for each 8 bits the range
        // grows.
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
    }

    // The top byte of low goes out once no carry can change it; 0xFF bytes wait for a carry.
    void ShiftLow()
    {
        // If low's top byte is below 0xFF, no later carry can pass it. If low has reached 2^32,
        // the carry has already happened. Otherwise the byte is 0xFF and a carry could still turn
        // it into 0x00, so it is only counted.
        if (low_ < 0xff000000u || low_ >= (std::uint64_t(1) << 32)) {
            const auto carry = static_cast<std::uint8_t>(low_ >> 32);
            // A carry adds one to the cached byte. Each held 0xFF then wraps to 0x00, since 0xff +
            // 1 is cast to a byte.
            bytes_.push_back(static_cast<std::uint8_t>(cache_ + carry));
            for (; pending_ > 0; --pending_)
                bytes_.push_back(static_cast<std::uint8_t>(0xff + carry));
            cache_ = static_cast<std::uint8_t>(low_ >> 24);
        } else {
            ++pending_;
        }
        // The byte above bit 24 has moved into cache_ or pending_, so only the low 24 bits remain,
        // shifted up a byte.
        low_ = (low_ & 0x00ffffffu) << 8;
    }

    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xffffffffu;
    std::uint8_t cache_ = 0;  // the first byte out is this 0
    // How many 0xFF bytes are held back until it is known whether a carry reaches them.
    std::size_t pending_ = 0;
    Bytes bytes_;
};

// Writes LZMA streams symbol by symbol, kinds and distances chosen by the caller, sound or
// not, as the format describes them. It keeps what a correct decoder makes of the stream while
// the stream is sound.
class StreamWriter {
public:
    // One less than this is 0xFFFFFFFF, the distance value the format uses as its end marker. Copy
    // treats it as out of reach, so the written stream stops being sound there.
    static constexpr std::uint64_t kEndMarkerDistance = std::uint64_t(1) << 32;
    // 2 for the shortest length, plus 8 low codes, 8 mid codes and 255 more from the 8-bit high
    // tree: 273.
    static constexpr std::uint32_t kLongestMatch = 273;

    // Each literal context has 0x300 probabilities, and there are 2^(lc + lp) contexts. lp and pb
    // are kept as masks over the position, so lp 0 gives a mask of 0.
    explicit StreamWriter(std::uint32_t lc = 3, std::uint32_t lp = 0, std::uint32_t pb = 2)
        : lc_(lc), lpMask_((1u << lp) - 1), pbMask_((1u << pb) - 1),
          properties_(liblzma_reference::PropertiesByte(lc, lp, pb)), literal_(std::size_t(0x300) << (lc + lp), 1024)
    {
    }

    StreamWriter& Literal(std::uint8_t value)
    {
        // An isMatch bit of 0 marks a literal, coded against the state and the position's low pb
        // bits.
        rc_.Bit(isMatch_[state_][PosState()], 0);
        const std::uint32_t previous = position_ ? ByteAt(position_ - 1) : 0;
        // The context is the position's low lp bits above the previous byte's top lc bits. With lc
        // 3 and a previous 0xE5, that is 0xE5 >> 5 = 7. With lc 0 the previous byte drops out (>>
        // 8 gives 0).
        lzma_decode_prob* coder = &literal_[0x300 * (((position_ & lpMask_) << lc_) + (previous >> (8 - lc_)))];
        std::uint32_t symbol = 1;
        // States 7 and above follow a match or repeat. Their literal is coded against the byte at
        // the last distance until the first bit that differs.
        bool matching = state_ >= 7;
        const std::uint32_t matchByte = matching ? ByteAt(position_ - reps_[0] - 1) : 0;
        for (int i = 7; i >= 0; --i) {
            const std::uint32_t bit = (value >> i) & 1;
            if (matching) {
                const std::uint32_t matchBit = (matchByte >> i) & 1;
                // The matched probabilities lie at 0x100 to 0x2FF, split by the match byte's bit.
                // After the first mismatch, the plain coder at offset symbol takes over.
                rc_.Bit(coder[0x100 + (matchBit << 8) + symbol], bit);
                matching = matchBit == bit;
            } else {
                rc_.Bit(coder[symbol], bit);
            }
            symbol = symbol * 2 + bit;
        }
        // States 0–3 go to 0, 4–9 drop by 3, and 10–11 drop by 6. For example 7 goes to 4, 10 to 4
        // and 11 to 5.
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
        Append(value);
        return *this;
    }

    StreamWriter& Literals(const Bytes& values)
    {
        for (std::uint8_t value : values)
            Literal(value);
        return *this;
    }

    // A match at a new distance, counted from 1.
    StreamWriter& Match(std::uint64_t distance, std::uint32_t length)
    {
        // isMatch 1 then isRep 0 marks a new distance. The length comes before the distance, the
        // order a decoder reads them in.
        rc_.Bit(isMatch_[state_][PosState()], 1);
        rc_.Bit(isRep_[state_], 0);
        Length(matchLen_, length);
        // The state is updated before the distance is written, while the distance itself takes its
        // tables from the length.
        state_ = state_ < 7 ? 7 : 10;
        Distance(static_cast<std::uint32_t>(distance - 1), length);
        // The new distance goes first and the oldest of the four is dropped.
        reps_ = {static_cast<std::uint32_t>(distance - 1), reps_[0], reps_[1], reps_[2]};
        Copy(distance, length);
        return *this;
    }

    // One byte at the last distance.
    StreamWriter& ShortRep()
    {
        // isRep 1, isRepG0 0 and isRep0Long 0 mean one byte at the last distance. The distance
        // history is left as it was.
        rc_.Bit(isMatch_[state_][PosState()], 1);
        rc_.Bit(isRep_[state_], 1);
        rc_.Bit(isRepG0_[state_], 0);
        rc_.Bit(isRep0Long_[state_][PosState()], 0);
        state_ = state_ < 7 ? 9 : 11;
        Copy(std::uint64_t(reps_[0]) + 1, 1);
        return *this;
    }

    // A match at the index'th last distance, which becomes the last.
    StreamWriter& Rep(int index, std::uint32_t length)
    {
        rc_.Bit(isMatch_[state_][PosState()], 1);
        rc_.Bit(isRep_[state_], 1);
        // The bits chosen by index: 0 → G0 0, Rep0Long 1; 1 → G0 1, G1 0; 2 → G1 1, G2 0; 3 → G1
        // 1, G2 1.
        rc_.Bit(isRepG0_[state_], index != 0);
        if (index == 0)
            rc_.Bit(isRep0Long_[state_][PosState()], 1);
        else
            rc_.Bit(isRepG1_[state_], index != 1);
        if (index >= 2)
            rc_.Bit(isRepG2_[state_], index != 2);
        // The chosen distance moves to the front and the ones before it shift back one. For
        // example {a, b, c, d} with index 2 becomes {c, a, b, d}.
        std::rotate(reps_.begin(), reps_.begin() + index, reps_.begin() + index + 1);
        Length(repLen_, length);
        state_ = state_ < 7 ? 8 : 11;
        Copy(std::uint64_t(reps_[0]) + 1, length);
        return *this;
    }

    // The stream is the properties byte, then the range coder's bytes. No dictionary size or
    // length follows the properties byte.
    Bytes Finish() { return Joined({{properties_}, rc_.Finish()}); }

    // plain holds only the bytes made while the stream was sound.
    const Bytes& plain() const { return plain_; }
    // The position counts every byte, sound or not; Written uses it as the output size.
    std::uint32_t position() const { return position_; }
    std::uint32_t rep(int index) const { return reps_[static_cast<std::size_t>(index)] + 1; }

private:
    struct LengthCoder {
        lzma_decode_prob choice = 1024;
        lzma_decode_prob choice2 = 1024;
        // One low and one mid tree per position state, 16 of them for pb up to 4. A 3-bit tree
        // uses nodes 1 to 7 of its 8 entries.
        std::array<std::array<lzma_decode_prob, 8>, 16> low = Filled<8, 16>();
        std::array<std::array<lzma_decode_prob, 8>, 16> mid = Filled<8, 16>();
        std::array<lzma_decode_prob, 256> high = Filled<256>();
    };

    template <std::size_t N>
    static std::array<lzma_decode_prob, N> Filled()
    {
        std::array<lzma_decode_prob, N> probs;
        probs.fill(1024);
        return probs;
    }

    template <std::size_t N, std::size_t M>
    static std::array<std::array<lzma_decode_prob, N>, M> Filled()
    {
        std::array<std::array<lzma_decode_prob, N>, M> probs;
        probs.fill(Filled<N>());
        return probs;
    }

    std::uint32_t PosState() const { return position_ & pbMask_; }

    // Past what plain holds, including an index that wrapped below zero, ByteAt gives 0 instead of
    // reading outside plain.
    std::uint32_t ByteAt(std::uint32_t at) const { return at < plain_.size() ? plain_[at] : 0; }

    // The bits of value below bits, most significant first, each against the probability of
    // the bits before it.
    void Tree(lzma_decode_prob* probs, int bits, std::uint32_t value)
    {
        // Nodes start at 1, so a tree of n bits uses entries 1 to 2^n - 1: 255 for the high tree's
        // 8 bits.
        std::uint32_t node = 1;
        for (int i = bits - 1; i >= 0; --i) {
            const std::uint32_t bit = (value >> i) & 1;
            rc_.Bit(probs[node], bit);
            node = node * 2 + bit;
        }
    }

    // Like Tree, but the least significant bit goes first, as the distance footers and the align
    // bits are coded.
    void ReverseTree(lzma_decode_prob* probs, int bits, std::uint32_t value)
    {
        std::uint32_t node = 1;
        for (int i = 0; i < bits; ++i) {
            const std::uint32_t bit = (value >> i) & 1;
            rc_.Bit(probs[node], bit);
            node = node * 2 + bit;
        }
    }

    void Length(LengthCoder& coder, std::uint32_t length)
    {
        // Codes 0–7 go to low, 8–15 to mid, and 16–271 to high. For example length 20 gives code
        // 18: choice 1, choice2 1, then 2 in the high tree.
        const std::uint32_t code = length - 2;
        rc_.Bit(coder.choice, code >= 8);
        if (code < 8) {
            Tree(coder.low[PosState()].data(), 3, code);
            return;
        }
        rc_.Bit(coder.choice2, code >= 16);
        if (code < 16)
            Tree(coder.mid[PosState()].data(), 3, code - 8);
        else
            Tree(coder.high.data(), 8, code - 16);
    }

    void Distance(std::uint32_t value, std::uint32_t length)
    {
        // Lengths 2, 3, 4 and 5 or more pick slot tables 0 to 3.
        const std::uint32_t lengthState = std::min<std::uint32_t>(length - 2, 3);
        // value | 1 keeps countl_zero off 0; values 0 to 3 are their own slot anyway.
        const int top = 31 - std::countl_zero(value | 1);
        // For value 4 or more, the slot is twice the top bit's index plus the bit below it. Value
        // 6 (110) gives 2·2 + 1 = 5, and value 12 (1100) gives 2·3 + 1 = 7.
        const std::uint32_t slot = value < 4 ? value : static_cast<std::uint32_t>(top * 2) + ((value >> (top - 1)) & 1);
        Tree(slots_[lengthState].data(), 6, slot);
        if (slot < 4)
            return;
        // Slot 5 has 1 footer bit and base 3 << 1 = 6, so value 6 leaves rest 0 and value 7 leaves
        // 1.
        const int bits = static_cast<int>(slot >> 1) - 1;
        const std::uint32_t base = (2 | (slot & 1)) << bits;
        const std::uint32_t rest = value - base;
        if (slot < 14) {
            // Slots 4 to 13 share the special_ table. Offsetting by base - slot gives each slot
            // its own run of nodes, the same layout a decoder indexes.
            ReverseTree(special_.data() + base - slot, bits, rest);
            return;
        }
        // From slot 14 up, all footer bits but the last 4 go out at even chance, and the last 4 go
        // through the align tree. Slot 14 has 6 footer bits, so 2 direct bits.
        rc_.Direct(rest >> 4, bits - 4);
        ReverseTree(align_.data(), 4, rest & 15);
    }

    void Append(std::uint8_t value)
    {
        // Once unsound, plain stops growing while position keeps counting.
        if (sound_)
            plain_.push_back(value);
        ++position_;
    }

    void Copy(std::uint64_t distance, std::uint32_t length)
    {
        // A distance past the bytes made leaves the stream unsound for good; from then on zeros
        // only keep position moving.
        sound_ = sound_ && distance <= plain_.size();
        for (std::uint32_t i = 0; i < length; ++i)
            Append(sound_ ? plain_[plain_.size() - distance] : 0);
    }

    std::uint32_t lc_;
    std::uint32_t lpMask_;
    std::uint32_t pbMask_;
    std::uint8_t properties_;
    RangeEncoder rc_;
    std::uint32_t state_ = 0;
    std::array<std::uint32_t, 4> reps_{};  // distances less one, the last first
    // 12 states by 16 position states, enough for pb 4.
    std::array<std::array<lzma_decode_prob, 16>, 12> isMatch_ = Filled<16, 12>();
    std::array<lzma_decode_prob, 12> isRep_ = Filled<12>();
    std::array<lzma_decode_prob, 12> isRepG0_ = Filled<12>();
    std::array<lzma_decode_prob, 12> isRepG1_ = Filled<12>();
    std::array<lzma_decode_prob, 12> isRepG2_ = Filled<12>();
    std::array<std::array<lzma_decode_prob, 16>, 12> isRep0Long_ = Filled<16, 12>();
    std::array<std::array<lzma_decode_prob, 64>, 4> slots_ = Filled<64, 4>();
    // Sized for the nodes of slots 4 to 13 together.
    std::array<lzma_decode_prob, 1 + 128 - 14> special_ = Filled<1 + 128 - 14>();
    std::array<lzma_decode_prob, 16> align_ = Filled<16>();
    LengthCoder matchLen_;
    LengthCoder repLen_;
    std::vector<lzma_decode_prob> literal_;
    Bytes plain_;
    std::uint32_t position_ = 0;
    bool sound_ = true;
};

// Symbols of every kind in random order, lengths and distances over every coder's range.
void WriteRandomSymbols(StreamWriter& writer, std::uint32_t seed, int count)
{
    // Each seed gives the same symbols, so a failure can be written again.
    std::mt19937 random(seed);
    const auto below = [&random](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
    const auto length = [&]() {
        const std::uint32_t kind = below(3);
        // Each length coder is equally likely: 2–9, 10–17, or 18–273.
        return kind == 0 ? 2 + below(8) : kind == 1 ? 10 + below(8) : 18 + below(StreamWriter::kLongestMatch - 17);
    };
    // Four literals first, so the zero-initialized distances (distance 1) already have bytes to
    // reach.
    writer.Literals(RandomBytes(4, seed));
    for (int i = 0; i < count; ++i) {
        // Out of seven, two are literals, one a new match, one a short repeat, and three repeats.
        switch (below(7)) {
        case 0:
        case 1: writer.Literal(static_cast<std::uint8_t>(below(256))); break;
        case 2: {
            // The top bit is below the position's bit width and the result is capped at the
            // position. Every match therefore reaches back no further than the first byte, and the
            // stream stays sound.
            const int topBit = static_cast<int>(below(static_cast<std::uint32_t>(std::bit_width(writer.position()))));
            const std::uint32_t distance = (1u << topBit) + below(1u << topBit);
            writer.Match(std::min(distance, writer.position()), length());
            break;
        }
        case 3: writer.ShortRep(); break;
        default: writer.Rep(static_cast<int>(below(4)), length()); break;
        }
    }
}

struct WrittenStream {
    std::string name;
    StreamWriter writer;
};

std::vector<WrittenStream> SoundStreams()
{
    const Bytes start = RandomBytes(300, 31);
    std::vector<WrittenStream> streams;
    // Each case gets its own writer, moved into the list once written.
    const auto add = [&streams](std::string name, auto write) {
        StreamWriter writer;
        write(writer);
        streams.push_back({std::move(name), std::move(writer)});
    };
    add("matched literals after each kind of match", [&](StreamWriter& w) {
        // Literals follow a match, a repeat and a short repeat, so each is coded against the byte
        // at the last distance.
        w.Literals(start).Match(100, 5).Literals({1, 2}).Rep(0, 3).Literal(3).ShortRep().Literal(4);
        w.Rep(1, 2).Literal(5).Match(299, 2).Literal(6);
    });
    add("repeats of each of the last four distances", [&](StreamWriter& w) {
        w.Literals(start).Match(10, 2).Match(20, 2).Match(30, 2).Match(40, 2);
        // After the four matches the last distances are 40, 30, 20, 10, so Rep(3, 4) copies from
        // 10 and moves it to the front.
        w.Rep(3, 4).Rep(2, 5).Rep(1, 6).Rep(0, 7).Rep(3, 2).ShortRep().Rep(2, 3).ShortRep();
    });
    add("lengths at each length coder's bounds", [&](StreamWriter& w) {
        w.Literals(start);
        // The first and last length of the low, mid and high coders.
        for (std::uint32_t length : {2, 9, 10, 17, 18, 273})
            w.Match(7, length).Rep(0, length);
    });
    add("distances in every kind of slot, after each length", [](StreamWriter& w) {
        w.Literals(RandomBytes(70000, 32));
        // Pairs at slot edges. Distance 4 is value 3 (slot 3) and 5 is value 4 (slot 4); 12 and 13
        // are values 11 and 12 (slots 6 and 7). Lengths 2 to 5 reach every length state, and 70000
        // reaches back to the first literal.
        for (std::uint64_t distance : {1,  2,  3,  4,   5,   6,   7,   8,    9,    12,    13,    16,    17,   24,
                                       25, 96, 97, 128, 129, 192, 193, 4096, 4097, 65536, 65537, 69999, 70000})
            w.Match(distance, 2).Match(distance, 3).Match(distance, 4).Match(distance, 5);
    });
    add("a match reaching back to the first byte", [&](StreamWriter& w) { w.Literals(start).Match(300, 20); });
    add("a repeat reaching back to the first byte",
        [&](StreamWriter& w) { w.Literals(start).Match(300, 2).Literal(8).Match(5, 2).Rep(1, 3); });
    add("a short repeat of the first byte", [](StreamWriter& w) { w.Literal(9).ShortRep().ShortRep(); });
    add("the last byte from a match of the longest length",
        [&](StreamWriter& w) { w.Literals(start).Match(1, StreamWriter::kLongestMatch); });
    add("the last byte from a short repeat", [&](StreamWriter& w) { w.Literals(start).Match(3, 2).ShortRep(); });
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        // lc runs through all of 0–4 with lp held so lc + lp ≤ 4. Seed 4 gives lc 4, lp 0, pb 2.
        const std::uint32_t lc = seed % 5;
        const std::uint32_t lp = std::min<std::uint32_t>(4 - lc, seed % 3);
        const std::uint32_t pb = (seed * 3) % 5;
        StreamWriter writer(lc, lp, pb);
        WriteRandomSymbols(writer, seed, 4000);
        streams.push_back({"random symbols, seed " + std::to_string(seed), std::move(writer)});
    }
    return streams;
}

// The writer and our decoder agree with liblzma's decoder on streams of every kind of symbol,
// so the damaged streams below are damaged only where meant.
TEST(LzmaDecode, DecodesHandWrittenStreamsOfEveryKindAsLiblzmaDoes)
{
    for (WrittenStream& written : SoundStreams()) {
        SCOPED_TRACE(written.name);
        // Finish is called before plain is read; finishing changes only the range coder, not
        // plain.
        ExpectDecodesTo(written.writer.Finish(), written.writer.plain());
    }
}

// A match of every short distance and length, ending at every distance from the end of the
// output: the copy must give the bytes the writer copies one at a time, however it overlaps
// itself, and never write past the output, however close to its end it ends.
TEST(LzmaDecode, CopiesMatchesOfEveryShortDistanceAndLengthUpToTheOutputsEnd)
{
    const Bytes start = RandomBytes(32, 9);
    const Bytes after = RandomBytes(16, 10);
    // 17 distances by 19 lengths by 17 tails. Distances below the length overlap the copy with its
    // own output.
    for (std::uint64_t distance = 1; distance <= 17; ++distance)
        for (std::uint32_t length = 2; length <= 20; ++length)
            for (std::size_t tail = 0; tail <= after.size(); ++tail) {
                StreamWriter writer;
                writer.Literals(start).Match(distance, length).Literals(Cut(after, tail));
                const Decoded ours = DecodeOurs(writer.Finish(), static_cast<std::uint32_t>(writer.plain().size()));
                // The test passes only if the result is OK, no guard was written and the bytes
                // match.
                if (ours.result == LZMA_DECODE_OK && ours.guardsIntact && ours.output == writer.plain())
                    continue;
                ADD_FAILURE() << "distance " << distance << ", length " << length << ", " << tail
                              << " literals after it: result " << ours.result << ", guards "
                              << (ours.guardsIntact ? "intact" : "written") << ", "
                              << Difference(ours.output, writer.plain());
                // Stops at the first failing case instead of reporting thousands.
                return;
            }
}

// bytes is taken by value, so the caller's stream is left unchanged.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// A stream the writer makes, refused at the position it reaches.
Refusal Written(std::string name, StreamWriter writer, int expected)
{
    // The output size is what the writer reached, counting bytes past the point it went unsound.
    const std::uint32_t size = writer.position();
    return {std::move(name), writer.Finish(), size, expected};
}

std::vector<Refusal> Refusals()
{
    const Bytes text = Text(8 << 10);
    const Bytes stream = liblzma_reference::Compress(text, {});
    const auto size = static_cast<std::uint32_t>(text.size());
    const Bytes start = RandomBytes(10, 41);
    // A properties byte, a first range byte of 0, then a code of 0xFFFFFFFF, as large as the
    // starting range.
    const Bytes allOnes{0x5d, 0, 0xff, 0xff, 0xff, 0xff};
    // Sizes larger than the data run out of input, and a trailing byte leaves input unread.
    // Streams from Written stop at a match that reaches before the first byte; the end marker's
    // distance does so too.
    return {
        {"no stream at all", {}, 0, LZMA_DECODE_INPUT_OVERRUN},
        {"the properties byte alone", Cut(stream, 1), size, LZMA_DECODE_INPUT_OVERRUN},
        {"one byte short of the range coder's start", Cut(liblzma_reference::Compress({}), 5), 0,
         LZMA_DECODE_INPUT_OVERRUN},
        {"properties byte 225", WithByte(stream, 0, 225), size, LZMA_DECODE_BAD_PROPERTIES},
        {"properties byte 255", WithByte(stream, 0, 255), size, LZMA_DECODE_BAD_PROPERTIES},
        {"lc 4 and lp 1", WithByte(stream, 0, liblzma_reference::PropertiesByte(4, 1, 0)), size,
         LZMA_DECODE_BAD_PROPERTIES},
        {"lc 1 and lp 4", WithByte(stream, 0, liblzma_reference::PropertiesByte(1, 4, 2)), size,
         LZMA_DECODE_BAD_PROPERTIES},
        {"the range coder's first byte not 0", WithByte(stream, 1, 1), size, LZMA_DECODE_BAD_RANGE_START},
        {"the range coder's code as large as its range", Joined({allOnes, Cut(stream, 100)}), size, kAnyError},
        {"the range coder's code as large as its range, nothing to decode", allOnes, 0, LZMA_DECODE_BAD_RANGE_END},
        {"last byte missing", Cut(stream, stream.size() - 1), size, LZMA_DECODE_INPUT_OVERRUN},
        {"cut in half", Cut(stream, stream.size() / 2), size, kAnyError},
        {"last byte changed", WithByte(stream, stream.size() - 1, stream.back() ^ 1), size, LZMA_DECODE_BAD_RANGE_END},
        {"output one byte short", stream, size - 1, kAnyError},
        {"output half as large", stream, size / 2, kAnyError},
        {"no room for output", stream, 0, kAnyError},
        {"output one byte long", stream, size + 1, LZMA_DECODE_INPUT_OVERRUN},
        {"output twice as large", stream, size * 2, LZMA_DECODE_INPUT_OVERRUN},
        {"a trailing byte", Joined({stream, {0}}), size, LZMA_DECODE_INPUT_NOT_CONSUMED},
        {"the stream twice", Joined({stream, stream}), size, LZMA_DECODE_INPUT_NOT_CONSUMED},
        {"an end marker after the data", liblzma_reference::Compress(text, {.endMarker = true}), size, kAnyError},
        Written("a match before any output", StreamWriter().Match(1, 2), LZMA_DECODE_LOOKBEHIND_OVERRUN),
        Written("a short repeat before any output", StreamWriter().ShortRep(), LZMA_DECODE_LOOKBEHIND_OVERRUN),
        Written("a repeat before any output", StreamWriter().Rep(0, 2), LZMA_DECODE_LOOKBEHIND_OVERRUN),
        Written("the fourth last distance before any output", StreamWriter().Rep(3, 2), LZMA_DECODE_LOOKBEHIND_OVERRUN),
        Written("a match one byte before the start", StreamWriter().Literals(start).Match(11, 2),
                LZMA_DECODE_LOOKBEHIND_OVERRUN),
        Written("a far match before the start", StreamWriter().Literals(start).Match(70000, 2),
                LZMA_DECODE_LOOKBEHIND_OVERRUN),
        Written("an end marker among the data",
                StreamWriter().Literals(start).Match(StreamWriter::kEndMarkerDistance, 2).Literals(start),
                LZMA_DECODE_LOOKBEHIND_OVERRUN),
        {"an end marker after the written data",
         StreamWriter().Literals(start).Match(StreamWriter::kEndMarkerDistance, 2).Finish(), 10, kAnyError},
        {"a match one byte past the output's end", StreamWriter().Literals(start).Match(1, 5).Finish(), 14,
         LZMA_DECODE_OUTPUT_OVERRUN},
        {"a match of the longest length one byte past the output's end",
         StreamWriter().Literals(start).Match(3, 273).Finish(), 282, LZMA_DECODE_OUTPUT_OVERRUN},
        {"a repeat one byte past the output's end", StreamWriter().Literals(start).Match(1, 2).Rep(0, 9).Finish(), 20,
         LZMA_DECODE_OUTPUT_OVERRUN},
        {"a literal past the output's end", StreamWriter().Literals(start).Finish(), 9, kAnyError},
    };
}

TEST(LzmaDecode, RefusesDamagedStreamsAndWrongSizesWithinItsBuffers)
{
    // Every case must also be refused by liblzma, so each really is damaged and not just strange
    // to our decoder.
    for (const Refusal& refusal : Refusals()) {
        SCOPED_TRACE(refusal.name);
        const Decoded ours = DecodeOurs(refusal.stream, refusal.dstSize);
        if (refusal.expected == kAnyError)
            EXPECT_NE(ours.result, LZMA_DECODE_OK);
        else
            EXPECT_EQ(ours.result, refusal.expected);
        EXPECT_TRUE(ours.guardsIntact);
        EXPECT_EQ(liblzma_reference::Decompress(refusal.stream, refusal.dstSize), std::nullopt);
    }
}

// Every byte of a small stream changed a few ways, and the stream cut at every length: each
// is refused or decodes to what liblzma makes of it, at the size liblzma reaches with it and
// at the original's. The properties byte takes every value, some of which decode the same
// bits as other settings.
TEST(LzmaDecode, DecodesChangedStreamsAsLiblzmaDoesOrRefusesThem)
{
    // Small enough to change every byte and cut at every length.
    const Bytes text = Text(3000);
    const Bytes stream = liblzma_reference::Compress(text, {});
    const auto size = static_cast<std::uint32_t>(text.size());
    const auto check = [size](const Bytes& changed) {
        ExpectDecodesAsLiblzma(changed, size);
        // The size liblzma gets to with up to twice the original. A changed stream may decode to a
        // different length, and it is checked there too.
        const std::uint32_t reached = liblzma_reference::DecodableSize(changed, 2 * size);
        if (reached != size)
            ExpectDecodesAsLiblzma(changed, reached);
    };
    int accepted = 0;
    // Four changes per byte: the low bit, a middle bit, the top bit and all bits.
    for (std::size_t at = 0; at < stream.size(); ++at)
        for (std::uint8_t change : {0x01, 0x10, 0x80, 0xff}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(change));
            check(WithByte(stream, at, static_cast<std::uint8_t>(stream[at] ^ change)));
        }
    // All 256 properties bytes at the original size. accepted counts those our decoder takes,
    // which includes the original byte.
    for (int properties = 0; properties < 256; ++properties) {
        SCOPED_TRACE("properties byte " + std::to_string(properties));
        accepted += ExpectDecodesAsLiblzma(WithByte(stream, 0, static_cast<std::uint8_t>(properties)), size);
    }
    // Every cut from empty up to one byte short.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        check(Cut(stream, cut));
    }
    EXPECT_GE(accepted, 1);
}

}  // namespace
