#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Helpers for byte strings in one of the engine's text encodings (TextEncoding.h). Every helper that cares
// about characters walks the text from its first byte and takes a multibyte sequence whole: its trailing
// bytes are never matched, case-mapped or split on, even where they have the code of an ASCII character
// (0x5C and 0x7E are common second bytes in Shift_JIS). A sequence cut short by the end of the text ends
// the walk; nothing reads past the text.

// ASCII case mapping that leaves every multibyte character of the encoding untouched, even where one of
// its trailing bytes has the code of a letter.
std::string upperCaseText(const std::string& text, int encoding);
std::string lowerCaseText(const std::string& text, int encoding);

// Number of characters up to the first zero byte; a multibyte sequence counts one.
int countCharacters(const std::string& text, int encoding);

// Skips start characters, then takes up to count characters. Negative values count as unsigned, so they
// mean "all"; a start past the end gives an empty text and a count past the end the rest.
std::string substringByCharacters(const std::string& text, int start, int count, int encoding);

// "0x%X", "0x%x", "%X" or "%x" of the value taken as unsigned.
std::string toHexText(int value, bool withPrefix, bool upperCase);

// The byte position of the first occurrence of search in text that begins and ends between whole characters
// of the encoding, or npos when there is none; an empty search is found at 0.
size_t findText(const std::string& text, const std::string& search, int encoding);

// Replaces every occurrence of search from left to right. A match that would begin inside a multibyte
// character is skipped; the inserted replacement is never searched again. An empty search changes nothing.
std::string replaceAll(std::string text, const std::string& search, const std::string& replacement,
                       int encoding);

// Appends to out the pieces of the NUL-terminated text between occurrences of delimiter (out is not
// cleared). n delimiters give n + 1 pieces, empty ones included; an empty text gives one empty piece.
// A byte of escapes takes the character after it literally (an escape before a line feed is dropped and
// the line feed kept). An empty delimiter never matches, and a delimiter cut short by the end of the text
// is text. True when the text holds more than maxPieces pieces: the split stops there, out holding the
// first maxPieces of them.
bool splitTextEscaped(const char* text, std::vector<std::string>& out, const std::string& delimiter,
                      const std::string& escapes, int encoding, size_t maxPieces = SIZE_MAX);
void splitText(const char* text, std::vector<std::string>& out, const std::string& delimiter, int encoding);

// The first delimiter byte of the NUL-terminated text that is not part of a multibyte character of the
// encoding, or the terminating NUL when there is none; out (when given) receives the text before it. A
// character cut short by the NUL ends the scan there.
const char* findDelimiter(const char* text, char delimiter, std::string* out, int encoding);

// Percent-encoding of every byte outside A-Z, a-z, 0-9 and "-._~", with upper-case hexadecimal digits.
std::string urlEncode(const std::string& text);
// "+" becomes a space and "%" with the two characters after it one byte (read as strtol reads base 16,
// so characters that are not hexadecimal give 0); a "%" with fewer than two characters after it is kept.
std::string urlDecode(const std::string& text);

}  // namespace velmora
