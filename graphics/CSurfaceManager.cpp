/*
 * Shares decoded images by key (the file's identity from keyOf, or the name) across the maps
 * inUse, retained and the request queue, all guarded by one recursive mutex. getSurface looks in
 * use first, then retained, then the queue; a load now decodes under the lock, while background
 * modes queue an empty surface for runLoader. runLoader decodes the front request with the lock
 * released and publishes it only if that request is still at the front. release moves a surface
 * whose last use ends into retained, unless the cache is over budget. Retained images go oldest
 * first through trimToBudget, reclaimSurfaceBytes and the drop calls, each of which keeps used in
 * step.
 */
#include "graphics/CSurfaceManager.h"

#include <algorithm>
#include <utility>

#include "foundation/CDynamicVariables.h"
#include "graphics/CSurface.h"

namespace velmora {

namespace {

// Sizes of zero or below count as 0 bytes, so a surface that never loaded adds nothing to used.
uint64_t byteSizeOf(const std::shared_ptr<ISurface>& surface) {
    const int size = surface->getByteSize();
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

}  // namespace

CSurfaceManager::CSurfaceManager(SurfaceFactory newSurface, std::shared_ptr<CImageLoaders> loaders,
                                 int32_t budget)
    : newSurface(std::move(newSurface)),
      loaders(std::move(loaders)),
      budget(static_cast<uint64_t>(static_cast<int64_t>(budget))) {
    startLoader();
}

CSurfaceManager::~CSurfaceManager() {
    stopLoader();
}

int32_t CSurfaceManager::configuredBudget() {
    const CDynamicVariables& store = *CDynamicVariables::getInstance();
    return store.contains("ini.SurfaceCacheSize") ? store.getInt("ini.SurfaceCacheSize") : 0;
}

std::shared_ptr<ISurface> CSurfaceManager::getSurface(const std::string& name) {
    return getSurface(name, kLoadNow);
}

std::shared_ptr<ISurface> CSurfaceManager::getSurface(const std::string& name, int mode) {
    // The file is looked for before the lock is taken: the loader thread goes on meanwhile.
    const std::string key = keyOf(name);
    std::unique_lock<std::recursive_mutex> lock(mutex);
    for (;;) {
        if (auto found = inUse.find(key); found != inUse.end()) {
            // A hit only counts one more use; the first name's label stays.
            ++useCounts[found->second.get()];
            return found->second;
        }
        // Reviving a retained image leaves used unchanged, because its bytes were still counted,
        // and takes it out of the release order so trimming cannot drop it while it is in use.
        if (auto found = retained.find(key); found != retained.end()) {
            std::shared_ptr<ISurface> surface = found->second;
            inUse[key] = surface;
            keys[surface.get()] = key;
            useCounts[surface.get()] = 1;
            retained.erase(found);
            removeFromReleaseOrder(key);
            return surface;
        }
        // The mutex is recursive, so trimToBudget takes it again here without deadlock.
        trimToBudget();
        auto request =
            std::find_if(requests.begin(), requests.end(), [&](const CRequest& r) { return r.key == key; });
        if (request == requests.end()) {
            // The empty surface is made now and travels with the request; if the factory gives
            // null, nothing is queued and the result is still null.
            if (mode == kLoadInBackground || mode == kPrefetch) {
                std::shared_ptr<ISurface> surface = newEmptySurface();
                if (surface != nullptr) {
                    requests.push_back({name, key, std::move(surface), mode == kPrefetch});
                    wakeUp.notify_all();
                }
                return nullptr;
            }
            break;
        }
        if (mode == kLoadInBackground || mode == kPrefetch) {
            return nullptr;  // already requested
        }
        // The loader may be decoding the front request right now: wait for it to finish one request and
        // look again. Without a running loader nobody would wake us, so the request is served here.
        if (request == requests.begin() && loader.joinable() && !stop) {
            wakeUp.wait(lock);
            continue;
        }
        // The queued request is taken over by this call, and its empty surface is discarded in
        // favour of a fresh one.
        requests.erase(request);
        break;
    }

    // Decoding under the lock: the loader thread waits meanwhile, which keeps the maps simple.
    std::shared_ptr<ISurface> surface = newEmptySurface();
    // On failure nothing enters the maps and used is unchanged.
    if (surface == nullptr || decode(surface, name)) {
        return nullptr;
    }
    addInUse(key, name, surface);
    return surface;
}

void CSurfaceManager::cancel(const std::string& name) {
    const std::string key = keyOf(name);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto request =
        std::find_if(requests.begin(), requests.end(), [&](const CRequest& r) { return r.key == key; });
    if (request != requests.end()) {
        requests.erase(request);
        return;
    }
    if (auto found = inUse.find(key); found != inUse.end()) {
        release(found->second.get());
    }
}

void CSurfaceManager::release(ISurface* surface) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto named = keys.find(surface);
    // Surfaces the cache never handed out, or whose last use already ended, are ignored.
    if (named == keys.end()) {
        return;
    }
    if (--useCounts[surface] > 0) {
        return;
    }
    const std::string key = named->second;
    auto found = inUse.find(key);
    if (found != inUse.end()) {
        // The comparison includes this surface's own bytes: with a budget of 10 MB and used at 12
        // MB including this 3 MB image, it is dropped and used becomes 9 MB. Otherwise it joins
        // the back of the release order, as the newest.
        if (used > budget) {
            used -= std::min(used, byteSizeOf(found->second));
            labels.erase(key);
        } else {
            retained[key] = found->second;
            releaseOrder.push_back(key);
        }
        inUse.erase(found);
    }
    keys.erase(named);
    useCounts.erase(surface);
}

void CSurfaceManager::dropRetainedByName(const std::string& name) {
    dropRetainedByKey(keyOf(name));
}

void CSurfaceManager::dropRetainedByKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = retained.find(key);
    if (found == retained.end()) {
        return;
    }
    removeFromReleaseOrder(key);
    // The std::min keeps the unsigned total from wrapping below zero.
    used -= std::min(used, byteSizeOf(found->second));
    retained.erase(found);
    labels.erase(key);
}

