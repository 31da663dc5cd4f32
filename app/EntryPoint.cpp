#include "app/EntryPoint.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/CMainWindow.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CFile.h"
#include "foundation/CFileName.h"
#include "foundation/CPackFile.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/CommandLine.h"
#include "foundation/FilePaths.h"
#include "foundation/FileSystem.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemSettings.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "platform/ISystemServices.h"
#include "platform/IWindowSystem.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

const char kStartupErrorCaption[] = "起動エラー";
const char kWindowFailedText[] =
    "ウィンドウの生成に失敗しました。\nデスクトップ解像度が低すぎることが原因の可能性があります。";

// Switches the engine itself reads. Others are kept for scripts, which can read every argument.
const std::set<std::string> kKnownSwitches = {"game", "packkey", "fsr", "s", "S", "p", "P"};

// The special folder of the user's application data, where a save folder goes when the one the settings
// name does not exist on this system.
constexpr int kApplicationDataFolder = 0x1A;

void warnAboutArguments(int argc, const char* const* argv,
                        const std::map<std::string, std::string>& arguments) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || argv[i][0] == '\0') {
            std::fprintf(stderr, "velmora: argument %d is empty; it is kept as an empty value\n", i);
        }
    }
    for (const auto& [name, value] : arguments) {
        bool bare = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        // "c" and "c:<window>" ask a screen saver for its settings.
        if (bare || kKnownSwitches.count(name) != 0 || name == "c" || name.rfind("c:", 0) == 0) {
            continue;
        }
        std::fprintf(stderr,
                     "velmora: the switch \"%s\" is not one the engine uses; scripts can still read it\n",
                     name.c_str());
    }
}

uint32_t chooseWindowStyle(const CDynamicVariables& store) {
    if (store.getBool("ini.Frameless")) {
        return kStylePopup;
    }
    if (store.getBool("ini.Resizable")) {
        return kStyleOverlappedWindow;
    }
    return kStyleFixedWindow;
}

void reportStartupError(IWindowSystem& windows, const std::string& text) {
    windows.showMessageBox(text, kStartupErrorCaption, kMessageBoxError, nullptr);
}

