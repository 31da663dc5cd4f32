#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// Where the first quoted string ('...' or "...") of Lua source in Shift_JIS holds a double-byte character
// whose second byte is 0x5C (as "ソ", "表" and "能" do): Lua's lexer reads bytes, takes that byte for its
// escape and so changes the text. The offset of the character, or npos when no quoted string holds one.
// Comments and long bracket strings ([[...]], [==[...]==]) read no escapes and are passed over, as Lua
// passes over them.
size_t findEscapeTrailInLuaStrings(std::string_view source);

}  // namespace velmora
