#pragma once

namespace velmora {

// A 2D affine transform mapping (x, y) to (a x + b y + tx, c x + d y + ty). After every operation, entries
// closer to 0 than the single-precision epsilon are snapped to exactly 0, so rotations by right angles
// stay exact.
class CMatrix2D {
public:
    CMatrix2D() = default;
    CMatrix2D(float a, float b, float tx, float c, float d, float ty);
    CMatrix2D(const CMatrix2D&) = default;
    CMatrix2D& operator=(const CMatrix2D&) = default;
    virtual ~CMatrix2D() = default;

    // The inverse transform; a matrix that cannot be inverted (determinant 0) is returned unchanged.
    CMatrix2D inverse() const;
    // Applies a translation before this matrix: M := M x T(dx, dy).
    void translate(float dx, float dy);
    // Applies a scaling before this matrix: M := M x S(sx, sy).
    void scale(float sx, float sy);
    // this x other: other is applied first.
    CMatrix2D multiply(const CMatrix2D& other) const;
    void transformPoint(float x, float y, float& outX, float& outY) const;
    void snap();

    bool operator==(const CMatrix2D& o) const {
        return a == o.a && b == o.b && tx == o.tx && c == o.c && d == o.d && ty == o.ty;
    }

    float a = 1.0f;
    float b = 0.0f;
    float tx = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float ty = 0.0f;
};

}  // namespace velmora