// 40 hexadecimal digits; false when the text is anything else.
bool parseIndexKey(const std::string& text, CPackFile::Key& key) {
    if (text.size() != CPackFile::kKeySize * 2) {
        return false;
    }
    for (size_t i = 0; i < CPackFile::kKeySize; ++i) {
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            char c = text[i * 2 + j];
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        key[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// The folder of a path without its trailing separator; "" when the path holds none.
std::string folderOf(const std::string& path) {
    std::string folder = CFileName(path).getDirectory();
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
    }
    return folder;
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    return path;
}

// The path in the game's encoding; a path with a character the encoding lacks becomes relative to the
// game folder when it lies there (relative names are taken from the folder's UTF-8 form), else stays.
std::string archivePathInGameEncoding(const std::string& utf8, const std::string& gameFolder) {
    std::string converted;
    if (fromSystemPath(utf8, g_textEncoding, converted)) {
        return converted;
    }
    if (utf8.size() > gameFolder.size() + 1 && utf8.compare(0, gameFolder.size(), gameFolder) == 0 &&
        utf8[gameFolder.size()] == '/') {
        std::string relative = utf8.substr(gameFolder.size() + 1);
        if (fromSystemPath(relative, g_textEncoding, converted)) {
            return converted;
        }
    }
    return utf8ToEncoding(utf8, g_textEncoding);
}

bool opensAsPlainFile(const std::string& path) {
    CFile probe;
    return !probe.open(path.c_str());
}

// Whether the game folder holds the boot script (as a loose file, with or without its ".iet").
bool hasLooseBootScript(const std::string& boot) {
    return !boot.empty() && (opensAsPlainFile(boot) || opensAsPlainFile(boot + ".iet"));
}

// The pack archive beside the game: one named after the executable, else "root.pfs", else the executable
// itself (a pack appended to it).
std::string chooseMainArchive(const std::string& modulePath, const std::string& gameFolder) {
    // The extension runs from the last "." of the file name; a name without one gets ".pfs" appended.
    std::string named = CFileName(CFileName(modulePath).getFileName()).getPathWithoutExtension() + ".pfs";
    for (const std::string& candidate : {gameFolder + "/" + named, gameFolder + "/root.pfs"}) {
        if (opensAsPlainFile(candidate)) {
            return candidate;
        }
    }
    return modulePath;
}

// A UTF-8 path in the game's encoding for the configuration store (where a character has no counterpart
// it is replaced; the file layer itself keeps the UTF-8 form).
std::string toGameEncoding(const std::string& utf8) {
    std::string out;
    if (!fromSystemPath(utf8, g_textEncoding, out)) {
        out = utf8ToEncoding(utf8, g_textEncoding);
    }
    return out;
}

// A lock name that is safe as a file name: letters, digits, "." "_" and "-" stay, other bytes become
// "%XX"; the prefix keeps it from being "." or "..".
std::string instanceLockName(const std::string& name) {
    std::string out = "velmora-";
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// The report shown when the boot script cannot be read: the archive and its companions, the folders and
// the script's name. Paths are shown in UTF-8.
std::string bootFailureReport(const std::string& mainArchive, const std::string& mainArchiveShown,
                              const CDynamicVariables& store) {
    std::string report = "起動スクリプトの読み込みに失敗しました。\n\nパックファイルパス: ";
    // A loose game has no pack to name, nor to find fault with.
    if (!mainArchive.empty()) {
        report += encodingToUtf8(mainArchiveShown, g_textEncoding);
        report += opensAsPlainFile(mainArchive) ? " <OK>" : " <NG>";
    }
    report += "\nパッチファイル状況: ";
    for (int n = 0; n < 1000 && !mainArchive.empty(); ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ".%03d", n);
        if (opensAsPlainFile(mainArchive + suffix)) {
            report += std::to_string(n) + " ";
        }
    }
    report += "\nホームディレクトリ: " + encodingToUtf8(store.getString("GameDataPath"), g_textEncoding);
    report += "\nセーブディレクトリ: " + encodingToUtf8(store.getString("SaveDataPath"), g_textEncoding);
    report += "\n起動スクリプトパス: " + encodingToUtf8(store.getString("ini.Boot"), g_textEncoding);
    report += "\n";
    return report;
}

// The folders of a system path that do not exist yet, the outermost first.
std::vector<fs::path> missingFolders(const std::string& path) {
    std::vector<fs::path> missing;
    std::error_code error;
    fs::path folder = fs::path(path).lexically_normal();
    if (!folder.has_filename()) {
        folder = folder.parent_path();
    }
    while (folder.has_relative_path() && !fs::exists(fs::symlink_status(folder, error))) {
        missing.insert(missing.begin(), folder);
        folder = folder.parent_path();
    }
    return missing;
}

// Takes back the folders a start that failed made, the innermost first, as long as each is still an empty
// folder: the game folder is left as the start found it.
void removeMadeFolders(const std::vector<fs::path>& made) {
    std::error_code error;
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        if (!fs::is_directory(fs::symlink_status(*folder, error)) || !fs::is_empty(*folder, error) || error ||
            !fs::remove(*folder, error)) {
            return;
        }
    }
}

// The last line of the report when the boot script opens nowhere: which script, and where it was looked for.
std::string missingBootScriptNote(const std::string& boot, const std::string& gameFolder, bool hasArchive) {
    if (boot.empty()) {
        return "The settings name no boot script (BOOT is empty).\n";
    }
    CVelmoraPackFile probe;
    if (!probe.open(boot.c_str()) || !probe.open((boot + ".iet").c_str())) {
        return "";  // it is there: something else kept the game from starting
    }
    return encodingToUtf8(boot, g_textEncoding) + " is missing from the game folder " + gameFolder +
           (hasArchive ? " and from its pack archive.\n" : ".\n");
}

// Ends a start-up before the window: the store goes, the services are handed back.
int endEarly(int exitCode) {
    CDynamicVariables::destroyInstance();
    setSystemServices(nullptr);
    return exitCode;
}

}  // namespace

