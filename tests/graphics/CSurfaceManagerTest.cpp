#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CDynamicVariables.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FilePaths.h"
#include "graphics/CSurface.h"
#include "graphics/CSurfaceManager.h"
#include "tests/graphics/SurfaceLimit.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

// A file that opens under any name except those beginning with "missing"; it holds no bytes, the fake
// loader only looks at its name.
class CNamedFile : public CFile {
public:
    bool open(const char* name) override {
        path = name;
        return path.rfind("missing", 0) == 0;
    }
};

class CNamedFileFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> create() override { return std::make_shared<CNamedFile>(); }
};

// Decodes "*.img" names into type 2 surfaces of a chosen byte size, filled with a value of the name so
// that mixed-up results show. Names beginning with "slow" wait for open() before they finish.
class CFakeLoader : public IImageLoader {
public:
    void getExtensions(std::vector<std::string>& out) override { out = {"img"}; }

    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) override {
        const std::string name = file->getPath();
        int bytes;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++decodes[name];
            if (name.rfind("slow", 0) == 0) {
                started = true;
                changed.notify_all();
                changed.wait(lock, [&] { return gateOpen; });
            }
            bytes = sizes.count(name) != 0 ? sizes[name] : 1000;
        }
        if (target->create(bytes / 4, 1, kSurfaceArgb, 0)) {
            return true;
        }
        target->fill(valueOf(name));
        return false;
    }

    static uint32_t valueOf(const std::string& name) {
        return static_cast<uint32_t>(std::hash<std::string>()(name));
    }

    void setSize(const std::string& name, int bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        sizes[name] = bytes;
    }
    int decodeCount(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return decodes[name];
    }
    void waitUntilStarted() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool gateOpen = false;
    std::map<std::string, int> decodes;
    std::map<std::string, int> sizes;
};

class CSurfaceManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<CSurfaceManager> makeManager(int32_t budget) {
        auto loaders = std::make_shared<CImageLoaders>(std::make_shared<CNamedFileFactory>());
        loaders->addLoader(fake);
        return std::make_unique<CSurfaceManager>(nullptr, loaders, budget);
    }

    // used equals the bytes of what is in use and retained; a name is never in both; every surface in use
    // has a use count.
    static void expectConsistent(CSurfaceManager& cache) {
        const auto inUse = cache.surfacesInUse();
        const auto retained = cache.retainedSurfaces();
        uint64_t bytes = 0;
        for (const auto& [name, surface] : inUse) {
            EXPECT_EQ(retained.count(name), 0u) << name;
            EXPECT_GE(cache.getUseCount(surface.get()), 1) << name;
            EXPECT_EQ(surface->getPixel({0, 0}), CFakeLoader::valueOf(name)) << name;
            bytes += surface->getByteSize();
        }
        for (const auto& [name, surface] : retained) {
            EXPECT_EQ(cache.getUseCount(surface.get()), 0) << name;
            bytes += surface->getByteSize();
        }
        EXPECT_EQ(cache.getUsedBytes(), bytes);
    }

    // Requests leave the queue only once the loader has finished them, so an empty queue means the
    // loader is idle.
    static void waitUntilIdle(CSurfaceManager& cache) {
        while (cache.hasPendingRequests()) {
            std::this_thread::yield();
        }
    }

    std::shared_ptr<CFakeLoader> fake = std::make_shared<CFakeLoader>();
};

TEST_F(CSurfaceManagerTest, SameNameSharesOneSurfaceAndTheLastReleaseRetainsIt) {
    auto cache = makeManager(1 << 20);
    auto first = cache->getSurface("a.img");
    auto second = cache->getSurface("a.img");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache->getUseCount(first.get()), 2);
    cache->release(first.get());
    EXPECT_EQ(cache->getUseCount(first.get()), 1);
    cache->release(first.get());
    EXPECT_EQ(cache->retainedSurfaces().count("a.img"), 1u);
    EXPECT_EQ(cache->surfacesInUse().count("a.img"), 0u);
    // Taken again from the retained set, without decoding.
    EXPECT_EQ(cache->getSurface("a.img"), first);
    EXPECT_EQ(fake->decodeCount("a.img"), 1);
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, BudgetZeroKeepsNothingReleased) {
    auto cache = makeManager(0);
    auto surface = cache->getSurface("a.img");
    cache->release(surface.get());
    EXPECT_TRUE(cache->retainedSurfaces().empty());
    EXPECT_EQ(cache->getUsedBytes(), 0u);
    cache->getSurface("a.img");
    EXPECT_EQ(fake->decodeCount("a.img"), 2);
}

