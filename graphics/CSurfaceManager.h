#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "graphics/CSurface.h"
#include "graphics/ISurface.h"
#include "graphics/codec/CImageLoaders.h"

namespace velmora {

// The image cache: hands out decoded images by file name and shares them, so every layer showing one file
// shows one surface, however its name was spelled (letter case, "./"): images are kept under the identity
// of the file they were read from (CImageLoaders::identify), or under the name when it tells none. Loads
// synchronously, or in the background on one loader thread from a queue; images nobody uses any more stay
// retained, oldest release dropped first, while the bytes of all cached images stay within the budget.
//
// Threads: the engine's thread calls every operation; the loader thread only decodes queued requests.
// One recursive mutex guards the maps, the queue and the counters. The loader decodes outside it into
// surfaces nobody else can reach yet, and publishes the result under it. The only wait on the condition
// variable is taken with the mutex held once (never from inside another operation), so the wait
// really releases it.
//
// Retained images count against the surfaces' memory limit like any other: the cache gives them up, oldest
// release first, before a surface made by its own loads, or on a thread whose reclaimer it is, would be
// refused for that limit.
class CSurfaceManager : public ISurfaceReclaimer {
public:
    using SurfaceFactory = std::function<std::shared_ptr<ISurface>()>;
    using SurfaceMap = std::unordered_map<std::string, std::shared_ptr<ISurface>>;

    enum ELoadMode : int { kLoadNow = 0, kLoadInBackground = 1, kPrefetch = 2 };

    // newSurface makes the empty surfaces that loads fill (the renderer's createSurface; memory surfaces
    // when empty). budget is the setting's value in bytes; a negative one means no limit. Starts the
    // loader thread.
    CSurfaceManager(SurfaceFactory newSurface, std::shared_ptr<CImageLoaders> loaders, int32_t budget);
    ~CSurfaceManager() override;

    CSurfaceManager(const CSurfaceManager&) = delete;
    CSurfaceManager& operator=(const CSurfaceManager&) = delete;

    // The budget the settings give: "ini.SurfaceCacheSize" when it exists, else 0.
    static int32_t configuredBudget();

    virtual std::shared_ptr<ISurface> getSurface(const std::string& name);
    // One more use of the image called name. kLoadNow loads it before returning (null when it does not
    // load); the background modes queue it and return null until it has loaded (kPrefetch only while the
    // cache is below its budget). Every non-null result is one use that release gives back.
    virtual std::shared_ptr<ISurface> getSurface(const std::string& name, int mode);
    // Removes the queued request for name, or else gives back one use of the loaded image.
    virtual void cancel(const std::string& name);
    // Gives back one use; the last one retains the image unless the cache is over its budget.
    virtual void release(ISurface* surface);
    // Forgets the retained image of the file that name reads.
    virtual void dropRetainedByName(const std::string& name);
    virtual void dropRetained(ISurface* surface);
    virtual void dropAllRetained();
    // Only while no loader runs (construction, after stopLoader); requests stay queued in between.
    virtual void startLoader();
    virtual void stopLoader();
    virtual void clearQueue();
    virtual bool isQueued(const std::string& name);
    virtual bool hasPendingRequests();
    virtual int getUseCount(ISurface* surface);
    // Copies taken under the lock (the loader thread adds to the maps at any time), each image under the
    // name it was first asked for by.
    virtual SurfaceMap surfacesInUse();
    virtual SurfaceMap retainedSurfaces();
    // Drops the oldest retained images until the cache is within its budget.
    virtual void trimToBudget();

    // The bytes of all images in use and retained.
    uint64_t getUsedBytes();

    // Drops the oldest retained images until bytes more fit under the surfaces' limit or none is left.
    bool reclaimSurfaceBytes(int64_t bytes) override;

private:
    struct CRequest {
        std::string name;
        std::string key;
        std::shared_ptr<ISurface> surface;
        bool prefetch;
    };

    // What the maps keep the image of name under.
    std::string keyOf(const std::string& name);
    void dropRetainedByKey(const std::string& key);
    SurfaceMap labelled(const SurfaceMap& byKey);
    void runLoader();
    std::shared_ptr<ISurface> newEmptySurface();
    // Records a loaded image as in use once. Called with the mutex held.
    void addInUse(const std::string& key, const std::string& name, const std::shared_ptr<ISurface>& surface);
    void removeFromReleaseOrder(const std::string& key);
    // Forgets the oldest retained image. Called with the mutex held and a release order that is not empty.
    void dropOldestRetained();
    // Decodes name into surface, giving up retained images when the surface would pass the surfaces'
    // limit. True on failure.
    bool decode(const std::shared_ptr<ISurface>& surface, const std::string& name);

    std::thread loader;
    std::recursive_mutex mutex;
    std::condition_variable_any wakeUp;
    bool stop = false;
    SurfaceFactory newSurface;
    std::shared_ptr<CImageLoaders> loaders;
    // The setting widened with its sign and compared unsigned: a negative setting means no limit.
    uint64_t budget;
    uint64_t used = 0;
    // Every map and list is by key (keyOf).
    SurfaceMap inUse;
    std::unordered_map<ISurface*, std::string> keys;
    std::unordered_map<ISurface*, int> useCounts;
    SurfaceMap retained;
    std::deque<std::string> releaseOrder;
    std::deque<CRequest> requests;
    // Key -> the name the image was first asked for by, for those in use or retained.
    std::unordered_map<std::string, std::string> labels;
};

}  // namespace velmora
