#pragma once

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>

#include <memory>
#include <string>

#include "lua/CLua.h"
#include "tests/script/EngineHarness.h"

namespace velmora {

// A UTF-8 game logging everything to memory whose "main.iet" runs a Lua section (functions only run when
// called), then the script, then stops; booted and run for one frame.
inline std::unique_ptr<CEngineHarness> luaGame(
    const std::string& lua, const std::string& script,
    const std::string& ini = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n") {
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{
            {"main.iet", "[lua]\n" + lua + "\n[/lua]\n" + script + "\n[stop]\n"}},
        ini);
    EXPECT_FALSE(game->boot());
    game->step();
    return game;
}

// The value of a Lua expression in the game's state, as text (tostring) or number.
inline std::string luaText(CEngineHarness& game, const std::string& expression) {
    lua_State* L = game.engine().getLua().getState();
    std::string code = "return tostring(" + expression + ")";
    if (luaL_dostring(L, code.c_str()) != 0) {
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        ADD_FAILURE() << message;
        return std::string();
    }
    std::string result = lua_tostring(L, -1);
    lua_pop(L, 1);
    return result;
}

inline double luaNumber(CEngineHarness& game, const std::string& expression) {
    return std::stod(luaText(game, expression));
}

// Log lines that are exactly text.
inline int countLines(CEngineHarness& game, const std::string& text) {
    int count = 0;
    for (const std::string& line : game.log()) {
        count += line == text ? 1 : 0;
    }
    return count;
}

// Log lines that begin with start and hold text further on.
inline int countLines(CEngineHarness& game, const std::string& start, const std::string& text) {
    int count = 0;
    for (const std::string& line : game.log()) {
        count += line.rfind(start, 0) == 0 && line.find(text, start.size()) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace velmora
