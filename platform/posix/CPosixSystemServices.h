#pragma once

#include <sys/types.h>

#include "platform/ISystemServices.h"

namespace velmora {

// The services on Linux: /proc for the executable, the XDG folders, fontconfig, xdg-open, dlopen and a
// lock file in the user's runtime folder.
class CPosixSystemServices : public ISystemServices {
public:
    CPosixSystemServices() = default;
    ~CPosixSystemServices() override;

    CPosixSystemServices(const CPosixSystemServices&) = delete;
    CPosixSystemServices& operator=(const CPosixSystemServices&) = delete;

    std::string getModulePath() override;
    std::string getSpecialFolderPath(int csidl) override;
    bool getSystemVersion(int& major, int& minor) override;
    void enumerateFontFamilies(std::set<std::string>& out, bool outlineOnly, bool fixedPitchOnly,
                               bool japaneseOnly) override;
    bool findFontFile(const std::string& family, bool bold, bool italic, bool japanese,
                      SFontMatch& out) override;
    bool openWithDesktop(const std::string& target, bool wait, int* exitStatus) override;
    bool startProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::string& folder, bool quiet, bool wait, int* exitStatus) override;
    void* loadLibrary(const std::string& path) override;
    void* findSymbol(void* library, const std::string& name) override;
    void unloadLibrary(void* library) override;
    EInstanceLock lockInstance(const std::string& name) override;
    bool flushToDisk(std::FILE* file) override;
    bool holdWrittenFile(std::FILE* file, const std::string& path) override;
    bool holdReplacedFile(std::FILE* file) override;
    bool removeAbandonedFile(const std::string& path, bool writersMark) override;
    bool isEndRequested() override;
    bool writePlayerFiles(bool writing) override;

protected:
    // One start of the program as startProgram describes it, our descriptors from 3 on closed in the child
    // when closeOthers: 0, or the error posix_spawn gives. Tests stand in a system that refuses part of it.
    virtual int spawn(pid_t& pid, const std::string& path, char* const* argv, const std::string& folder,
                      bool quiet, bool closeOthers);

private:
    void releaseFontConfiguration();
    // The fontconfig configuration, loaded on first use; null when it cannot be.
    void* loadFontConfiguration();

    int lockDescriptor = -1;
    void* fontConfiguration = nullptr;  // the fontconfig configuration, loaded on first use
};

// The folder for the user's runtime files (locks): $XDG_RUNTIME_DIR, else a private folder of this user
// under the temporary folder. Empty when neither is usable.
std::string getUserRuntimeFolder();

// The folder of a special folder number under the XDG rules; empty when it has no counterpart.
std::string getXdgFolderForCsidl(int csidl);

}  // namespace velmora
