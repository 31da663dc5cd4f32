#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// The order of a layer set's children: two integer texts (non-empty, ASCII digits, optionally led by one
// '-', so a lone '-' counts) compare by their values, of any length; everything else byte by byte, a
// prefix first. Negative before equal before positive. Children are drawn in this order, so "10" lies
// above "9" and "bg" above "10"; "01" and "1" name the same child.
// The deepest a layer can lie below the stage's root, in path segments: far beyond any real scene, and
// shallow enough that the passes over the tree, which descend one call per level, never run out of stack.
// Tags refuse a path or a move that would go deeper, with a logged error.
constexpr size_t kMaxLayerDepth = 64;

int compareLayerIds(const std::string& a, const std::string& b);

struct SLayerIdLess {
    bool operator()(const std::string& a, const std::string& b) const { return compareLayerIds(a, b) < 0; }
};

}  // namespace velmora
