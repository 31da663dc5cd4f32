#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The character sets the engine converts between. Utf16 is UTF-16 in the machine's byte order without a
// byte-order mark: the bytes of a std::u16string.
enum class ECharset : int {
    ShiftJis = 0,  // code page 932, with the NEC and IBM extension rows and 0x5C as the backslash
    EucJp = 1,
    Utf8 = 2,
    Utf16 = 3,
    Iso2022Jp = 4,
};

inline constexpr int kCharsetCount = 5;

// Converts text between character sets. Implementations may be used from several threads at once.
class ITextCodec {
public:
    virtual ~ITextCodec() = default;

    // output receives input converted from one character set to another. Each spot that cannot be
    // converted (a byte that starts no valid sequence of `from`, a character that `to` cannot hold, or a
    // sequence cut short by the end of the input) becomes the target's replacement character when
    // replaceInvalid is set (U+FFFD in UTF-8 and UTF-16, "?" in the others) and is dropped otherwise;
    // conversion goes on behind it. An invalid byte is skipped alone, an unconvertible character whole.
    // Returns true when any spot was replaced or dropped.
    virtual bool convert(ECharset from, ECharset to, std::string_view input, std::string& output,
                         bool replaceInvalid) = 0;
};

}  // namespace velmora