TEST_F(CSurfaceManagerTest, ReleaseOverBudgetDropsAndMissesTrimTheOldestRetained) {
    const int mb4 = 4000000;
    for (const char* name : {"a.img", "b.img", "c.img", "d.img", "e.img"}) {
        fake->setSize(name, mb4);
    }
    auto cache = makeManager(10000000);
    auto a = cache->getSurface("a.img");
    auto b = cache->getSurface("b.img");
    auto c = cache->getSurface("c.img");
    EXPECT_EQ(cache->getUsedBytes(), 12000000u);
    cache->release(a.get());  // 12 MB is above the budget: dropped
    EXPECT_EQ(cache->getUsedBytes(), 8000000u);
    cache->release(b.get());
    cache->release(c.get());
    EXPECT_EQ(cache->retainedSurfaces().size(), 2u);

    cache->getSurface("d.img");  // 8 MB is within the budget: nothing trimmed, 12 MB afterwards
    EXPECT_EQ(cache->retainedSurfaces().size(), 2u);
    cache->getSurface("e.img");  // 12 MB: the oldest release (b) goes first
    const auto retained = cache->retainedSurfaces();
    EXPECT_EQ(retained.count("b.img"), 0u);
    EXPECT_EQ(retained.count("c.img"), 1u);
    EXPECT_EQ(cache->getUsedBytes(), 12000000u);
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, DropOperationsForgetRetainedImages) {
    auto cache = makeManager(-1);  // a negative budget is no limit
    std::vector<std::shared_ptr<ISurface>> surfaces;
    for (const char* name : {"a.img", "b.img", "c.img", "d.img"}) {
        surfaces.push_back(cache->getSurface(name));
        cache->release(surfaces.back().get());
    }
    cache->dropRetainedByName("a.img");
    cache->dropRetained(surfaces[1].get());
    EXPECT_EQ(cache->retainedSurfaces().size(), 2u);
    EXPECT_EQ(cache->getUsedBytes(), 2000u);
    cache->dropAllRetained();
    EXPECT_TRUE(cache->retainedSurfaces().empty());
    EXPECT_EQ(cache->getUsedBytes(), 0u);
    cache->release(surfaces[0].get());  // unknown now: ignored
    expectConsistent(*cache);
}

// Without a budget the cache keeps every image released, yet they never keep a new one from loading: those
// released first are given up, on the engine's thread and on the loader's, before the surfaces' limit would
// refuse the new one. Images in use are never given up.
TEST_F(CSurfaceManagerTest, RetainedImagesMakeRoomBeforeALoadWouldPassTheSurfaceLimit) {
    auto cache = makeManager(-1);
    testing::CSurfaceLimit limit(10000);
    auto held = cache->getSurface("held.img");
    ASSERT_NE(held, nullptr);
    for (int i = 0; i < 40; ++i) {
        const std::string name = "n" + std::to_string(i) + ".img";
        std::shared_ptr<ISurface> surface = (i % 2 == 0) ? cache->getSurface(name) : nullptr;
        if (i % 2 != 0) {
            EXPECT_EQ(cache->getSurface(name, CSurfaceManager::kLoadInBackground), nullptr);
            waitUntilIdle(*cache);
            surface = cache->getSurface(name);
            cache->release(surface.get());  // the loader's use
        }
        ASSERT_NE(surface, nullptr) << name;
        EXPECT_EQ(fake->decodeCount(name), 1) << name;
        cache->release(surface.get());
    }
    const auto retained = cache->retainedSurfaces();
    EXPECT_EQ(retained.size(), 9u) << "ten images fit, one of them in use";
    EXPECT_EQ(retained.count("n31.img"), 1u);
    EXPECT_EQ(retained.count("n30.img"), 0u);
    EXPECT_EQ(cache->surfacesInUse().count("held.img"), 1u);
    EXPECT_EQ(takeRefusedSurfaces(), 0u);
    expectConsistent(*cache);

    // An image larger than all retained ones together is still refused, with nothing left retained.
    fake->setSize("huge.img", 100000);
    EXPECT_EQ(cache->getSurface("huge.img"), nullptr);
    EXPECT_TRUE(cache->retainedSurfaces().empty());
    EXPECT_GT(takeRefusedSurfaces(), 0u);
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, MissingFileGivesNullAndCachesNothing) {
    auto cache = makeManager(1 << 20);
    EXPECT_EQ(cache->getSurface("missing.img"), nullptr);
    EXPECT_TRUE(cache->surfacesInUse().empty());
    EXPECT_EQ(cache->getUsedBytes(), 0u);
}

