// The Lua reference for authors (docs/lua.md) names every method of the engine object under a heading, and
// names nothing else there, so it stays complete as methods come and go. The methods are read from the
// object the engine hands to Lua, not from a list kept beside the test.
#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>

#include <fstream>
#include <set>
#include <string>

#include "LuaTestSupport.h"

namespace velmora {
namespace {

// The names in backquotes on the reference's "#### " headings ("#### `tag`").
std::set<std::string> documentedMethods(std::istream& in) {
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#### ", 0) != 0) {
            continue;
        }
        for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            names.insert(line.substr(open + 1, close - open - 1));
            open = close + 1;
        }
    }
    return names;
}

// The methods that Lua code finds on the engine object: the functions of its metatable's __index table.
std::set<std::string> engineMethods(CEngineHarness& game) {
    lua_State* L = game.engine().getLua().getState();
    const int top = lua_gettop(L);
    std::set<std::string> names;
    EXPECT_EQ(luaL_dostring(L, "return getmetatable(engineObject).__index"), 0);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
                names.insert(lua_tostring(L, -2));
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
    return names;
}

TEST(LuaReference, NamesEveryMethodOfTheEngineObjectAndNoOther) {
    std::ifstream file(VELMORA_SOURCE_DIR "/docs/lua.md");
    ASSERT_TRUE(file.good());
    const std::set<std::string> documented = documentedMethods(file);
    auto game = luaGame("function keep(self) engineObject = self end", "[calllua function=keep]");
    const std::set<std::string> methods = engineMethods(*game);
    EXPECT_GT(methods.size(), 50u);
    for (const std::string& name : methods) {
        EXPECT_EQ(documented.count(name), 1u) << "docs/lua.md has no heading for the method " << name;
    }
    for (const std::string& name : documented) {
        EXPECT_EQ(methods.count(name), 1u) << "docs/lua.md has a heading for " << name << ", which is no method";
    }
}

}  // namespace
}  // namespace velmora
