#pragma once

#include "graphics/display/IDisplayObject.h"
#include "graphics/display/PictureChanges.h"

namespace velmora {

// The state and per-frame logic that every concrete display class shares. A frame runs update and then
// clearChangeFlags, later draw and clearChangeFlags again: a move is consumed by the update pass, while
// alpha, content and mode changes stay visible until the object has been drawn.
class CDisplayObject : public virtual IDisplayObject {
public:
    CDisplayObject() = default;
    CDisplayObject(const CDisplayObject&) = delete;
    CDisplayObject& operator=(const CDisplayObject&) = delete;

    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    void update(const CMatrix2D& parentMatrix, float parentAlpha) override;
    void draw(const CMatrix2D& parentMatrix, float parentAlpha) override;

    float getLeft() const override { return left; }
    float getTop() const override { return top; }
    // Objects without a size of their own report 0.
    float getRight() const override { return 0.0f; }
    float getBottom() const override { return 0.0f; }
    float getWidth() const override { return 0.0f; }
    float getHeight() const override { return 0.0f; }
    float getAlpha() const override { return alpha; }
    float getAnchorX() const override { return anchorX; }
    float getAnchorY() const override { return anchorY; }
    float getXScale() const override { return xScale; }
    float getYScale() const override { return yScale; }
    float getRotate() const override { return rotate; }
    bool isReverseX() const override { return reverseX; }
    bool isReverseY() const override { return reverseY; }
    bool isVisible() const override { return visible; }
    unsigned getChangeFlags() const override;

    void setLeft(float value) override;
    void setTop(float value) override;
    void setAlpha(float value) override;
    void setAnchorX(float value) override;
    void setAnchorY(float value) override;
    void setXScale(float value) override;
    void setYScale(float value) override;
    void setRotate(float value) override;
    void setReverseX(bool value) override;
    void setReverseY(bool value) override;
    void setVisible(bool value) override;

    void addChangeFlags(unsigned flags) override { changeFlags |= flags; }
    void addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const override;
    void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                    bool localApplied) const override;
    void clearChangeFlags() override;

    // m := m x T(left, top) x T(anchor) x R(rotate) x S(scale) x mirror x T(-anchor): the anchor is the
    // pivot of rotation, scale and mirroring; left and top place the untransformed top-left corner.
    virtual void applyLocalTransform(CMatrix2D& matrix) const;
    // One pass: draw false is the update pass, true the draw pass.
    virtual void process(const CMatrix2D& parentMatrix, float parentAlpha, bool draw);
    // worldMatrix := the parent matrix combined with the local transform.
    virtual void updateMatrix();
    // The class's own work in each pass, with the world matrix, the combined alpha and the changes seen.
    virtual void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes);
    virtual void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes);

    // Takes over every field of another object, matrices and change bookkeeping included.
    void copy(const CDisplayObject& other);
    const CMatrix2D& getWorldMatrix() const { return worldMatrix; }

    // Two matrix elements differ, and an alpha counts as visible, from this magnitude on.
    static constexpr float kEpsilon = 1.1920929e-7f;

protected:
    float left = 0.0f;
    float top = 0.0f;
    float alpha = 1.0f;
    float anchorX = 0.0f;
    float anchorY = 0.0f;
    float xScale = 1.0f;
    float yScale = 1.0f;
    float rotate = 0.0f;
    bool reverseX = false;
    bool reverseY = false;
    bool visible = true;
    // A new object is placed and drawn on its first frame.
    CChangeFlags changeFlags{kChangePosition | kChangeContent};
    // Consumed when the object is really drawn.
    unsigned drawConsumedFlags = kChangeContent;
    // Consumed by every draw pass over the visible object, drawn or not.
    unsigned passConsumedFlags = kChangeAlpha;
    // Consumed since the last clearChangeFlags, which removes them from changeFlags.
    unsigned pendingClearFlags = 0;
    CMatrix2D worldMatrix;
    // The parent matrix the last pass saw.
    CMatrix2D parentMatrix;
};

}  // namespace velmora
