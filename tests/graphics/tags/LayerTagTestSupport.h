#pragma once

#include <memory>
#include <string>

#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/codec/CPng.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "save/CSaveData.h"
#include "tests/script/EngineHarness.h"

namespace velmora {
namespace testing {

// PNG bytes of a surface of one colour: type 0 (gray), 1 (RGB) or 2 (ARGB).
inline std::string solidPng(int width, int height, ESurfaceType type, uint32_t value) {
    auto surface = std::make_shared<CSurface>();
    surface->create(width, height, type, 0);
    surface->lock();
    surface->fill(value);
    CPng::COutputBuffer out;
    CPng().save(surface, out, -1);
    return std::string(out.bytes.begin(), out.bytes.begin() + static_cast<long>(out.size));
}

// A game at 320 x 240 with a 32-bit picture ("red.png"), a gray one ("gray.png") and the script, which
// ends in a stop; booted and run for one frame.
inline std::unique_ptr<CEngineHarness> layerGame(const std::string& script) {
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", script + "\n[stop]\n"}},
        "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n");
    game->writeFile("red.png", solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
    game->writeFile("gray.png", solidPng(16, 8, kSurfaceAlpha8, 0x80));
    EXPECT_FALSE(game->boot());
    game->step();
    return game;
}

inline std::shared_ptr<CVelmoraLayer> layerAt(CEngineHarness& game, const std::string& path) {
    return std::dynamic_pointer_cast<CVelmoraLayer>(game.engine().getStage().getRoot()->findChild(path));
}

// The names of the recorded blocks of a layer, oldest first, joined with spaces.
inline std::string historyOf(CEngineHarness& game, const std::string& id) {
    const auto& history = game.engine().getSaveData().tagHistory;
    auto found = history.find(id);
    if (found == history.end()) {
        return "(none)";
    }
    std::string names;
    for (const CScriptBlock& block : found->second) {
        names += (names.empty() ? "" : " ") + block.toText();
    }
    return names;
}

}  // namespace testing
}  // namespace velmora
