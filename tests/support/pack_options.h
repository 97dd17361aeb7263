#pragma once

#include "packer.h"

// The packer's options of a method and level, everything else at its default.
inline packer::PackOptions MethodAndLevel(packer::Method method, int level, bool lzma = false)
{
    packer::PackOptions options;
    options.method = method;
    options.level = level;
    options.lzma = lzma;
    return options;
}
