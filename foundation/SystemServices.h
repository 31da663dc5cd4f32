#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/ISystemServices.h"

namespace velmora {

// The engine's view of the operating-system services: free functions over the process's services
// object, which start-up hands over (and takes back at shutdown). Without one they report failure.
void setSystemServices(ISystemServices* services);
ISystemServices* getSystemServices();

// The desktop asked the process to end: loops that wait or walk input (a network exchange, a script parse, a
// restore's replay) and the game's Lua code stop where they are, so that the frame ends and the main loop
// takes the request and saves. False without services.
bool isEndRequested();

// While it lives, the main thread writes the player's files (a save, a commit of the globals, the wait for
// the writer to finish them), or, with writing false, runs something else again inside such a write (the
// game's Lua code). A request to end that the main loop has not taken within about a second ends the process
// without its orderly end, whatever else the main thread does (an X or GL call that hangs, a plug-in, a
// program waited for); a write of the player's files alone is waited for, bounded by the data bounds. Main
// thread only.
class CPlayerFilesScope {
public:
    explicit CPlayerFilesScope(bool writing = true);
    ~CPlayerFilesScope();
    CPlayerFilesScope(const CPlayerFilesScope&) = delete;
    CPlayerFilesScope& operator=(const CPlayerFilesScope&) = delete;

private:
    ISystemServices* services;
    bool previous = false;
};

// Texts are UTF-8.
std::string getModulePath();
// A special folder by its CSIDL number; empty when it cannot be found.
std::string getSpecialFolderPath(int csidl);
// The Windows version games are told: always the newest one (10.0, what Windows 10 and 11 report), never
// this system's own version. It is set even when the call fails (true: no system services).
constexpr int kNewestWindowsMajor = 10;
constexpr int kNewestWindowsMinor = 0;
bool getWindowsVersion(int& major, int& minor);
// Adds the installed font families that pass the filters (outline fonts, fixed pitch, Japanese).
void enumerateFontFamilies(std::set<std::string>& out, bool trueTypeOnly, bool fixedPitchOnly,
                           bool shiftJisOnly);
// The file of an installed family (or, with japanese, the system's best Japanese file when the family is
// not installed) for the weight and slant asked for. True on failure.
bool findFontFile(const std::string& family, bool bold, bool italic, bool japanese, SFontMatch& out);
// Starts a program of the game folder, or opens a document or URL with the desktop's opener.
// A relative name without ".." that names a runnable file inside the game folder (or, for "NAME.exe",
// the runnable file NAME) starts that program directly, in the game folder, with the parameters split
// into its arguments as a Windows program would split them; hide sends its standard input and output to
// /dev/null. Anything else goes to the desktop's opener: only http, https and mailto URLs and files that
// exist (relative paths are taken from the game folder); the opener takes no parameters, so such a call
// that gives some fails. True on failure; exitCode is set only after a wait (the program's exit code, or
// the opener's).
bool shellExecute(const std::string& file, const std::string& parameters, bool hide, bool wait,
                  uint32_t* exitCode);
// Why a plug-in call gave no answer: a name that is not relative or leaves the game folder, no such file,
// a file that does not load, no such function, no "Delete" to free the answer. A null answer is None.
enum class EPluginFailure { None, Outside, NotFound, NotLoaded, NoFunction, NoDelete };
// Calls function(argument) of a plug-in library of the game folder (its name in the game's encoding,
// relative, without ".."). The plug-in's "Delete" export frees the text it returned. Empty on any failure,
// whose reason goes to failure when one is given.
std::string callPlugin(const std::string& library, const std::string& function, const std::string& argument,
                       EPluginFailure* failure = nullptr);
// Unloads every plug-in library, in name order.
void freePlugins();

}  // namespace velmora
