// "video": a movie in a layer of its own (with "id"), or over the whole window while the script waits
// (without).
#include "app/CVelmoraTouch.h"
#include "foundation/CFileFactory.h"
#include "graphics/CStage.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/layer/ILayer.h"
#include "media/video/CMja.h"
#include "media/video/CTheora.h"
#include "media/video/CVideo.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

const char kFileNotFound[] = "指定されたファイルは見つかりません。";
const char kUnsupportedFile[] = "指定されたファイルは非対応形式です。";
const char kPlayFailed[] = "再生に失敗しました。";

}  // namespace

void CVelmora::registerVideoTags() {
    addTag("video", &CVelmora::tagVideo);
}

void CVelmora::tagVideo(CScriptBlock& block, bool replaying) {
    if (block.hasParam("id")) {
        playLayerVideo(block, replaying);
        return;
    }
    // A debug skip passes full-window movies by.
    if (debugSkipTarget != 0) {
        return;
    }
    // The name goes to the file layer as it is: the movie is read through it, loose or from the packs.
    const bool failed = stage->getVideo()->play(block.getParam("file"), variables->getInt("s.videovol"),
                                                block.getIntParam("mode"));
    // An opening that a request to end stopped (its probe, or the wait for its first picture): the movie
    // starts when the game continues from the autosave.
    if (stopStepForEnd()) {
        stage->getVideo()->stop();
        return;
    }
    if (failed) {
        logBlock(LogError, &block, kPlayFailed);
        return;
    }
    videoSkipMode = block.hasParam("skip") ? block.getIntParam("skip") : 1;
    // While a slot restore replays (Dead) the movie plays but the script does not wait for it.
    if (caret.status != Dead) {
        beginWait(VideoWait);
        touch->setLongPressEnabled(false);
    }
}

void CVelmora::playLayerVideo(CScriptBlock& block, bool replaying) {
    if (refusesLayerPath(block, block.getParam("id"))) {
        return;
    }
    // The name as given, then with ".mja", then with ".ogv".
    std::shared_ptr<CFile> file = CVelmoraPackFileFactory().create();
    const std::string& name = block.getParam("file");
    if (file->open(name.c_str()) && file->open((name + ".mja").c_str()) &&
        file->open((name + ".ogv").c_str())) {
        logBlock(LogError, &block, kFileNotFound);
        return;
    }
    // The content decides the format, whatever the extension.
    std::shared_ptr<ISurface> surface = stage->getRenderer()->createSurface();
    std::shared_ptr<IVideoLayer> movie = std::make_shared<CMja>();
    if (movie->open(surface, file, block.isParamOn("loop"))) {
        movie = std::make_shared<CTheora>();
        if (movie->open(surface, file, block.isParamOn("loop"))) {
            logFailure(block, kUnsupportedFile);
            return;
        }
    }
    if (block.hasParam("delaymargin")) {
        movie->setDelayMargin(block.getIntParam("delaymargin"));
    }
    hostLayerVideo(block, replaying, surface, movie);
}

void CVelmora::hostLayerVideo(CScriptBlock& block, bool replaying, std::shared_ptr<ISurface> surface,
                              std::shared_ptr<IVideoLayer> movie) {
    const std::shared_ptr<IGraphicsRenderer>& renderer = stage->getRenderer();
    std::shared_ptr<ILayer> layer = renderer->createLayer();
    layer->setSurface(std::move(surface));
    // Scaling and rotating a movie turn it about its middle.
    layer->setAnchorX(layer->getWidth() * 0.5f);
    layer->setAnchorY(layer->getHeight() * 0.5f);

    // Only now that the new movie stands does the old layer of this id go, with everything below it.
    const std::string& id = block.getParam("id");
    if (placeLayer(id,
                   std::make_shared<CVelmoraLayer>(renderer, stage->getSurfaceManager(), std::move(layer),
                                                   std::move(movie)),
                   replaying) ||
        replaying) {
        return;
    }
    // A restored game replays this one tag, which makes the layer again with its movie from the start.
    saveData->tagHistory[id] = {block};
}

}  // namespace velmora
