/*
 * Setters record changes through change, which writes a field and ors its bits only when the value
 * differs. process serves both passes: it compares the parent matrix with the last one seen,
 * rebuilds worldMatrix on a position change, and passes the world matrix, combined alpha and
 * changes to onUpdate or onDraw. Each pass adds what it consumed to pendingClearFlags, and
 * clearChangeFlags removes only those bits, so changes no pass used carry over to the next frame.
 */
#include "graphics/display/CDisplayObject.h"

#include <cmath>

namespace velmora {

namespace {

// Scale, rotation and mirroring move the world matrix and also alter what is drawn, so they set
// both bits.
constexpr unsigned kShapeChange = kChangePosition | kChangeContent;

// matrix := matrix x R, with R = [c, -s; s, c]: the x axis turns toward +y (clockwise on a y-down screen).
void rotateMatrix(CMatrix2D& matrix, float degrees) {
    // The radians come from a float-rounded pi, so at 90 degrees c is a tiny nonzero value, not 0,
    // and a becomes b and b becomes -a only up to rounding.
    float radians = degrees / 180.0f * 3.1415927f;
    float s = static_cast<float>(std::sin(static_cast<double>(radians)));
    float c = static_cast<float>(std::cos(static_cast<double>(radians)));
    float a = matrix.a * c + matrix.b * s;
    float b = matrix.b * c - matrix.a * s;
    float mc = matrix.c * c + matrix.d * s;
    float md = matrix.d * c - matrix.c * s;
    matrix.a = a;
    matrix.b = b;
    matrix.c = mc;
    matrix.d = md;
    matrix.snap();
}

bool differs(float a, float b) {
    return std::fabs(a - b) >= CDisplayObject::kEpsilon;
}

template <typename T>
void change(T& field, T value, CChangeFlags& flags, unsigned bits) {
    // Only a real change writes the field and ors the bits, which through CChangeFlags also counts
    // a picture change; setting the same value again does nothing.
    if (field != value) {
        field = value;
        flags |= bits;
    }
}

}  // namespace

std::unique_ptr<IDisplayObject> CDisplayObject::clone(bool copyState) const {
    auto object = std::make_unique<CDisplayObject>();
    if (copyState) {
        object->copy(*this);
    }
    return object;
}

void CDisplayObject::copy(const CDisplayObject& other) {
    left = other.left;
    top = other.top;
    alpha = other.alpha;
    anchorX = other.anchorX;
    anchorY = other.anchorY;
    xScale = other.xScale;
    yScale = other.yScale;
    rotate = other.rotate;
    reverseX = other.reverseX;
    reverseY = other.reverseY;
    visible = other.visible;
    changeFlags = other.changeFlags;
    drawConsumedFlags = other.drawConsumedFlags;
    passConsumedFlags = other.passConsumedFlags;
    pendingClearFlags = other.pendingClearFlags;
    worldMatrix = other.worldMatrix;
    parentMatrix = other.parentMatrix;
}

void CDisplayObject::update(const CMatrix2D& parent, float parentAlpha) {
    process(parent, parentAlpha, false);
}

void CDisplayObject::draw(const CMatrix2D& parent, float parentAlpha) {
    process(parent, parentAlpha, true);
}

// Only an exact alpha of 0 on the object itself counts: with kChangeContent alone pending it
// reports 0, while kChangeContent plus kChangePosition is reported whole.
unsigned CDisplayObject::getChangeFlags() const {
    // A new look of an object nobody can see is not worth a redraw.
    if (alpha == 0.0f && (changeFlags & ~static_cast<unsigned>(kChangeContent)) == 0) {
        return 0;
    }
    return changeFlags;
}

void CDisplayObject::setLeft(float value) {
    change(left, value, changeFlags, kChangePosition);
}

void CDisplayObject::setTop(float value) {
    change(top, value, changeFlags, kChangePosition);
}

void CDisplayObject::setAlpha(float value) {
    change(alpha, value, changeFlags, kChangeAlpha);
}

void CDisplayObject::setAnchorX(float value) {
    change(anchorX, value, changeFlags, kChangePosition);
}

void CDisplayObject::setAnchorY(float value) {
    change(anchorY, value, changeFlags, kChangePosition);
}

void CDisplayObject::setXScale(float value) {
    change(xScale, value, changeFlags, kShapeChange);
}

void CDisplayObject::setYScale(float value) {
    change(yScale, value, changeFlags, kShapeChange);
}

void CDisplayObject::setRotate(float value) {
    // Whole turns go: the remainder keeps the sign, so -450 is -90 and 720.5 is 0.5.
    change(rotate, std::fmod(value, 360.0f), changeFlags, kShapeChange);
}

void CDisplayObject::setReverseX(bool value) {
    change(reverseX, value, changeFlags, kShapeChange);
}

void CDisplayObject::setReverseY(bool value) {
    change(reverseY, value, changeFlags, kShapeChange);
}

void CDisplayObject::setVisible(bool value) {
    change(visible, value, changeFlags, kChangeVisibility);
}

// Bits that no pass consumed stay set, such as content on an object left undrawn at zero alpha; &=
// does not count a picture change.
void CDisplayObject::clearChangeFlags() {
    changeFlags &= ~pendingClearFlags;
    pendingClearFlags = 0;
}

// Mirroring happens about the anchor: with left 0, anchorX 10 and reverseX, local x 0 maps to 20
// and x 20 maps to 0.
void CDisplayObject::applyLocalTransform(CMatrix2D& matrix) const {
    matrix.translate(left, top);
    matrix.translate(anchorX, anchorY);
    rotateMatrix(matrix, rotate);
    matrix.scale(xScale, yScale);
    if (reverseX) {
        matrix.scale(-1.0f, 1.0f);
    }
    if (reverseY) {
        matrix.scale(1.0f, -1.0f);
    }
    matrix.translate(-anchorX, -anchorY);
}

void CDisplayObject::updateMatrix() {
    worldMatrix = parentMatrix;
    applyLocalTransform(worldMatrix);
    // Rebuilding the matrix consumes the position change; clearChangeFlags removes it after the
    // pass.
    pendingClearFlags |= kChangePosition;
}

void CDisplayObject::process(const CMatrix2D& parent, float parentAlpha, bool draw) {
    // A scale of 0 or below shows nothing; the object's changes wait until it can be shown.
    if (xScale <= 0.0f || yScale <= 0.0f) {
        return;
    }
    unsigned changes = changeFlags;
    // The parent's changes reach this pass only: they are not kept in changeFlags.
    bool linearChanged = differs(parent.a, parentMatrix.a) || differs(parent.b, parentMatrix.b) ||
                         differs(parent.c, parentMatrix.c) || differs(parent.d, parentMatrix.d);
    bool moved = differs(parent.tx, parentMatrix.tx) || differs(parent.ty, parentMatrix.ty);
    if (linearChanged || moved) {
        // A change in the parent's linear part reshapes the object and needs a redraw; a pure
        // translation only moves it.
        changes |= linearChanged ? kShapeChange : kChangePosition;
        parentMatrix = parent;
    }
    if (changes & kChangePosition) {
        updateMatrix();
    }
    // Consumed even when the object is hidden, so a setVisible(false) is cleared after this pass
    // while content and alpha changes wait.
    pendingClearFlags |= kChangeVisibility;
    if (!visible) {
        return;
    }
    float combinedAlpha = alpha * parentAlpha;
    if (!draw) {
        onUpdate(worldMatrix, combinedAlpha, changes);
        return;
    }
    // Alpha 0.5 under a parent alpha of 0 is not drawn, so kChangeContent stays pending while
    // kChangeAlpha is consumed below.
    if (combinedAlpha >= kEpsilon) {
        onDraw(worldMatrix, combinedAlpha, changes);
        pendingClearFlags |= drawConsumedFlags;
    }
    pendingClearFlags |= passConsumedFlags;
}

void CDisplayObject::onUpdate(const CMatrix2D&, float, unsigned) {}

void CDisplayObject::onDraw(const CMatrix2D&, float, unsigned) {}

void CDisplayObject::addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const {
    float w = getWidth();
    float h = getHeight();
    if (w == 0.0f || h == 0.0f) {
        return;
    }
    CMatrix2D m = matrix;
    if (!localApplied) {
        applyLocalTransform(m);
    }
    // Corners are the first and last pixel, 0 to w - 1: a 100-wide object spans x 0 to 99 here,
    // while addOutline's rectangle runs to 100. All four are mapped because under rotation any of
    // them can be the extreme on a side.
    const float xs[4] = {0.0f, w - 1.0f, w - 1.0f, 0.0f};
    const float ys[4] = {0.0f, 0.0f, h - 1.0f, h - 1.0f};
    for (int i = 0; i < 4; ++i) {
        float x = 0.0f;
        float y = 0.0f;
        m.transformPoint(xs[i], ys[i], x, y);
        if (x < bounds.getLeft()) {
            bounds.setLeft(x);
        }
        if (x > bounds.getRight()) {
            bounds.setRight(x);
        }
        if (y < bounds.getTop()) {
            bounds.setTop(y);
        }
        if (y > bounds.getBottom()) {
            bounds.setBottom(y);
        }
    }
}

void CDisplayObject::addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                                bool localApplied) const {
    float w = getWidth();
    float h = getHeight();
    if (w == 0.0f || h == 0.0f) {
        return;
    }
    CMatrix2D m = matrix;
    if (!localApplied) {
        applyLocalTransform(m);
    }
    outlines.push_back(transformRect(m, TRect<float>(0.0f, 0.0f, w, h)));
}

}  // namespace velmora
