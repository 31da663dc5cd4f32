/*
 * Tests CLayerSet nodes, which hold properties and named children on two pages. Edits go to the
 * back page, and flip makes them the shown fore page. Dotted paths address nested nodes and create
 * missing groups on the way. They are bounded by kMaxLayerDepth and split only between whole
 * characters of the set text encoding. Other tests check several rules: an update pass keeps the
 * children it started with even when a handler edits them; property holders are copied once per
 * page; changes are reported per page; and group bounds add up over the children. ids and
 * dottedPath are helpers that print a child map and build a path of a given depth.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "foundation/TextEncoding.h"
#include "tests/graphics/layer/LayerTestSupport.h"

namespace velmora {
namespace {

using testing::CLayerScene;

// Joins the child ids in the map's iteration order, each followed by a space. An empty map gives
// an empty string.
std::string ids(const CLayerSet::ChildMap& children) {
    std::string out;
    for (const auto& [id, child] : children) {
        out += id + " ";
    }
    return out;
}

// A layer that runs a handler of the test's when its update pass reaches it, and counts those passes.
class CHookLayer : public CLayer {
public:
    using CLayer::CLayer;
    // Counts the pass and runs the hook before the base update, so a hook may edit the tree while
    // this layer's pass is underway.
    void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override {
        ++updates;
        if (hook) {
            hook();
        }
        CLayer::onUpdate(world, combinedAlpha, changes);
    }
    std::function<void()> hook;
    int updates = 0;
};

TEST(CLayerSet, AHandlerThatChangesTheChildrenLeavesThePassItRunsInAsItStarted) {
    CLayerScene scene;
    auto root = scene.group();
    std::array<std::shared_ptr<CHookLayer>, 3> layers;
    for (size_t i = 0; i < layers.size(); ++i) {
        layers[i] = std::make_shared<CHookLayer>(scene.renderer);
        root->setChild(std::string(1, static_cast<char>('a' + i)), scene.leaf(layers[i]));
    }
    root->flip();
    // One frame first, so every child starts out with one update.
    scene.frame(*root);
    std::weak_ptr<CHookLayer> removed = layers[0];
    // Topmost first: "c" runs its handler before "a" and "b" are reached.
    layers[2]->hook = [&] {
        root->setChild("a", nullptr);
        root->setChild("d", scene.leaf(std::make_shared<CHookLayer>(scene.renderer)));
        root->flip();
        // Unhooks itself so that the next pass does not remove and add again.
        layers[2]->hook = nullptr;
    };
    int removedUpdates = 0;
    layers[0]->hook = [&] { ++removedUpdates; };
    // The tree now holds the only reference to "a", so its expiry shows when the tree lets go of
    // it.
    layers[0].reset();
    root->update(CMatrix2D(), 1.0f);
    EXPECT_EQ(ids(root->getForeChildren()), "b c d ");
    // One update from the frame and one from this pass, which still walked "b" even though the
    // children changed.
    EXPECT_EQ(layers[1]->updates, 2);
    EXPECT_EQ(removedUpdates, 1) << "updated in the pass that removed it";
    EXPECT_TRUE(removed.expired()) << "gone once the pass is done with it";
    root->clearChangeFlags();
    root->update(CMatrix2D(), 1.0f);
    EXPECT_EQ(layers[1]->updates, 3) << "the next pass walks the new children";
    auto added = std::dynamic_pointer_cast<CHookLayer>(root->findChild("d")->getForeProperties());
    ASSERT_NE(added, nullptr);
    // The added "d" is updated only from the second pass on.
    EXPECT_EQ(added->updates, 1);
}

TEST(CLayerSet, EditsGoToTheBackPageUntilTheFlip) {
    CLayerScene scene;
    auto root = scene.group();
    auto a = scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0));
    root->setChild("a", a);
    EXPECT_EQ(ids(root->getBackChildren()), "a ");
    EXPECT_EQ(ids(root->getForeChildren()), "") << "not shown before the flip";
    EXPECT_EQ(root->findChild("a"), a) << "lookups see the back page";
    root->flip();
    EXPECT_EQ(ids(root->getForeChildren()), "a ");
    // Because the pages share one map, the next edit must first give the back page its own map, as
    // the removal test further down shows.
    EXPECT_EQ(&root->getForeChildren(), &root->getBackChildren()) << "the pages share again";
    root->setChild("a", nullptr);
    // A removal is an edit too, so the fore page keeps "a" until the next flip.
    EXPECT_EQ(ids(root->getForeChildren()), "a ");
    EXPECT_EQ(root->findChild("a"), nullptr);
    root->flip();
    EXPECT_EQ(ids(root->getForeChildren()), "");
}

TEST(CLayerSet, PathsMakeMissingGroupsAndStopAtLeaves) {
    CLayerScene scene;
    auto root = scene.group();
    auto y = scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0));
    root->setChild("x.y", y);
    // setChild made the missing group "x" on its way to "y".
    const auto x = root->findChild("x");
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(x->isWrapper());
    EXPECT_NE(dynamic_cast<CVelmoraLayer*>(x.get()), nullptr) << "a fresh node of the root's class";
    EXPECT_EQ(root->findChild("x.y"), y);
    EXPECT_EQ(root->findChild("x.y.z"), nullptr) << "a leaf has no children";
    root->setChild("x.y.z", scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0)));
    EXPECT_EQ(root->findChild("x.y.z"), nullptr) << "nor gets any";
    root->setChild("q.r", nullptr);
    EXPECT_EQ(root->findChild("q"), nullptr) << "removing below a missing node makes nothing";
    // An empty path names no child.
    EXPECT_EQ(root->findChild(""), nullptr);
}

// Builds "a.a...a" with the given number of segments; for example, 3 gives "a.a.a".
std::string dottedPath(size_t segments) {
    std::string path = "a";
    for (size_t i = 1; i < segments; ++i) {
        path += ".a";
    }
    return path;
}

TEST(CLayerSet, TheTreeNeverGrowsDeeperThanItsLimit) {
    CLayerScene scene;
    auto root = scene.group();
    // Exactly kMaxLayerDepth segments, the deepest path still allowed.
    const std::string deepest = dottedPath(kMaxLayerDepth);
    root->setChild(deepest, scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0xFFFF0000)));
    EXPECT_NE(root->findChild(deepest), nullptr) << "the limit itself is allowed";
    root->flip();
    scene.frame(*root);
    EXPECT_EQ(scene.pixel(1, 1), 0xFF0000u) << "and drawn";

    // With 40000 segments, pathDepth still returns the full count, so the depth check sees the
    // whole path rather than a capped length.
    for (size_t segments : {kMaxLayerDepth + 1, size_t{40000}}) {
        auto tree = scene.group();
        const std::string path = dottedPath(segments);
        tree->setChild(path, scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0)));
        EXPECT_TRUE(tree->getBackChildren().empty()) << segments << " segments: no group is made on the way";
        EXPECT_EQ(tree->findChild(path), nullptr);
        EXPECT_TRUE(tree->exceedsDepthLimit(path, nullptr));
        EXPECT_EQ(tree->pathDepth(path), segments);
    }

    // A subtree moved under a path counts with its own height.
    auto moved = scene.group();
    moved->setChild("b.c", scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0)));
    // The height counts moved itself plus b and c, which gives 3.
    EXPECT_EQ(moved->height(kMaxLayerDepth), 3u);
    const std::string above = dottedPath(kMaxLayerDepth - 2);
    // The path's last segment is moved itself, so the depth is (kMaxLayerDepth - 2) - 1 + 3 =
    // kMaxLayerDepth, which is at the limit. One more segment goes over it.
    EXPECT_FALSE(root->exceedsDepthLimit(above, moved.get()));
    const std::string tooLow = dottedPath(kMaxLayerDepth - 1);
    EXPECT_TRUE(root->exceedsDepthLimit(tooLow, moved.get()));
    // Replacing the leading "a" with "x" keeps the segment count while aiming at a node that does
    // not exist yet.
    root->setChild("x." + tooLow.substr(2), moved);
    EXPECT_EQ(root->findChild("x"), nullptr) << "a refused move changes nothing";
    root->setChild("x." + above.substr(2), moved);
    // The moved group's own children are reached through the new path.
    EXPECT_EQ(root->findChild("x." + above.substr(2) + ".b.c"), moved->findChild("b.c"));
}

// Second bytes that have the codes of ASCII characters ("表" 95 5C, "ポ" 83 7C) stay inside their character.
// A dot is the second byte of no character (no byte below 0x40 is): after a lone lead byte it parts the path.
TEST(CLayerSet, APathSplitsAtDotsBetweenWholeCharacters) {
    CLayerScene scene;
    auto root = scene.group();
    // From here on, paths are split at this encoding's character boundaries.
    root->setTextEncoding(kEncodingShiftJis);
    const std::string id = "\x95\x5C\x83\x7C";
    auto child = scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0));
    root->setChild(id, child);
    EXPECT_EQ(ids(root->getBackChildren()), id + " ");
    EXPECT_EQ(root->findChild(id), child);
    auto below = scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0));
    root->setChild("\x81.n", below);
    ASSERT_NE(root->findChild("\x81"), nullptr);
    EXPECT_EQ(root->findChild("\x81")->findChild("n"), below);
    // Two segments: the lone byte and n.
    EXPECT_EQ(root->pathDepth("\x81.n"), 2u);
}

TEST(CLayerSet, TheFirstEditOfAPageCopiesTheForeHolderOnce) {
    CLayerScene scene;
    auto node = scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0));
    const auto fore = node->getForeProperties();
    const auto back = node->editBackProperties();
    EXPECT_NE(back, fore);
    // The first edit after a flip clones the fore holder, and further edits return that same clone
    // until the next flip.
    EXPECT_EQ(node->editBackProperties(), back) << "two edits before a flip clone once";
    back->setLeft(30);
    EXPECT_EQ(node->getLeft(), 0.0f) << "reading shows the fore page";
    node->setTop(7);
    EXPECT_EQ(fore->getTop(), 7.0f) << "writing through the node reaches both pages";
    EXPECT_EQ(back->getTop(), 7.0f);
    node->flip();
    EXPECT_EQ(node->getLeft(), 30.0f);
    EXPECT_EQ(node->getForeProperties(), back);
    // After the flip the back page is shared again, so this edit clones once more.
    const auto next = node->editBackProperties();
    EXPECT_NE(next, back);
    EXPECT_EQ(next->getLeft(), 30.0f) << "the new fore holder is the one copied";
}

TEST(CLayerSet, RemovingAMissingIdOnlySeparatesTheBackMap) {
    CLayerScene scene;
    auto root = scene.group();
    root->setChild("a", scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0)));
    root->flip();
    // Even a removal that finds nothing gives the back page a map of its own.
    root->setChild("missing", nullptr);
    EXPECT_NE(&root->getForeChildren(), &root->getBackChildren());
    EXPECT_EQ(ids(root->getBackChildren()), "a ");
}

TEST(CLayerSet, ChangesOfAnyChildAreReportedPerPage) {
    CLayerScene scene;
    auto root = scene.group();
    auto inner = scene.group();
    auto leaf = scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0));
    inner->setChild("l", leaf);
    inner->flip();
    root->setChild("g", inner);
    root->flip();
    scene.frame(*root);
    // After a frame, neither page reports any changes.
    EXPECT_FALSE(root->hasChanges(false));
    EXPECT_FALSE(root->hasChanges(true));
    // Edits the leaf's back holder directly, so root sees the change only on the back page.
    leaf->editBackProperties()->setLeft(3);
    EXPECT_TRUE(root->hasChanges(true));
    EXPECT_FALSE(root->hasChanges(false)) << "the fore page did not change";
    EXPECT_FALSE(leaf->hasChanges(true)) << "a leaf has no children to report";
}

TEST(CLayerSet, BoundsOfAGroupAreThoseOfItsChildren) {
    CLayerScene scene;
    auto root = scene.group();
    root->setChild("a", scene.leaf(scene.layer(10, 10, kSurfaceRgb, 0, 5, 5)));
    root->setChild("b", scene.leaf(scene.layer(4, 4, kSurfaceRgb, 0, 30, 2)));
    root->flip();
    root->setLeft(100);
    TRect<float> bounds;
    root->addBounds(bounds, CMatrix2D(), false);
    EXPECT_EQ(bounds.getLeft(), 0.0f) << "the zero rectangle holds the origin";
    // Right edges are inclusive: b spans columns 30 to 33, and the root's left of 100 moves that
    // edge to 133.
    EXPECT_EQ(bounds.getRight(), 133.0f);
    EXPECT_EQ(bounds.getTop(), 0.0f);
    // a spans rows 5 to 14, the lowest of the two, and the root has no top offset.
    EXPECT_EQ(bounds.getBottom(), 14.0f);
}

}  // namespace
}  // namespace velmora
