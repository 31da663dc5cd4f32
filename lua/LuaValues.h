#pragma once

#include <lua.h>

#include <string>
#include <type_traits>

namespace velmora {

// Small helpers over the Lua stack shared by the bridge's files.

// A stack index that stays valid while values are pushed above it.
inline int luaAbsIndex(lua_State* L, int index) {
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// The string at index with its zero bytes; call only on strings (numbers would be converted in place).
inline std::string luaString(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text != nullptr ? std::string(text, length) : std::string();
}

// The text of an error value: strings and numbers as text, anything else empty.
inline std::string luaErrorText(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        return std::string();
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

// Walks the table at index in Lua's traversal order, calling visit(keyIndex, valueIndex) for each pair. A
// visitor that returns bool stops the walk by returning false. The visitor must leave the stack as it
// found it and must not turn the key into a string.
template <class F>
void forEachField(lua_State* L, int index, F&& visit) {
    index = luaAbsIndex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        int top = lua_gettop(L);
        if constexpr (std::is_same_v<decltype(visit(top - 1, top)), bool>) {
            if (!visit(top - 1, top)) {
                lua_settop(L, top - 2);
                return;
            }
        } else {
            visit(top - 1, top);
        }
        lua_settop(L, top - 1);
    }
}

}  // namespace velmora
