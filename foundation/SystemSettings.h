#pragma once

#include <string>

namespace velmora {

class CDynamicVariables;
class CIni;

// The "ini." settings of the configuration store. Every setting first gets its default; then the section
// "WINDOWS" of "system.ini" overrides it under its upper-case legacy key.

// Reads "system.ini" through the pack-aware file (loose first, else from the archives) and loads it as
// below; without the file only the defaults apply.
void loadSystemIni();

// Gives every setting its default, applies the file's values (text may be null: no file), and sets the
// process text encoding from "ini.Charset".
void loadSystemIniText(const char* text);

// For every setting in table order: the store's value := the file's value of its legacy key in section,
// the store's current value serving as default.
void applyLegacyIniKeys(CDynamicVariables& store, const char* section, const CIni& ini);

// The default client size, used where the settings name none or an unusable one.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

}  // namespace velmora
