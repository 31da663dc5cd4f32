// The Lua reference for authors (docs/lua.md) names every method of the engine object under a heading, and
// names nothing else there, so it stays complete as methods come and go. The methods are read from the
// object the engine hands to Lua, not from a list kept beside the test.
#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>

#include <set>
#include <string>

#include "LuaTestSupport.h"
#include "tests/support/ReferenceHeadings.h"

namespace velmora {
namespace {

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
    const std::set<std::string> documented =
        testing::referenceHeadingNames(VELMORA_SOURCE_DIR "/docs/lua.md", "#### ");
    ASSERT_FALSE(documented.empty());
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
