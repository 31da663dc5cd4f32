#pragma once

#include <memory>
#include <string>

namespace velmora {

class CStage;
class CSurfaceManager;
class CVelmoraLayer;
class ILayer;
class ISurface;

// The layer a tag's "id" names: a layer of the tree below the root, the root itself ("!"), or a message
// layer ("~" and its name), reached through its display object.
struct SLayerTarget {
    std::shared_ptr<CVelmoraLayer> layer;
    std::shared_ptr<ILayer> messageLayer;
    // The message layer's name (the id without its "~").
    std::string messageName;

    bool found() const { return layer != nullptr || messageLayer != nullptr; }
    // The object whose display properties the tag sets.
    ILayer* object() const;
};

// The plain lookup: a scriptable layer at a path below the stage's root.
std::shared_ptr<CVelmoraLayer> findScriptLayer(CStage& stage, const std::string& path);
// The plain lookup, then "!" for the root, then "~name" for a message layer.
SLayerTarget findLayerTarget(CStage& stage, const std::string& id);

// Gives a layer a mask that is one use taken from the image cache (or none). A layer holds one use of each
// mask it shows, which it gives back when it goes: the uses of masks it no longer shows go back now, and so
// does the new one when the layer does not take it (of another size, or of a type its renderer does not
// use), in which case the old mask stays.
void setCachedMask(ILayer& layer, const std::shared_ptr<ISurface>& mask, CSurfaceManager& cache);

// The file a tag writes a picture to: the name given, with ".png" added when it has no extension (so no
// name at all writes ".png").
std::string pngFileName(const std::string& file);

// The largest side of a surface a tag makes (colour layers, screenshots): beyond any screen, and small
// enough that one surface cannot take the process's memory.
constexpr int kMaxTagSurfaceSide = 8192;

// The most tweens "lytween" keeps alive at once, wherever they wait (running, queued in a tween set, or in
// the set still open): a scene moves tens to hundreds of properties, and each tween costs a few hundred
// bytes and some work every frame. Past it the tag is refused with a logged error.
constexpr size_t kMaxTagTweens = size_t{1} << 14;
// Logged (with kMaxTagTweens) when "lytween" is refused for the limit.
inline constexpr char kTooManyTweens[] = "動いているトゥイーンが多すぎます（%zu 個まで）。";
// The tweens "lytween" made that are alive now.
size_t getTagTweenCount();

// Logged when a picture a tag or a mode shows cannot be had (missing, or not a picture the engine reads).
inline constexpr char kFileUnusable[] = "指定されたファイルは見つからないか、非対応形式です。";

// Logged (with kMaxLayerDepth) when a tag would put a layer deeper than the tree allows.
inline constexpr char kLayerTooDeep[] = "レイヤーの階層が深すぎます（%zu 段まで）。";

}  // namespace velmora
