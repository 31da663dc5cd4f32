#include "platform/BundledLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace velmora {

namespace {

// The folder of the running executable, with its last "/"; empty when it cannot be read.
std::string executableFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The folders the loader would search for the executable's own libraries: the library path of the
// environment, the executable's run path, the system's folders. Asked for explicitly rather than by a bare
// name to dlopen, whose search follows the object that calls it (a sanitizer's runtime, when it wraps the
// call).
std::vector<std::string> searchFolders() {
    std::vector<std::string> folders;
    void* self = dlopen(nullptr, RTLD_NOW);
    if (self == nullptr) {
        return folders;
    }
    Dl_serinfo size;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<Dl_serinfo> buffer((size.dls_size + sizeof(Dl_serinfo) - 1) / sizeof(Dl_serinfo));
        Dl_serinfo* info = buffer.data();
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                const char* name = info->dls_serpath[i].dls_name;
                if (name != nullptr && name[0] == '/') {
                    folders.emplace_back(name);
                }
            }
        }
    }
    dlclose(self);
    return folders;
}

std::string loaderError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

void* openBundledLibrary(const std::string& name, std::string& error) {
    // A name is only a file name: never a path that could lead elsewhere.
    if (name.empty() || name.find('/') != std::string::npos) {
        error = "not a library name";
        return nullptr;
    }
    std::vector<std::string> folders = searchFolders();
    std::string folder = executableFolder();
    if (!folder.empty()) {
        folders.insert(folders.begin(), folder);
    }
    // The first file of that name is the one: a copy that fails to load is reported, not passed over.
    for (std::string& path : folders) {
        if (path.back() != '/') {
            path += '/';
        }
        path += name;
        if (access(path.c_str(), F_OK) == 0) {
            void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) {
                error = loaderError();
            }
            return library;
        }
    }
    error = "no " + name + " beside the executable nor along its library path";
    return nullptr;
}

void* findBundledSymbol(void* library, const char* name) {
    return library == nullptr ? nullptr : dlsym(library, name);
}

}  // namespace velmora
