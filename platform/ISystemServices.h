#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// Outcome of asking for the single-instance lock.
enum class EInstanceLock {
    Acquired,       // this process holds it until it ends
    HeldElsewhere,  // another process holds it
    Unavailable,    // it could not be made (no lock folder, ...); the game runs unguarded
};

// The font file that an installed family resolves to: the file, the face inside it, and whether the
// style asked for must be synthesised because the file lacks it (no bold or no italic face).
struct SFontMatch {
    std::string path;
    int index = 0;
    bool embolden = false;
    bool oblique = false;
};

// Operating-system services outside windowing. Texts are UTF-8. Each method makes the system call only:
// the checks around it (which URLs may be opened, where plug-ins may come from) live in the engine.
class ISystemServices {
public:
    virtual ~ISystemServices() = default;

    // Full path of the running executable; empty when it cannot be found.
    virtual std::string getModulePath() = 0;
    // A special folder named by its CSIDL number (what games store in their settings), mapped to the
    // user's folders of this system; empty when the number has no counterpart.
    virtual std::string getSpecialFolderPath(int csidl) = 0;
    // Version of the running system; true on failure.
    virtual bool getSystemVersion(int& major, int& minor) = 0;
    // Adds the family names of the installed fonts that pass every filter asked for: outline fonts of the
    // TrueType or OpenType kind, fixed pitch, covering Japanese.
    virtual void enumerateFontFamilies(std::set<std::string>& out, bool outlineOnly, bool fixedPitchOnly,
                                       bool japaneseOnly) = 0;
    // The system's best file for a family with the weight and slant asked for; with japanese, files that
    // cover Japanese are preferred (for a family that is not installed). True when there is none.
    virtual bool findFontFile(const std::string& family, bool bold, bool italic, bool japanese,
                              SFontMatch& out) = 0;
    // Hands one URL or absolute file path to the desktop's opener (started with an argument vector, never
    // through a shell). With wait it blocks until the opener ends and gives its exit status. True on failure.
    virtual bool openWithDesktop(const std::string& target, bool wait, int* exitStatus) = 0;
    // Starts the program at path (absolute) with the arguments after its own name as its argument vector
    // (never through a shell), its working folder set to folder. quiet sends its standard input, output
    // and error to /dev/null. With wait it blocks until the program ends and gives its exit status (-1
    // when a signal ended it); without, the program is left running and reaped when it ends. True when it
    // could not be started.
    virtual bool startProgram(const std::string& path, const std::vector<std::string>& arguments,
                              const std::string& folder, bool quiet, bool wait, int* exitStatus) = 0;
    // Shared objects by absolute path: null on failure.
    virtual void* loadLibrary(const std::string& path) = 0;
    virtual void* findSymbol(void* library, const std::string& name) = 0;
    virtual void unloadLibrary(void* library) = 0;
    // Takes the lock named name (letters, digits, ".", "_" and "-" only) in the user's runtime folder and
    // keeps it for the life of this object.
    virtual EInstanceLock lockInstance(const std::string& name) = 0;
    // Pushes what was written to file down to the storage device; true on failure.
    virtual bool flushToDisk(std::FILE* file) = 0;
    // Marks a file that this process has just made at path (UTF-8) as being written until it is closed,
    // so that removeAbandonedFile leaves it alone; the mark goes with the process, however it ends. True
    // when path no longer names the file (it was taken for an abandoned one first): make another.
    virtual bool holdWrittenFile(std::FILE* file, const std::string& path) = 0;
    // Holds a file that a replace has just taken the place of, open for reading under the temporary name it
    // was handed over by, so that removeAbandonedFile leaves it alone until it is closed; this is called
    // right before that replace. True when it cannot.
    virtual bool holdReplacedFile(std::FILE* file) = 0;
    // Removes the file at path (UTF-8) unless some process holds it open (being written, or anything else);
    // true when removed. Where the system cannot tell whether others hold a file open (a file of another
    // user, a file system without that service), writersMark says that every writer of the file marks it
    // (holdWrittenFile) while it writes: the file then goes when no mark is on it, and stays otherwise.
    virtual bool removeAbandonedFile(const std::string& path, bool writersMark) = 0;

    // The desktop asked the process to end and the orderly end has not begun: the engine's loops that wait or
    // walk input and the game's Lua code stop where they are, so that the main loop takes the request.
    virtual bool isEndRequested() = 0;
    // Whether the main thread writes the player's files from now on. A request to end that the main loop has
    // not taken within about a second ends the process without its orderly end, whatever the main thread
    // does, except while it writes them: cutting that would lose the player's data. Returns what it did
    // before, so that nested calls put it back.
    virtual bool writePlayerFiles(bool writing) = 0;
};

}  // namespace velmora
