#pragma once

#include <vector>

#include "base/bytes.h"
#include "codec/codec.h"
#include "unpack/container.h"

// Files in the container that earlier versions of the packer wrote, which -d still reads:
// the stored ranges verbatim, everything else as one compressed stream.
namespace legacy_container {

// The container's bytes, as those versions wrote them.
packer::Bytes Encode(const packer::ContainerInfo& info, packer::ByteView storedBytes, packer::ByteView stream);

// The original with the stored ranges kept verbatim and the rest compressed.
packer::Bytes Build(packer::ByteView original, packer::Method method, int level,
                    const std::vector<packer::ByteRange>& stored = {});

}  // namespace legacy_container
