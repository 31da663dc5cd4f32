#pragma once

#include <vector>

#include "foundation/CMatrix2D.h"
#include "foundation/TPoint.h"
#include "foundation/TRect.h"

namespace velmora {

// A polygon: its outer ring, closed (the first point repeated at the end), and its inner rings (holes).
class CPolygon {
public:
    using Ring = std::vector<TPoint<float>>;

    Ring outer;
    std::vector<Ring> inners;
};

// The outline of a rectangle under a matrix: its corners (left, top), (right, top), (right, bottom),
// (left, bottom), with the inclusive right and bottom edges, as a closed ring without holes.
CPolygon transformRect(const CMatrix2D& matrix, const TRect<float>& rect);

}  // namespace velmora
