#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ISystemServices.h"

namespace velmora {

// Services with fixed answers that tests choose; requests are recorded instead of carried out.
class CNullSystemServices : public ISystemServices {
public:
    std::string getModulePath() override { return modulePath; }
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
    bool holdReplacedFile(std::FILE*) override {
        ++replacedHolds;
        return false;
    }
    bool removeAbandonedFile(const std::string& path, bool writersMark) override;
    bool isEndRequested() override {
        endRequested = endRequested || (endRequestWhen && endRequestWhen());
        return endRequested;
    }
    bool writePlayerFiles(bool writing) override {
        playerFileWrites += writing && !playerFilesWritten ? 1 : 0;
        return std::exchange(playerFilesWritten, writing);
    }

    struct SFont {
        std::string family;
        bool outline;
        bool fixedPitch;
        bool japanese;
    };
    struct SLibrary {
        std::map<std::string, void*> symbols;
    };

    std::string modulePath = "/opt/game/velmora";
    std::map<int, std::string> specialFolders;
    int versionMajor = 6;
    int versionMinor = 1;
    std::vector<SFont> fonts;
    // Family -> its file; fontForJapanese answers families that are not there when Japanese is asked for.
    std::map<std::string, SFontMatch> fontFiles;
    std::string fontForJapanese;
    std::vector<std::string> fontLookups;
    bool failOpen = false;
    int openExitStatus = 0;
    std::vector<std::string> opened;
    struct SStart {
        std::string path;
        std::vector<std::string> arguments;
        std::string folder;
        bool quiet;
        bool wait;
    };
    bool failStart = false;
    int programExitStatus = 0;
    std::vector<SStart> started;
    // Libraries that "exist", by absolute path.
    std::map<std::string, SLibrary> libraries;
    std::vector<std::string> loads;
    std::vector<std::string> unloads;
    EInstanceLock lockAnswer = EInstanceLock::Acquired;
    std::vector<std::string> locks;
    int flushes = 0;
    // Files held and removed; without other processes, every file not held here counts as abandoned.
    std::vector<std::string> heldFiles;
    std::vector<std::string> removedFiles;
    // Files that replaces took the place of, held.
    int replacedHolds = 0;
    // A request to end that the test makes (at once, or when endRequestWhen first says so as the engine
    // looks), and whether the engine marks the player's files being written.
    bool endRequested = false;
    std::function<bool()> endRequestWhen;
    bool playerFilesWritten = false;
    // Writes of the player's files begun (nested ones not counted).
    int playerFileWrites = 0;
};

}  // namespace velmora
