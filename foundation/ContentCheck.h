#pragma once

#include <string>
#include <string_view>

namespace velmora {

// What the first bytes of a game file show of it. A pack whose index does not match its data (bytes of the
// index changed after it was written, so that the key drawn from it is wrong, or offsets that point beside
// the data) gives every file as noise: bytes that look random. Real files read as text in some encoding,
// or begin with the signature of their format; a stray byte, padding or an unusual encoding does not make
// them noise.
enum class ETextVerdict {
    Text,
    Noise,
    Undecided,  // too few bytes to tell
};

// "VSB", any byte and a zero byte: a script in the compiled form, read as blocks instead of text.
bool isCompiledScript(std::string_view bytes);

// Whether bytes, the start of a file, read as text: noise only when no encoding the engine reads takes
// them for text, whatever the game's encoding: Shift_JIS (code page 932), EUC-JP, UTF-8 (with or without
// the byte-order mark), UTF-16 with its mark, or Japanese text in UTF-16 without one. A compiled script
// counts as text. Trailing zero bytes (padding) are not judged, nor is what follows whole lines of text at
// the start (bytes appended).
ETextVerdict judgeText(std::string_view bytes);

// Whether bytes, the start of a text file, are UTF-16: they begin with its byte-order mark, or, without one,
// read as UTF-16 text in either byte order and in none of the byte encodings (ASCII in UTF-16 holds a zero
// byte in every character).
bool isUtf16Text(std::string_view bytes);

// The encoding, other than the game's, that the text of one of the game's files (a script, "system.ini") is
// written in, where its bytes show it: UTF-8 in a Shift_JIS game when they begin with UTF-8's byte-order
// mark, or when every character is one of UTF-8 and some are none of Shift_JIS (code page 932); Shift_JIS
// in a UTF-8 game when every character is one of Shift_JIS and some are none of UTF-8 (the characters are
// judged from the first beyond ASCII on, 64 KiB of them). Text of ASCII alone (behind the mark too) reads
// the same in both and gives -1, as does text that reads as the game's.
int findOtherTextEncoding(std::string_view bytes, int gameEncoding);

// Whether bytes begin with the signature of a picture, sound, movie or font format the engine reads (by its
// content, whatever the file is named).
bool hasKnownSignature(std::string_view bytes);

// The kinds of file whose content shows whether they read right, by the extension of their name (in any
// case): those whose formats carry a signature (pictures, sounds, layer movies, fonts) and the text the
// engine itself reads (settings, scripts).
bool isSignedKind(std::string_view fileName);
bool isTextKind(std::string_view fileName);

}  // namespace velmora
