/*
 * Implements the affine transform on six floats. Every operation that yields a matrix ends with
 * snap, while transformPoint returns the raw products.
 */
#include "foundation/CMatrix2D.h"

#include <cmath>

namespace velmora {

namespace {

constexpr float kSnapEpsilon = 1.1920929e-7f;

void snapValue(float& v) {
    if (std::fabs(v) < kSnapEpsilon) {
        v = 0.0f;
    }
}

}  // namespace

CMatrix2D::CMatrix2D(float a, float b, float tx, float c, float d, float ty)
    : a(a), b(b), tx(tx), c(c), d(d), ty(ty) {}

void CMatrix2D::snap() {
    snapValue(a);
    snapValue(b);
    snapValue(tx);
    snapValue(c);
    snapValue(d);
    snapValue(ty);
}

CMatrix2D CMatrix2D::inverse() const {
    float det = a * d - b * c;
    if (det == 0.0f) {
        return *this;
    }
    float k = 1.0f / det;
    // The linear part is the 2x2 inverse, and the translation is minus that inverse times (tx,
    // ty): a=d=2 and tx=4 give a=d=0.5 and tx=-2, since x=2x'+4 inverts to x'=0.5x-2.
    CMatrix2D r(d * k, -b * k, (b * ty - d * tx) * k, -c * k, a * k, (c * tx - a * ty) * k);
    r.snap();
    return r;
}

void CMatrix2D::translate(float dx, float dy) {
    // With a=2, translate(1, 0) adds 2 to tx, because (dx, dy) passes through the linear part.
    tx += a * dx + b * dy;
    ty += c * dx + d * dy;
    snap();
}

void CMatrix2D::scale(float sx, float sy) {
    a *= sx;
    b *= sy;
    c *= sx;
    d *= sy;
    snap();
}

CMatrix2D CMatrix2D::multiply(const CMatrix2D& o) const {
    CMatrix2D r(a * o.a + b * o.c, a * o.b + b * o.d, a * o.tx + b * o.ty + tx,
                c * o.a + d * o.c, c * o.b + d * o.d, c * o.tx + d * o.ty + ty);
    r.snap();
    return r;
}

void CMatrix2D::transformPoint(float x, float y, float& outX, float& outY) const {
    outX = a * x + b * y + tx;
    outY = c * x + d * y + ty;
}

}  // namespace velmora