void CSurfaceManager::dropRetained(ISurface* surface) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const auto& [key, kept] : retained) {
        if (kept.get() == surface) {
            // The key is copied because dropRetainedByKey erases the entry it refers to; returning
            // at once avoids using the invalidated loop.
            dropRetainedByKey(std::string(key));
            return;
        }
    }
}

void CSurfaceManager::dropAllRetained() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const auto& entry : retained) {
        used -= std::min(used, byteSizeOf(entry.second));
        labels.erase(entry.first);
    }
    retained.clear();
    releaseOrder.clear();
}

void CSurfaceManager::startLoader() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (loader.joinable()) {
        return;
    }
    stop = false;
    // The new thread blocks on the mutex until this call returns.
    loader = std::thread(&CSurfaceManager::runLoader, this);
    if (!requests.empty()) {
        wakeUp.notify_all();
    }
}

// stop is set and signalled under the lock, but the join happens outside it: the loader must
// retake the mutex to see stop and return. stop stays true until startLoader resets it.
void CSurfaceManager::stopLoader() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stop = true;
        wakeUp.notify_all();
    }
    if (loader.joinable()) {
        loader.join();
    }
}

void CSurfaceManager::clearQueue() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    requests.clear();
}

bool CSurfaceManager::isQueued(const std::string& name) {
    const std::string key = keyOf(name);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return std::any_of(requests.begin(), requests.end(), [&](const CRequest& r) { return r.key == key; });
}

bool CSurfaceManager::hasPendingRequests() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return !requests.empty();
}

int CSurfaceManager::getUseCount(ISurface* surface) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = useCounts.find(surface);
    return found != useCounts.end() ? found->second : 0;
}

CSurfaceManager::SurfaceMap CSurfaceManager::surfacesInUse() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return labelled(inUse);
}

CSurfaceManager::SurfaceMap CSurfaceManager::retainedSurfaces() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return labelled(retained);
}

CSurfaceManager::SurfaceMap CSurfaceManager::labelled(const SurfaceMap& byKey) {
    SurfaceMap out;
    for (const auto& [key, surface] : byKey) {
        const auto label = labels.find(key);
        // Images with no label are listed under their key.
        out.emplace(label != labels.end() ? label->second : key, surface);
    }
    return out;
}