TEST_F(CSurfaceManagerTest, BackgroundRequestIsQueuedOnceAndAWaitingLoadGetsItsResult) {
    auto cache = makeManager(1 << 20);
    EXPECT_EQ(cache->getSurface("slow.img", CSurfaceManager::kLoadInBackground), nullptr);
    fake->waitUntilStarted();
    EXPECT_EQ(cache->getSurface("slow.img", CSurfaceManager::kLoadInBackground), nullptr);
    EXPECT_TRUE(cache->isQueued("slow.img"));
    EXPECT_TRUE(cache->hasPendingRequests());

    // The loader is inside the decode: a synchronous request waits for it instead of decoding again.
    std::thread opener([&] { fake->open(); });
    auto surface = cache->getSurface("slow.img");
    opener.join();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(cache->getUseCount(surface.get()), 2);
    EXPECT_EQ(fake->decodeCount("slow.img"), 1);
    EXPECT_FALSE(cache->hasPendingRequests());
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, ClearQueueWhileDecodingThrowsTheResultAway) {
    auto cache = makeManager(1 << 20);
    cache->getSurface("slow.img", CSurfaceManager::kLoadInBackground);
    fake->waitUntilStarted();
    cache->clearQueue();
    cache->getSurface("after.img", CSurfaceManager::kLoadInBackground);
    std::thread opener([&] { fake->open(); });
    // Waits behind the loader: first for the cleared decode, then for its own.
    auto after = cache->getSurface("after.img");
    opener.join();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(fake->decodeCount("after.img"), 1);
    EXPECT_EQ(cache->surfacesInUse().count("slow.img"), 0u);
    EXPECT_EQ(cache->getUsedBytes(), 1000u);
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, CancelRemovesARequestOrReleasesOneUse) {
    auto cache = makeManager(1 << 20);
    cache->stopLoader();  // requests stay queued
    cache->getSurface("a.img", CSurfaceManager::kLoadInBackground);
    cache->getSurface("b.img", CSurfaceManager::kLoadInBackground);
    cache->cancel("a.img");
    EXPECT_FALSE(cache->isQueued("a.img"));
    EXPECT_TRUE(cache->isQueued("b.img"));

    auto c = cache->getSurface("c.img");
    cache->getSurface("c.img");
    cache->cancel("c.img");
    EXPECT_EQ(cache->getUseCount(c.get()), 1);
    cache->cancel("unknown.img");
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, StoppedLoaderKeepsRequestsAndASynchronousLoadServesThemItself) {
    auto cache = makeManager(1 << 20);
    cache->stopLoader();
    cache->getSurface("a.img", CSurfaceManager::kLoadInBackground);
    cache->getSurface("b.img", CSurfaceManager::kLoadInBackground);
    // a is at the front, but no loader runs to finish it: loaded here instead of waiting forever.
    auto a = cache->getSurface("a.img");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(cache->isQueued("a.img"));

    cache->startLoader();
    waitUntilIdle(*cache);
    EXPECT_EQ(cache->surfacesInUse().count("b.img"), 1u);
    EXPECT_EQ(fake->decodeCount("a.img"), 1);
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, PrefetchLoadsOnlyBelowTheBudget) {
    auto cache = makeManager(0);
    EXPECT_EQ(cache->getSurface("p.img", CSurfaceManager::kPrefetch), nullptr);
    waitUntilIdle(*cache);
    EXPECT_EQ(fake->decodeCount("p.img"), 0);
    EXPECT_TRUE(cache->surfacesInUse().empty());

    auto roomy = makeManager(1 << 20);
    roomy->getSurface("p.img", CSurfaceManager::kPrefetch);
    waitUntilIdle(*roomy);
    EXPECT_EQ(roomy->surfacesInUse().count("p.img"), 1u);
}

