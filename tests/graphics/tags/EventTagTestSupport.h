#pragma once

// The engine on small games for the layer tag tests: layers are made through the layer tree itself (with a
// solid image), and a stand-in "lyc" makes them the same way and records itself like the real tag, so that
// a loaded slot can make them again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graphics/CStage.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/ISurface.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"
#include "tests/script/EngineHarness.h"

namespace velmora::testing {

inline const std::string kLayerGameIni = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n";

// A layer at a path of the stage's tree (on the back page) with a solid image of a colour 0xAARRGGBB.
inline std::shared_ptr<CVelmoraLayer> makeLayer(CVelmora& engine, const std::string& path, int x, int y,
                                                int w, int h, uint32_t color = 0xFF808080) {
    CStage& stage = engine.getStage();
    auto image = stage.getRenderer()->createSurface();
    EXPECT_FALSE(image->create(w, h, kSurfaceArgb, 0));
    image->lock();
    image->fill(color);
    auto layer = stage.getRenderer()->createLayer();
    layer->setSurface(image);
    layer->setLeft(static_cast<float>(x));
    layer->setTop(static_cast<float>(y));
    auto node = std::make_shared<CVelmoraLayer>(stage.getRenderer(), stage.getSurfaceManager(), layer);
    stage.getRoot()->setChild(path, node);
    return node;
}

// "[lyc id=... left=... top=... width=... height=...]": a solid grey layer, recorded as the first entry of
// its history.
inline void installLayerStandIn(CVelmora& engine) {
    engine.tagTable["lyc"] = [&engine](CScriptBlock& b, bool replaying) {
        makeLayer(engine, b.getParam("id"), b.getIntParam("left"), b.getIntParam("top"),
                  b.hasParam("width") ? b.getIntParam("width") : 20,
                  b.hasParam("height") ? b.getIntParam("height") : 20);
        if (!replaying) {
            engine.getSaveData().tagHistory[b.getParam("id")] = {b};
        }
    };
}

inline std::shared_ptr<CVelmoraLayer> layerAt(CVelmora& engine, const std::string& path) {
    return std::dynamic_pointer_cast<CVelmoraLayer>(engine.getStage().getRoot()->findChild(path));
}

// Runs one block outside a replay, as the script would.
inline void run(CVelmora& engine, const std::string& name, CScriptBlock::Params params, int line = 1) {
    CScriptBlock block(name, line);
    block.params = std::move(params);
    engine.executeTag(false, block);
}

}  // namespace velmora::testing
