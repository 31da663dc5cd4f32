#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EngineHarness.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

// Settings of the tag tests: a UTF-8 game logging everything to memory.
inline const std::string kUtf8Game = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n";
// The same game in Shift_JIS (the setting's default).
inline const std::string kShiftJisGame = "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n";

// Boots a game whose "main.iet" is script followed by a stop and runs it for one frame.
inline std::unique_ptr<CEngineHarness> runScript(const std::string& script,
                                                 const std::string& ini = kUtf8Game) {
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", script + "\n[stop]\n"}},
        ini);
    EXPECT_FALSE(game->boot());
    game->step();
    EXPECT_EQ(game->status(), CVelmora::Stopped) << script;
    return game;
}

// Whether a variable exists in the engine's store (or the innermost scope).
inline bool hasVariable(CEngineHarness& game, const std::string& name) {
    return game.engine().getVariables().find(name) != nullptr;
}

}  // namespace velmora
