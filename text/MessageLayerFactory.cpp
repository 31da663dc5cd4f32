/*
 * Builds a message layer whose glyph renderer asks three font sources in turn: font files read
 * through the stage's file factory, pre-rendered fonts decoded with its image loaders, and
 * installed system families.
 */
#include "text/MessageLayerFactory.h"

#include <vector>

#include "graphics/CStage.h"
#include "graphics/codec/CImageLoaders.h"
#include "text/CFreeTypeFont.h"
#include "text/CLinkableTextLayer.h"
#include "text/CRenderedFont.h"
#include "text/CSystemFont.h"

namespace velmora {

std::shared_ptr<ILayer> makeMessageLayer(CStage& stage) {
    // The vector's order is the order in which the renderer tries the sources.
    std::vector<std::shared_ptr<CFont>> fonts{
        std::make_shared<CFreeTypeFont>(stage.getFileFactory()),
        std::make_shared<CRenderedFont>(stage.getImageLoaders(), stage.getFileFactory()),
        std::make_shared<CSystemFont>(),
    };
    // The renderer is made for this layer alone and shared with nothing else.
    auto renderer = std::make_shared<CFontRenderer>(std::move(fonts), stage.getRenderer());
    return std::make_shared<CLinkableTextLayer>(std::move(renderer), stage.getRenderer());
}

}  // namespace velmora
