#pragma once

#include <memory>
#include <string>

#include "platform/ITextCodec.h"

namespace velmora {

// The engine's side of character-set conversion: one process-wide codec (the platform's unless a test
// sets another) and the conversions the engine asks for. Engine strings stay in the game's text encoding;
// these are for the places where text leaves or enters it (file names, the console, system dialogs).

// The process-wide codec; made by the platform factory on first use. Safe to call from any thread.
std::shared_ptr<ITextCodec> getTextCodec();
// Replaces the process-wide codec (tests); resetTextCodec goes back to the platform's codec.
void setTextCodec(std::shared_ptr<ITextCodec> codec);
void resetTextCodec();

// The character set of an ETextEncoding value (Shift_JIS for values that name none).
ECharset charsetOfEncoding(int encoding);

// out receives text converted between two character sets; a spot that cannot be converted becomes the
// replacement character (U+FFFD, or "?" in the Japanese character sets), or is dropped when replaceInvalid
// is false. Returns true when any spot could not be converted.
bool convertText(const std::string& text, ECharset from, ECharset to, std::string& out,
                 bool replaceInvalid = true);
std::string convertText(const std::string& text, ECharset from, ECharset to);

// Text in a game encoding to UTF-8 and back. UTF-8 games pass their text through unchanged.
std::string encodingToUtf8(const std::string& text, int encoding);
std::string utf8ToEncoding(const std::string& text, int encoding);

std::u16string utf8ToUtf16(const std::string& text);
// Shift_JIS text (the engine's built-in messages, old saves) as UTF-8, whatever the game's encoding.
std::string shiftJisToUtf8(const std::string& text);
// Text between two of the kit's character sets, named by their ECharset numbers.
std::string convertEncoding(const std::string& text, int from, int to);
std::string utf16ToUtf8(const std::u16string& text);

}  // namespace velmora