int runEntryPoint(int argc, const char* const* argv, SPlatformServices& platform) {
    setSystemServices(&platform.system);

    // Command line, kept whole for scripts; the shell has already split it into arguments.
    std::map<std::string, std::string> arguments;
    parseArguments(argc, argv, arguments);
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    store.setStringMap("ApplicationArguments", arguments);
    warnAboutArguments(argc, argv, arguments);

    // Paths are worked out in UTF-8, whatever the game's character set.
    g_textEncoding = kEncodingUtf8;

    // The key of scrambled archive indexes is needed before the first archive opens.
    CPackFile::Key indexKey = CPackFile::getDefaultIndexKey();
    auto packKey = arguments.find("packkey");
    if (packKey != arguments.end() && !parseIndexKey(packKey->second, indexKey)) {
        reportStartupError(platform.windows, "The switch -packkey needs 40 hexadecimal digits.");
        return endEarly(1);
    }
    CPackFile::setIndexKey(indexKey);

    // The executable and the game folder: the executable's own folder unless -game names a folder or a
    // pack archive (whose folder then holds the game). The process never changes its working directory;
    // the folder becomes the base of relative file names.
    std::string modulePath = getModulePath();
    std::string gameFolder = folderOf(modulePath);
    std::string chosenArchive;
    auto game = arguments.find("game");
    if (game != arguments.end()) {
        if (game->second.empty()) {
            reportStartupError(platform.windows, "The switch -game needs the path of a game folder.");
            return endEarly(1);
        }
        std::error_code error;
        fs::path given = fs::absolute(fs::path(withoutTrailingSeparators(game->second)), error);
        if (!error && fs::is_directory(given, error)) {
            gameFolder = given.string();
        } else if (!error && fs::is_regular_file(given, error)) {
            chosenArchive = given.string();
            gameFolder = given.parent_path().string();
        } else {
            reportStartupError(platform.windows, "The game folder does not exist: " + game->second);
            return endEarly(1);
        }
    }
    gameFolder = withoutTrailingSeparators(gameFolder);
    CFileBases::setGameFolder(gameFolder);
    CFileBases::setSaveFolder(gameFolder);

    // The main archive.
    std::string mainArchive =
        chosenArchive.empty() ? chooseMainArchive(modulePath, gameFolder) : chosenArchive;
    CPackFile::setMainArchivePath(mainArchive);
    // A pack file of its own, rather than the executable that may carry one.
    const bool packFile = mainArchive != modulePath || !chosenArchive.empty();
    // No thread reads archives yet.
    const bool hasArchive = packFile || CPackFile().loadPack(mainArchive) != nullptr;

    // Settings: defaults, then "system.ini" from the game folder or the archives; they choose the encoding.
    loadSystemIni();

    // From here on paths are in the game's encoding.
    if (g_textEncoding != kEncodingUtf8) {
        std::string converted = archivePathInGameEncoding(mainArchive, gameFolder);
        if (converted != mainArchive) {
            // Archives loaded so far were named in UTF-8; under the new names they load again.
            mainArchive = converted;
            CPackFile::clearArchiveTable();
            CPackFile::setMainArchivePath(mainArchive);
        }
    }
    // A damaged pack ends the start-up with a report, as a missing boot script does: its entries would be
    // missing, or (scrambled with a key drawn from a damaged index) noise, and the game would run something
    // else or nothing at all. A pack whose index still reads but no longer matches its data is told by its
    // files, which are then noise: its own settings and boot script, or every one of a sample of an archive
    // file's pictures, sounds and scripts. Unless the pack is in the way of a loose game: a folder that
    // holds its boot script runs without the pack, with a warning.
    std::string damagedFile;
    std::string damage;
    if (CPackFile::findDamage(mainArchive, packFile, damagedFile, damage) ||
        CPackFile::findGarbledText({"system.ini", store.getString("ini.Boot")}, damagedFile, damage)) {
        const std::string report =
            "The pack archive " + encodingToUtf8(damagedFile, g_textEncoding) + " is damaged: " + damage;
        if (!chosenArchive.empty() || !hasLooseBootScript(store.getString("ini.Boot"))) {
            reportStartupError(platform.windows, report);
            return endEarly(1);
        }
        std::fprintf(stderr, "velmora: %s; the loose game in %s runs without it\n", report.c_str(),
                     gameFolder.c_str());
        mainArchive.clear();
        CPackFile::clearArchiveTable();
        CPackFile::setMainArchivePath(mainArchive);
        // The settings again, from the loose files only.
        loadSystemIni();
    }

    // One instance at a time, when the settings name a lock.
    std::string lockName = store.getString("ini.PreventMultipleProcess");
    if (!lockName.empty()) {
        EInstanceLock lock = platform.system.lockInstance(instanceLockName(lockName));
        if (lock == EInstanceLock::HeldElsewhere) {
            return endEarly(0);
        }
        if (lock == EInstanceLock::Unavailable) {
            std::fprintf(stderr,
                         "velmora: the single-instance lock cannot be made; the game runs unguarded\n");
        }
    }

    // The shell hands the arguments over in UTF-8; scripts read them in the game's encoding, as every other
    // text.
    std::map<std::string, std::string> gameArguments;
    for (const auto& [name, value] : arguments) {
        gameArguments[toGameEncoding(name)] = toGameEncoding(value);
    }
    store.setStringMap("ApplicationArguments", gameArguments);
    store.setString("ApplicationPath", toGameEncoding(modulePath));
    store.setString("GameDataPath", toGameEncoding(gameFolder));

    // Screen-saver mode: "s" runs the game, "p" (preview) ends at once, anything else shows the title.
    if (store.getBool("ini.ScreenSaver")) {
        bool preview = arguments.count("p") != 0 || arguments.count("P") != 0;
        bool runRequest = arguments.count("s") != 0 || arguments.count("S") != 0;
        if (preview || !runRequest) {
            if (!preview) {
                platform.windows.showMessageBox(
                    encodingToUtf8(store.getString("ini.ScreenSaverTitle"), g_textEncoding), "",
                    kMessageBoxPlain, nullptr);
            }
            return endEarly(0);
        }
    }

    // Save directory: the game folder, or the folder the settings name below the game folder or below a
    // special folder of the user. What it makes is taken back when the start fails.
    std::vector<fs::path> madeFolders;
    std::string savePath = store.getString("ini.SavePath");
    if (savePath.empty()) {
        store.setString("SaveDataPath", store.getString("GameDataPath"));
    } else {
        int csidl = store.getInt("ini.SavePathCSIDL");
        std::string baseUtf8 = csidl < 0 ? gameFolder : getSpecialFolderPath(csidl);
        if (baseUtf8.empty()) {
            // Without the folder the save directory would hang from the root of the file system.
            baseUtf8 = getSpecialFolderPath(kApplicationDataFolder);
            if (baseUtf8.empty()) {
                baseUtf8 = gameFolder;
            }
            std::fprintf(stderr, "velmora: special folder %d is unknown here; saves go to %s\n", csidl,
                         baseUtf8.c_str());
        }
        std::string savePathUtf8;
        if (!convertPathToUtf8(savePath, g_textEncoding, savePathUtf8)) {
            savePathUtf8 = encodingToUtf8(savePath, g_textEncoding);
        }
        std::string saveFolder = withoutTrailingSeparators(baseUtf8) + "/" + savePathUtf8;
        CFileBases::setSaveFolder(saveFolder);
        store.setString("SaveDataPath", toGameEncoding(withoutTrailingSeparators(baseUtf8)) + "/" + savePath);
        if (!store.getBool("ini.NoSave")) {
            std::string systemPath;
            if (toSystemPath(saveFolder, kEncodingUtf8, EFileBase::Game, systemPath)) {
                madeFolders = missingFolders(systemPath);
            }
            if (createDirectories(saveFolder, kEncodingUtf8)) {
                std::fprintf(stderr, "velmora: the save folder %s cannot be made\n", saveFolder.c_str());
            }
        }
    }

    // The main window, which runs the game until it is closed.
    if (platform.windows.initialize()) {
        reportStartupError(platform.windows, kWindowFailedText);
        removeMadeFolders(madeFolders);
        return endEarly(1);
    }
    int exitCode = 0;
    auto* mainWindow = new CMainWindow(platform.windows, platform.clock, platform.engineFactory);
    // The software renderer (asked for on the command line or in the settings) needs no GL context.
    mainWindow->setOpenGl(store.getStringMap("ApplicationArguments").count("fsr") == 0 &&
                          !store.getBool("ini.ForceSoftwareRender"));
    bool failed = mainWindow->create(kCentered, kCentered, store.getInt("ini.Width"), store.getInt("ini.Height"),
                                     nullptr, "Velmora", "", chooseWindowStyle(store), 1, nullptr);
    // Without an engine nothing else reads the boot script, so it is proved here.
    if (!failed && !platform.engineFactory) {
        CVelmoraPackFile boot;
        failed = boot.open(store.getString("ini.Boot").c_str());
    }
    if (failed && mainWindow->getHandle() == nullptr) {
        reportStartupError(platform.windows, kWindowFailedText);
        exitCode = 1;
    } else if (failed && mainWindow->isRefusedByTheDesktop()) {
        // The window has said why; the boot script was never tried, so the report would blame it wrongly.
        exitCode = 1;
    } else if (failed) {
        // The window exists: the engine could not boot. Its empty window would only stand behind the
        // report.
        mainWindow->getHandle()->hide();
        // The executable is the game's archive only when a pack is appended to it; a loose game has none, and
        // the report names none.
        const std::string reported = hasArchive ? mainArchive : std::string();
        std::string shown = reported.empty() || reported[0] == '/'
                                ? reported
                                : store.getString("GameDataPath") + "/" + reported;
        reportStartupError(platform.windows,
                           bootFailureReport(reported, shown, store) +
                               missingBootScriptNote(store.getString("ini.Boot"), gameFolder, hasArchive));
        exitCode = 1;
    } else {
        mainWindow->run();
        // The end's writes (the autosave, the global files, a save still on its way) are waited for here
        // and what failed is told, while the window can still show it.
        if (IWindowEngine* engine = mainWindow->getEngine(); engine != nullptr && engine->finishPlayerFiles()) {
            exitCode = kExitPlayerFilesNotWritten;
        }
    }

    // Shutdown: the window (and the engine inside it) first, then the process-wide tables.
    delete mainWindow;
    if (failed) {
        removeMadeFolders(madeFolders);
    }
    CDynamicVariables::destroyInstance();
    freePlugins();
    if (platform.clearEngineTables) {
        platform.clearEngineTables();
    }
    setSystemServices(nullptr);
    platform.windows.shutdown();
    return exitCode;
}

}  // namespace velmora
