#pragma once

#include <string>
#include <string_view>

namespace velmora {

// One character may stand in a name in several forms. Code page 932 maps a few characters to other code
// points than a Linux input method types ("〜" U+301C is "～" U+FF5E there, "−" U+2212 is "－" U+FF0D, ...),
// and it has two or three codes for some characters (the NEC and IBM rows repeat "∵" 81 E6 as 87 9A and
// FA 5B). Lookups that miss compare names in one form.

// name (in encoding) with every such character written in one form: in UTF-8 the code point code page 932
// gives, in Shift_JIS the code code page 932 writes it with. True when out differs from name; out is left
// alone otherwise. Other encodings have nothing to fold.
bool foldNameForms(std::string_view name, int encoding, std::string& out);

// The same, giving name itself when it holds nothing to fold.
std::string foldedNameForms(std::string_view name, int encoding);

// The key of a UTF-8 path under which every name a lookup finds as one file is one: its ASCII letters in one
// case and its characters in one form.
std::string foldedPathKey(std::string_view path);

}  // namespace velmora
