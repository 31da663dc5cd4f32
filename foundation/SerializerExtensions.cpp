/*
 * Keeps one process-wide list of serializer extensions behind a mutex: registration adds at most
 * one extension per dynamic class, readers get a copy, and a reset empties it.
 */
#include "foundation/ISerializerExtension.h"

#include <mutex>
#include <typeindex>

namespace velmora {

namespace {

std::mutex g_extensionMutex;
std::vector<std::shared_ptr<ISerializerExtension>> g_extensions;

}  // namespace

// True when nothing was added (a null pointer or an already registered class), false when
// appended.
bool registerSerializerExtension(std::shared_ptr<ISerializerExtension> extension) {
    if (!extension) {
        return true;
    }
    std::lock_guard<std::mutex> lock(g_extensionMutex);
    const ISerializerExtension& added = *extension;
    // The object's dynamic type decides duplicates, so a second instance of one class is refused.
    const std::type_index type(typeid(added));
    for (const auto& registered : g_extensions) {
        const ISerializerExtension& present = *registered;
        if (std::type_index(typeid(present)) == type) {
            return true;
        }
    }
    g_extensions.push_back(std::move(extension));
    return false;
}

std::vector<std::shared_ptr<ISerializerExtension>> getSerializerExtensions() {
    std::lock_guard<std::mutex> lock(g_extensionMutex);
    // Returns a copy, so callers can walk it without holding the lock.
    return g_extensions;
}

void resetSerializerExtensions() {
    std::lock_guard<std::mutex> lock(g_extensionMutex);
    g_extensions.clear();
}

}  // namespace velmora
