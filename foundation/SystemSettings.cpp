#include "foundation/SystemSettings.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/CDynamicVariables.h"
#include "foundation/CIni.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/ContentCheck.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

enum class EKind { Text, Integer, Flag };

struct SSetting {
    const char* name;
    EKind kind;
    const char* legacyKey;
};

// In the order in which the legacy keys are applied.
constexpr SSetting kSettings[] = {
    {"Width", EKind::Integer, "WIDTH"},
    {"Height", EKind::Integer, "HEIGHT"},
    {"SideCut", EKind::Flag, "SIDECUT"},
    {"SidePicture", EKind::Text, "SIDE_PICTURE"},
    {"SurfaceCacheSize", EKind::Integer, "SURFACE_CACHE_SIZE"},
    {"FontCacheSize", EKind::Integer, "FONT_CACHE_SIZE"},
    {"PowerSaving", EKind::Integer, "POWER_SAVING"},
    {"Boot", EKind::Text, "BOOT"},
    {"Charset", EKind::Text, "CHARSET"},
    {"NoSave", EKind::Flag, "NO_SAVE"},
    {"DebugMode", EKind::Integer, "DEBUG_MODE"},
    {"DebugLevel", EKind::Integer, "DEBUG_LEVEL"},
    {"ScreenSaver", EKind::Flag, "SCREEN_SAVER"},
    {"ScreenSaverTitle", EKind::Text, "SCREEN_SAVER_TITLE"},
    {"SavePath", EKind::Text, "SAVEPATH"},
    {"SavePathCSIDL", EKind::Integer, "SAVEPATH_CSIDL"},
    {"Frameless", EKind::Flag, "FRAMELESS"},
    {"Resizable", EKind::Flag, "RESIZABLE"},
    {"FixedAspectRatio", EKind::Flag, "FIXED_ASPECT_RATIO"},
    {"ForceSoftwareRender", EKind::Flag, "FORCE_SOFTWARE_RENDER"},
    {"PreventMultipleProcess", EKind::Text, "PREVENT_MULTIPLE_PROCESS"},
};

void storeDefaults(CDynamicVariables& store) {
    // FontCacheSize has no default: it is only ever written by the legacy pass.
    store.setBool("ini.SideCut", false);
    store.setString("ini.SidePicture", "");
    store.setInt("ini.SurfaceCacheSize", 0);
    store.setInt("ini.PowerSaving", 0);
    store.setString("ini.Boot", "main.iet");
    store.setString("ini.Charset", "SHIFT_JIS");
    store.setBool("ini.NoSave", false);
    store.setInt("ini.DebugMode", 0);
    store.setInt("ini.DebugLevel", 0);
    store.setInt("ini.Width", kDefaultWidth);
    store.setInt("ini.Height", kDefaultHeight);
    store.setBool("ini.ScreenSaver", false);
    store.setString("ini.ScreenSaverTitle", "");
    store.setString("ini.SavePath", "");
    store.setInt("ini.SavePathCSIDL", -1);
    store.setBool("ini.Frameless", false);
    store.setBool("ini.Resizable", false);
    store.setBool("ini.FixedAspectRatio", false);
    store.setBool("ini.ForceSoftwareRender", false);
    store.setString("ini.PreventMultipleProcess", "");
}

// Whether the text holds more than a byte-order mark, blank lines and comments.
bool holdsMoreThanComments(const char* text) {
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
    }
    bool lineStart = true;
    bool comment = false;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        if (c == '\n') {
            lineStart = true;
            comment = false;
        } else if (comment || c == ' ' || c == '\t' || c == '\r') {
            continue;
        } else if (lineStart && c == ';') {
            comment = true;
        } else {
            return true;
        }
    }
    return false;
}

// Settings read only from their section: keys under no section header at all mean a file that no setting
// reaches, which the game should hear of even with its log off.
void tellWithoutSection(const CIni& ini, const char* text) {
    for (const auto& [name, keys] : ini.getSections()) {
        if (!name.empty()) {
            return;
        }
    }
    if (holdsMoreThanComments(text)) {
        std::fprintf(stderr,
                     "velmora: system.ini has no section header: its settings are read from the section "
                     "[WINDOWS] only, so the defaults apply\n");
    }
}

