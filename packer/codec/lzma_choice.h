#pragma once

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "codec/codec.h"
#include "loader/decode/lzma_decode.h"

// How a stream is compressed: of the forms its data can take (the image filtered or not, the
// residue as it stands or by columns), the one that comes out smallest, and for LZMA at -9 and
// --best the literal and position bits fitted to it.
namespace packer {

// The bits tried: xz's own, then those that made the streams of a sample of Wine's files (code
// and DWARF, where a byte says little about the next one's high bits) smallest, each chosen for
// what it added to the ones before (docs/performance.md).
inline constexpr LzmaBits kLzmaBitCandidates[] = {{3, 0, 2}, {2, 0, 0}, {2, 0, 1}, {0, 0, 0},
                                                  {4, 0, 2}, {2, 0, 2}, {1, 0, 0}, {0, 0, 1}};

// Every candidate's stream is one the loader's decoder reads, in the probabilities it is given.
constexpr bool FitsLoaderDecoder(const LzmaBits& bits)
{
    return LZMA_PROPERTIES_FIT(bits.lc, bits.lp, bits.pb) &&
           LZMA_DECODE_PROBS_COUNT(bits.lc, bits.lp) <= LZMA_DECODE_PROBS_MAX;
}
static_assert(std::ranges::all_of(kLzmaBitCandidates, FitsLoaderDecoder) && FitsLoaderDecoder(LzmaBits{}),
              "the chooser picks only bits the loader decodes");

// What LZMA's trials are run on: pieces spread evenly over the data, all of it when it is no
// larger than they would be.
Bytes LzmaSample(ByteView data);

struct CompressedForm {
    std::size_t form = 0;  // which of the forms given the stream holds
    Bytes stream;
};

// Compresses the form (of those given, in their order of preference) whose stream comes out
// smallest, the first of equal ones, running up to `threads` compressions at once (0: one per
// core); the result never depends on the number. NRV, and LZMA below level 9, compress every
// form in full. LZMA at -9 tries each form with the first candidate's bits on a sample of it at
// preset 1, without the dictionary, then the smallest form with every other candidate's, and
// compresses that form with the bits that came out smallest (a small stream also the second),
// in full at preset 9: an image taking matches of 128 bytes as they come, a stream that goes
// on from a dictionary 273. --best compresses each form as -9 would alone (what -9 compresses
// among them), then the smallest of them with the bits that a trial at preset 9 of its sample
// finds smallest (where they are others), then the smallest of all those once more with a
// deeper search: never larger than -9. A stream whose dictionary is over four times as long as
// its data is searched with hash chains, whose time does not go to the dictionary as the binary
// trees' does; else the trees go through the dictionary's last MiB only.
CompressedForm SmallestStream(const std::vector<ByteView>& forms, const CompressRequest& request,
                              const CompressFunction& compress, unsigned threads);

}  // namespace packer
