#pragma once

#include "platform/ITextCodec.h"

namespace velmora {

// Conversions through the C library's iconv, under the names "CP932" and "EUC-JP": glibc's "SHIFT_JIS"
// maps 0x5C to the yen sign and lacks the NEC and IBM rows. Conversion descriptors are cached per thread.
class CIconvTextCodec : public ITextCodec {
public:
    bool convert(ECharset from, ECharset to, std::string_view input, std::string& output,
                 bool replaceInvalid) override;

    // The iconv name of a character set.
    static const char* nameOf(ECharset charset);
};

}  // namespace velmora
