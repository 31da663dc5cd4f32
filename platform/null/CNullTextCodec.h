#pragma once

#include "platform/ITextCodec.h"

namespace velmora {

// A codec without conversion tables, for tests that must not depend on the C library's: text passes
// unchanged between equal character sets, UTF-8 and UTF-16 convert into each other, and the other pairs
// carry ASCII only (every other character counts as unconvertible).
class CNullTextCodec : public ITextCodec {
public:
    bool convert(ECharset from, ECharset to, std::string_view input, std::string& output,
                 bool replaceInvalid) override;
};

}  // namespace velmora
