#pragma once

#include <vector>

#include "foundation/CMatrix2D.h"
#include "foundation/TPoint.h"
#include "foundation/TRect.h"

namespace velmora {

// A polygon as a closed outer ring (its first point repeated at the end) and inner rings (holes).
struct SPolygon {
    std::vector<TPoint<float>> outer;
    std::vector<std::vector<TPoint<float>>> inners;
};

// The outline of rect under matrix: the corners (left, top), (right, top), (right, bottom), (left, bottom),
// with the rectangle's inclusive right and bottom, transformed and closed into a ring of five points.
SPolygon transformRect(const CMatrix2D& matrix, const TRect<float>& rect);

}  // namespace velmora
