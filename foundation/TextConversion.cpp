/*
 * Keeps one codec for the whole process behind a mutex; the platform factory makes it on first
 * use, and every conversion here goes through it. Game encodings map to character sets through
 * charsetOfEncoding, and UTF-8 games skip conversion. UTF-16 travels as raw bytes in a std::string
 * between the codec and char16_t strings.
 */
#include "foundation/TextConversion.h"

#include <mutex>

#include "foundation/TextEncoding.h"
#include "platform/CPlatformFactory.h"

namespace velmora {

namespace {

std::mutex g_codecMutex;
std::shared_ptr<ITextCodec> g_codec;

}  // namespace

// Hands out a shared_ptr copy under the lock, so a caller's codec stays alive even if setTextCodec
// replaces it meanwhile.
std::shared_ptr<ITextCodec> getTextCodec() {
    std::lock_guard<std::mutex> lock(g_codecMutex);
    if (!g_codec) {
        g_codec = CPlatformFactory::createTextCodec();
    }
    return g_codec;
}

void setTextCodec(std::shared_ptr<ITextCodec> codec) {
    std::lock_guard<std::mutex> lock(g_codecMutex);
    g_codec = std::move(codec);
}

// A null codec makes the next getTextCodec create the platform's codec again.
void resetTextCodec() { setTextCodec(nullptr); }

ECharset charsetOfEncoding(int encoding) {
    switch (encoding) {
        case kEncodingEucJp: return ECharset::EucJp;
        case kEncodingUtf8: return ECharset::Utf8;
        // Any other value, out-of-range ones included, falls back to Shift_JIS.
        default: return ECharset::ShiftJis;
    }
}

bool convertText(const std::string& text, ECharset from, ECharset to, std::string& out, bool replaceInvalid) {
    return getTextCodec()->convert(from, to, text, out, replaceInvalid);
}

// Drops the flag for spots that could not be converted; replacement characters stand in for them.
std::string convertText(const std::string& text, ECharset from, ECharset to) {
    std::string out;
    convertText(text, from, to, out);
    return out;
}

std::string encodingToUtf8(const std::string& text, int encoding) {
    if (encoding == kEncodingUtf8) {
        return text;
    }
    return convertText(text, charsetOfEncoding(encoding), ECharset::Utf8);
}

std::string utf8ToEncoding(const std::string& text, int encoding) {
    if (encoding == kEncodingUtf8) {
        return text;
    }
    return convertText(text, ECharset::Utf8, charsetOfEncoding(encoding));
}

std::u16string utf8ToUtf16(const std::string& text) {
    const std::string bytes = convertText(text, ECharset::Utf8, ECharset::Utf16);
    // Two bytes make one unit, so 6 bytes give 3 units and an odd trailing byte is left out.
    std::u16string out(bytes.size() / 2, u'\0');
    bytes.copy(reinterpret_cast<char*>(out.data()), out.size() * 2);
    return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
    const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return convertText(bytes, ECharset::Utf16, ECharset::Utf8);
}

std::string shiftJisToUtf8(const std::string& text) { return convertText(text, ECharset::ShiftJis, ECharset::Utf8); }

std::string convertEncoding(const std::string& text, int from, int to) {
    // Casts the numbers straight to ECharset, where encodingToUtf8 maps ETextEncoding values
    // through charsetOfEncoding.
    return convertText(text, static_cast<ECharset>(from), static_cast<ECharset>(to));
}

}  // namespace velmora