// The engine reads no UTF-16 text (Windows editors save "Unicode" that way): such a file is told as what it
// is, with the log off too, and the defaults apply. True when bytes are one.
bool tellUtf16(std::string_view bytes) {
    if (!isUtf16Text(bytes)) {
        return false;
    }
    std::fprintf(stderr,
                 "velmora: system.ini is UTF-16 text, which the engine does not read: save it as UTF-8 "
                 "or Shift_JIS; the defaults apply\n");
    return true;
}

// A file in the other encoding reads as noise where it is not ASCII (a save folder's name, a title) and
// loses no word about why: the cause is told once, with the setting that reads the file as it is.
void tellOtherEncoding(const char* text, int gameEncoding) {
    const int other = findOtherTextEncoding(text, gameEncoding);
    if (other == kEncodingUtf8) {
        std::fprintf(stderr,
                     "velmora: system.ini is UTF-8 text, but the game reads its text as Shift_JIS: a UTF-8 "
                     "game says CHARSET=UTF-8 in the section [WINDOWS]; a Shift_JIS game saves the file as "
                     "Shift_JIS\n");
    } else if (other == kEncodingShiftJis) {
        std::fprintf(stderr,
                     "velmora: system.ini is Shift_JIS text, but CHARSET=UTF-8 makes the game read its text "
                     "as UTF-8: a Shift_JIS game leaves CHARSET=UTF-8 out; a UTF-8 game saves the file as "
                     "UTF-8\n");
    }
}

}  // namespace

void applyLegacyIniKeys(CDynamicVariables& store, const char* section, const CIni& ini) {
    for (const SSetting& setting : kSettings) {
        std::string name = std::string("ini.") + setting.name;
        switch (setting.kind) {
            case EKind::Integer:
                store.setInt(name, ini.getInt(section, setting.legacyKey, store.getInt(name)));
                break;
            case EKind::Flag:
                store.setBool(name, ini.getBool(section, setting.legacyKey, store.getBool(name)));
                break;
            case EKind::Text: {
                std::string value = ini.getString(section, setting.legacyKey, store.getString(name));
                if (std::strcmp(setting.name, "Charset") == 0) {
                    value = upperCaseText(value, ini.encoding);
                }
                store.setString(name, value);
                break;
            }
        }
    }
}

void loadSystemIniText(const char* text) {
    auto ini = CIni::create();
    if (text != nullptr && tellUtf16(text)) {
        text = nullptr;
    }
    if (text != nullptr) {
        ini->parse(text);
        // The file is first read by UTF-8 rules, under which a Shift_JIS character of the lead bytes 0xC0
        // to 0xFC can take the bracket or backslash behind it. A file that does not declare itself UTF-8 is
        // therefore read again by the rules of its own character set.
        std::string charset = upperCaseText(ini->getString("WINDOWS", "CHARSET", "SHIFT_JIS"), ini->encoding);
        if (charset != "UTF-8" && ini->encoding != kEncodingShiftJis) {
            ini->encoding = kEncodingShiftJis;
            ini->parse(text);
        }
        tellWithoutSection(*ini, text);
    }
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    storeDefaults(store);
    applyLegacyIniKeys(store, "WINDOWS", *ini);
    // A zero or negative size would leave the window and the stage without area (and the aspect ratio
    // without a divisor): such a setting falls back to the default.
    // A game released with the log switched off says so with DEBUG_MODE=0; one that does not name the
    // setting leaves it to its scripts, and a slot may bring back what they chose.
    store.setBool("ini.DebugModeOff", ini->getInt("WINDOWS", "DEBUG_MODE", -1) == 0);
    if (store.getInt("ini.Width") <= 0) {
        store.setInt("ini.Width", kDefaultWidth);
    }
    if (store.getInt("ini.Height") <= 0) {
        store.setInt("ini.Height", kDefaultHeight);
    }
    g_textEncoding = store.getString("ini.Charset") == "UTF-8" ? kEncodingUtf8 : kEncodingShiftJis;
    if (text != nullptr) {
        tellOtherEncoding(text, g_textEncoding);
    }
}

void loadSystemIni() {
    CVelmoraPackFile file;
    std::string text;
    if (!file.open("system.ini")) {
        long size = file.getSize();
        if (size > 0) {
            text.resize(static_cast<size_t>(size));
            text.resize(file.read(text.data(), static_cast<unsigned>(size)));
        }
        file.close();
        // The zero bytes of UTF-16 would end the text early: it is told by its whole bytes.
        loadSystemIniText(tellUtf16(text) ? nullptr : text.c_str());
        return;
    }
    loadSystemIniText(nullptr);
}

}  // namespace velmora
