#pragma once

#include <memory>
#include <string>

namespace velmora {

class CStage;
class CVelmoraLayer;
class ILayer;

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

// The largest side of a surface a tag makes (colour layers, screenshots): beyond any screen, and small
// enough that one surface cannot take the process's memory.
constexpr int kMaxTagSurfaceSide = 8192;

// Logged (with kMaxLayerDepth) when a tag would put a layer deeper than the tree allows.
inline constexpr char kLayerTooDeep[] = "レイヤーの階層が深すぎます（%zu 段まで）。";

}  // namespace velmora