TEST_F(CSurfaceManagerTest, LoaderUnderLoadKeepsTheCacheConsistent) {
    // Uses taken, given back and cancelled at random (cancel may give back a use this test holds: the
    // cache only counts uses, it does not know their owners).
    auto cache = makeManager(20000);
    std::mt19937 random(12345);
    std::vector<std::shared_ptr<ISurface>> held;
    for (int round = 0; round < 3000; ++round) {
        const std::string name = "n" + std::to_string(random() % 60) + ".img";
        switch (random() % 8) {
            case 0:
            case 1:
            case 2:
                cache->getSurface(name, CSurfaceManager::kLoadInBackground);
                break;
            case 3:
                cache->getSurface(name, CSurfaceManager::kPrefetch);
                break;
            case 4:
                if (auto s = cache->getSurface(name)) {
                    held.push_back(s);
                }
                break;
            case 5:
                if (!held.empty()) {
                    const size_t i = random() % held.size();
                    cache->release(held[i].get());
                    held.erase(held.begin() + static_cast<long>(i));
                }
                break;
            case 6:
                cache->cancel(name);
                break;
            default:
                if (random() % 50 == 0) {
                    cache->clearQueue();
                }
                break;
        }
    }
    waitUntilIdle(*cache);
    expectConsistent(*cache);
}

TEST_F(CSurfaceManagerTest, DestructionWithQueuedRequestsEnds) {
    auto cache = makeManager(1 << 20);
    for (int i = 0; i < 100; ++i) {
        cache->getSurface("q" + std::to_string(i) + ".img", CSurfaceManager::kLoadInBackground);
    }
    cache.reset();
    SUCCEED();
}

// Decodes any file into a one-pixel surface, counting the decodes.
class CCountingLoader : public IImageLoader {
public:
    void getExtensions(std::vector<std::string>& out) override { out = {"img"}; }
    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile>) override {
        ++decodes;
        return target->create(1, 1, kSurfaceArgb, 0);
    }
    std::atomic<int> decodes{0};
};

// A picture that a game (or a slot) names in many spellings (letter case, "./", doubled separators, without
// its extension) is decoded once and shown by one surface, whichever spelling asks and however it asks.
TEST(CSurfaceManagerFiles, EverySpellingOfOneFileSharesOneSurface) {
    const std::filesystem::path folder = testing::makeTestFolder("velmora_images");
    testing::writeFileBelow(folder, "image/Pic.img", "picture");
    testing::writeFileBelow(folder, "image/other.img", "other");
    CFileBases::setGameFolder(folder.string());
    auto counting = std::make_shared<CCountingLoader>();
    auto loaders = std::make_shared<CImageLoaders>(std::make_shared<CVelmoraPackFileFactory>());
    loaders->addLoader(counting);
    {
        CSurfaceManager cache(nullptr, loaders, 1 << 20);
        const std::shared_ptr<ISurface> first = cache.getSurface("image/Pic.img");
        ASSERT_NE(first, nullptr);
        const std::vector<std::string> spellings = {"./image/Pic.img", "IMAGE/pic.IMG", "image//./pic.img",
                                                    "./Image/Pic"};
        for (const std::string& spelling : spellings) {
            EXPECT_EQ(cache.getSurface(spelling), first) << spelling;
        }
        EXPECT_EQ(cache.getSurface("./image/PIC.img", CSurfaceManager::kLoadInBackground), first);
        EXPECT_NE(cache.getSurface("image/other.img"), first);
        EXPECT_EQ(counting->decodes.load(), 2);
        EXPECT_EQ(cache.getUseCount(first.get()), 6);
        // Each image is listed once, under the name it was first asked for by.
        const CSurfaceManager::SurfaceMap inUse = cache.surfacesInUse();
        EXPECT_EQ(inUse.size(), 2u);
        EXPECT_EQ(inUse.count("image/Pic.img"), 1u);
        for (int i = 0; i < 6; ++i) {
            cache.release(first.get());
        }
        EXPECT_EQ(cache.retainedSurfaces().count("image/Pic.img"), 1u);
        cache.dropRetainedByName("./IMAGE/PIC.img");
        EXPECT_TRUE(cache.retainedSurfaces().empty());
    }
    CFileBases::reset();
    CPackFile::resetArchives();
    clearDirectoryListingCache();
    std::filesystem::remove_all(folder);
}

TEST(CSurfaceManager, BudgetComesFromTheSettingWhenItExists) {
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    store.setInt("ini.SurfaceCacheSize", 123456);
    EXPECT_EQ(CSurfaceManager::configuredBudget(), 123456);
    CDynamicVariables::destroyInstance();
    EXPECT_EQ(CSurfaceManager::configuredBudget(), 0);
    CDynamicVariables::destroyInstance();
}

}  // namespace
}  // namespace velmora
