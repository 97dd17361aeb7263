#pragma once

#include <vector>

#include "bytes.h"
#include "codec.h"

// Files in the container that earlier versions of the packer wrote, which -d still reads:
// the stored ranges verbatim, everything else as one compressed stream.
namespace legacy_container {

packer::Bytes Build(packer::ByteView original, packer::Method method, int level,
                    const std::vector<packer::ByteRange>& stored = {});

}  // namespace legacy_container