std::string CSurfaceManager::keyOf(const std::string& name) {
    const std::string identity = loaders != nullptr ? loaders->identify(name) : std::string();
    // Identities begin with a digit: no name shares a key with one.
    return identity.empty() ? "name:" + name : identity;
}

void CSurfaceManager::trimToBudget() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The check on releaseOrder keeps dropOldestRetained's precondition; the loop also ends once
    // nothing is retained, even if used is still over budget.
    while (used > budget && !retained.empty() && !releaseOrder.empty()) {
        dropOldestRetained();
    }
}

bool CSurfaceManager::reclaimSurfaceBytes(int64_t bytes) {
    // Called from inside a surface's create, on the loader thread too: the lock is taken here, never the
    // other way round (nothing that holds it waits for a surface that another thread makes).
    std::lock_guard<std::recursive_mutex> lock(mutex);
    bool gaveUp = false;
    // The test uses the process-wide byte count and limit, not used; the loop stops when the
    // release order is empty, whether or not the bytes fit.
    while (!releaseOrder.empty() && getSurfaceBytes() + bytes > getSurfaceByteLimit()) {
        dropOldestRetained();
        gaveUp = true;
    }
    return gaveUp;
}

void CSurfaceManager::dropOldestRetained() {
    // A key in the order but no longer retained only leaves the order.
    auto found = retained.find(releaseOrder.front());
    if (found != retained.end()) {
        used -= std::min(used, byteSizeOf(found->second));
        retained.erase(found);
        labels.erase(releaseOrder.front());
    }
    releaseOrder.pop_front();
}

uint64_t CSurfaceManager::getUsedBytes() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return used;
}

void CSurfaceManager::runLoader() {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    for (;;) {
        while (!stop && requests.empty()) {
            wakeUp.wait(lock);
        }
        if (stop) {
            return;
        }
        // A copy, because the front may be cancelled or cleared while the lock is released for
        // decoding.
        const CRequest request = requests.front();
        // Prefetches are dropped, not deferred, once the cache reaches its budget; the notify lets
        // a waiting load-now call look at the new front.
        if (request.prefetch && used >= budget) {
            requests.pop_front();
            wakeUp.notify_all();
            continue;
        }
        lock.unlock();
        const bool failed = decode(request.surface, request.name);
        lock.lock();
        // A request cancelled or cleared while it was decoding is no longer at the front: its result is
        // thrown away.
        if (!requests.empty() && requests.front().key == request.key) {
            requests.pop_front();
            // If the key arrived in use or retained by another path meanwhile, this result is
            // discarded, so each key keeps one surface.
            if (!failed && inUse.count(request.key) == 0 && retained.count(request.key) == 0) {
                addInUse(request.key, request.name, request.surface);
            }
        }
        wakeUp.notify_all();
    }
}

bool CSurfaceManager::decode(const std::shared_ptr<ISurface>& surface, const std::string& name) {
    // For the whole of loadFile, this cache is the reclaimer for surfaces made on this thread. A
    // missing loader set and any exception both count as failure.
    CSurfaceReclaimScope scope(*this);
    try {
        return loaders == nullptr || loaders->loadFile(surface, name);
    } catch (...) {
        return true;
    }
}

std::shared_ptr<ISurface> CSurfaceManager::newEmptySurface() {
    // Without a factory the loads fill memory surfaces.
    if (newSurface) {
        return newSurface();
    }
    return makeSurface();
}

void CSurfaceManager::addInUse(const std::string& key, const std::string& name,
                               const std::shared_ptr<ISurface>& surface) {
    inUse[key] = surface;
    keys[surface.get()] = key;
    useCounts[surface.get()] = 1;
    // emplace keeps the first name when the key already has a label.
    labels.emplace(key, name);
    used += byteSizeOf(surface);
}

void CSurfaceManager::removeFromReleaseOrder(const std::string& key) {
    auto found = std::find(releaseOrder.begin(), releaseOrder.end(), key);
    if (found != releaseOrder.end()) {
        releaseOrder.erase(found);
    }
}

}  // namespace velmora
