#include "platform/posix/CIconvTextCodec.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
const size_t kIconvError = static_cast<size_t>(-1);

// Two more targets measure a spot that does not convert: UTF-32, which every valid character reaches, and
// UTF-32 with iconv's own skipping of invalid input.
constexpr int kPivot = kCharsetCount;
constexpr int kSkippingPivot = kCharsetCount + 1;

// Descriptors of the calling thread, opened on first use and closed when the thread ends. iconv
// descriptors carry shift state, so threads must not share them.
struct SDescriptors {
    iconv_t table[kCharsetCount][kCharsetCount + 2];

    SDescriptors() {
        for (auto& row : table) {
            for (auto& cd : row) {
                cd = kNoDescriptor;
            }
        }
    }
    ~SDescriptors() {
        for (auto& row : table) {
            for (auto& cd : row) {
                if (cd != kNoDescriptor) {
                    iconv_close(cd);
                }
            }
        }
    }
    SDescriptors(const SDescriptors&) = delete;
    SDescriptors& operator=(const SDescriptors&) = delete;
};

const char* pivotName(bool skipping) {
    if (std::endian::native == std::endian::little) {
        return skipping ? "UTF-32LE//IGNORE" : "UTF-32LE";
    }
    return skipping ? "UTF-32BE//IGNORE" : "UTF-32BE";
}

iconv_t descriptor(int from, int to) {
    thread_local SDescriptors descriptors;
    iconv_t& cd = descriptors.table[from][to];
    if (cd == kNoDescriptor) {
        const char* toName =
            to >= kPivot ? pivotName(to == kSkippingPivot) : CIconvTextCodec::nameOf(static_cast<ECharset>(to));
        cd = iconv_open(toName, CIconvTextCodec::nameOf(static_cast<ECharset>(from)));
    } else {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    }
    return cd;
}

// What converting the first length bytes of text alone, from the initial shift state, did.
struct SProbe {
    bool failed;    // iconv reported an error
    int error;      // its errno when it did
    size_t inLeft;  // input bytes it did not take
    bool wroteOutput;
};

SProbe probe(iconv_t cd, const char* text, size_t length) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[32];
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    const bool failed = iconv(cd, &in, &inLeft, &out, &outLeft) == kIconvError;
    return {failed, failed ? errno : 0, inLeft, out != buffer};
}

// Length of the character at the start of text when it is a valid character of the charset, else 0.
size_t validCharacterLength(int from, const char* text, size_t size) {
    iconv_t cd = descriptor(from, kPivot);
    if (cd == kNoDescriptor) {
        return 0;
    }
    const size_t limit = size < 4 ? size : 4;
    for (size_t length = 1; length <= limit; ++length) {
        const SProbe result = probe(cd, text, length);
        if (!result.failed && result.inLeft == 0 && result.wroteOutput) {
            return length;
        }
    }
    return 0;
}

// How many bytes iconv itself skips at an invalid spot: the shortest run that, converted alone with
// skipping on, is eaten whole without output. When iconv skips less than such a run (it then converts or
// waits for what follows), one byte. Following iconv here keeps dropped spots the same as its own.
size_t invalidSpotLength(int from, const char* text, size_t size) {
    if (from == static_cast<int>(ECharset::Utf16)) {
        return size < 2 ? size : 2;  // stay on unit boundaries
    }
    iconv_t cd = descriptor(from, kSkippingPivot);
    if (cd == kNoDescriptor) {
        return 1;
    }
    const size_t limit = size < 4 ? size : 4;
    for (size_t length = 1; length <= limit; ++length) {
        const SProbe result = probe(cd, text, length);
        const bool incomplete = result.failed && result.error == EINVAL;
        if (incomplete && result.inLeft == length) {
            continue;  // iconv needs more bytes to judge
        }
        return !incomplete && result.inLeft == 0 && !result.wroteOutput ? length : 1;
    }
    return 1;
}

// Converted bytes go straight into the result string, which doubles whenever iconv runs out of room.
class COutput {
public:
    COutput(std::string& target, size_t capacity) : text(target) {
        text.resize(capacity < 16 ? 16 : capacity);
        out = text.data();
        left = text.size();
    }

    char** cursor() { return &out; }
    size_t* room() { return &left; }
    void grow() {
        const size_t used = out - text.data();
        text.resize(text.size() * 2);
        out = text.data() + used;
        left = text.size() - used;
    }
    void append(std::string_view bytes) {
        while (left < bytes.size()) {
            grow();
        }
        std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
        left -= bytes.size();
    }
    void finish() { text.resize(out - text.data()); }

private:
    std::string& text;
    char* out = nullptr;
    size_t left = 0;
};

// The replacement character as bytes of a character set.
std::string_view replacementIn(ECharset charset) {
    switch (charset) {
        case ECharset::Utf8: return "\xEF\xBF\xBD";
        case ECharset::Utf16:
            return std::endian::native == std::endian::little ? std::string_view("\xFD\xFF", 2)
                                                              : std::string_view("\xFF\xFD", 2);
        default: return "?";
    }
}

}  // namespace

const char* CIconvTextCodec::nameOf(ECharset charset) {
    switch (charset) {
        case ECharset::ShiftJis: return "CP932";
        case ECharset::EucJp: return "EUC-JP";
        case ECharset::Utf8: return "UTF-8";
        case ECharset::Utf16: return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
        case ECharset::Iso2022Jp: return "ISO-2022-JP";
    }
    return "UTF-8";
}

bool CIconvTextCodec::convert(ECharset from, ECharset to, std::string_view input, std::string& output,
                              bool replaceInvalid) {
    output.clear();
    const int fromIndex = static_cast<int>(from);
    const int toIndex = static_cast<int>(to);
    if (fromIndex < 0 || fromIndex >= kCharsetCount || toIndex < 0 || toIndex >= kCharsetCount) {
        return true;
    }
    iconv_t cd = descriptor(fromIndex, toIndex);
    if (cd == kNoDescriptor) {
        return true;
    }
    bool failed = false;
    COutput out(output, input.size() + input.size() / 2 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();

    auto replace = [&]() {
        failed = true;
        if (!replaceInvalid) {
            return;
        }
        if (to != ECharset::Iso2022Jp) {
            out.append(replacementIn(to));
            return;
        }
        // A shifting target must see its replacement through the same descriptor, to keep its state.
        const bool little = std::endian::native == std::endian::little;
        std::string_view question = from != ECharset::Utf16 ? std::string_view("?")
                                    : little                ? std::string_view("?\0", 2)
                                                            : std::string_view("\0?", 2);
        char* q = const_cast<char*>(question.data());
        size_t qLeft = question.size();
        while (iconv(cd, &q, &qLeft, out.cursor(), out.room()) == kIconvError && errno == E2BIG) {
            out.grow();
        }
    };

    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, out.cursor(), out.room()) != kIconvError) {
            break;
        }
        if (errno == E2BIG) {
            out.grow();
        } else if (errno == EILSEQ) {
            const size_t length = validCharacterLength(fromIndex, in, inLeft);
            const size_t skip = length != 0 ? length : invalidSpotLength(fromIndex, in, inLeft);
            replace();
            in += skip;
            inLeft -= skip;
        } else {
            replace();  // EINVAL: a sequence cut short by the end of the input
            break;
        }
    }
    while (iconv(cd, nullptr, nullptr, out.cursor(), out.room()) == kIconvError && errno == E2BIG) {
        out.grow();
    }
    out.finish();
    return failed;
}

}  // namespace velmora
