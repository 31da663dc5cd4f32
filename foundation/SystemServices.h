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
// Opens a document or URL with the desktop's opener. Only http, https and mailto URLs and files that
// exist (relative paths are taken from the game folder) are opened; a document opener takes no
// parameters, so a call that gives some fails. True on failure; exitCode is set only after a wait.
bool shellExecute(const std::string& file, const std::string& parameters, bool hide, bool wait,
                  uint32_t* exitCode);
// Calls function(argument) of a plug-in library of the game folder (its name in the game's encoding,
// relative, without ".."). The plug-in's "Delete" export frees the text it returned. Empty on any failure.
std::string callPlugin(const std::string& library, const std::string& function, const std::string& argument);
// Unloads every plug-in library, in name order.
void freePlugins();

}  // namespace velmora
