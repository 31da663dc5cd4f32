#include "app/EntryPoint.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "app/CMainWindow.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CommandLine.h"
#include "foundation/SystemSettings.h"
#include "foundation/TextEncoding.h"
#include "platform/ISystemServices.h"
#include "platform/IWindowSystem.h"

namespace velmora {

namespace {

const char kStartupErrorCaption[] = "起動エラー";
const char kWindowFailedText[] =
    "ウィンドウの生成に失敗しました。\nデスクトップ解像度が低すぎることが原因の可能性があります。";

// Switches the engine itself reads. Others are kept for scripts, which can read every argument.
const std::set<std::string> kKnownSwitches = {"game", "packkey", "fsr", "s", "S", "p", "P"};

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void warnAboutArguments(int argc, const char* const* argv, const std::map<std::string, std::string>& arguments) {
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
        std::fprintf(stderr, "velmora: the switch \"%s\" is not one the engine uses; scripts can still read it\n",
                     name.c_str());
    }
}

bool readWholeFile(const std::string& path, std::string& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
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

}  // namespace

int runEntryPoint(int argc, const char* const* argv, SPlatformServices& platform) {
    // Command line, kept whole for scripts.
    std::map<std::string, std::string> arguments;
    std::string commandLine = joinCommandLine(argc, argv);
    parseCommandLine(commandLine.c_str(), arguments);
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    store.setStringMap("ApplicationArguments", arguments);
    warnAboutArguments(argc, argv, arguments);

    // Paths are worked out in UTF-8, whatever the game's character set.
    g_textEncoding = kEncodingUtf8;

    // The executable and the game folder: the executable's own folder unless -game names another one.
    // The process never changes its working directory; the folder is kept as an explicit base.
    std::string modulePath = platform.system.getModulePath();
    std::string gameFolder = folderOf(modulePath);
    auto game = arguments.find("game");
    int exitCode = 0;
    if (game != arguments.end()) {
        std::error_code error;
        if (game->second.empty()) {
            reportStartupError(platform.windows, "The switch -game needs the path of a game folder.");
            exitCode = 1;
        } else if (!std::filesystem::is_directory(game->second, error)) {
            reportStartupError(platform.windows, "The game folder does not exist: " + game->second);
            exitCode = 1;
        } else {
            gameFolder = game->second;
            while (gameFolder.size() > 1 && (gameFolder.back() == '/' || gameFolder.back() == '\\')) {
                gameFolder.pop_back();
            }
        }
    }
    if (exitCode != 0) {
        CDynamicVariables::destroyInstance();
        return exitCode;
    }

    // Settings: defaults first, then "system.ini".
    std::string iniText;
    std::string iniPath = gameFolder.empty() ? std::string("system.ini") : gameFolder + "/system.ini";
    bool haveIni = readWholeFile(iniPath, iniText);
    loadSystemIniText(haveIni ? iniText.c_str() : nullptr);

    store.setString("ApplicationPath", modulePath);
    store.setString("GameDataPath", gameFolder);

    // Screen-saver mode: "s" runs the game, "p" (preview) ends at once, anything else shows the title.
    if (store.getBool("ini.ScreenSaver")) {
        bool preview = arguments.count("p") != 0 || arguments.count("P") != 0;
        bool runRequest = arguments.count("s") != 0 || arguments.count("S") != 0;
        if (preview || !runRequest) {
            if (!preview) {
                platform.windows.showMessageBox(store.getString("ini.ScreenSaverTitle"), "", kMessageBoxPlain,
                                                nullptr);
            }
            CDynamicVariables::destroyInstance();
            return 0;
        }
    }

    // Save directory: the game folder unless the settings name a folder below it.
    std::string savePath = store.getString("ini.SavePath");
    store.setString("SaveDataPath", savePath.empty() ? gameFolder : gameFolder + "/" + savePath);

    // The main window, which runs the game until it is closed.
    if (platform.windows.initialize()) {
        reportStartupError(platform.windows, kWindowFailedText);
        CDynamicVariables::destroyInstance();
        return 1;
    }
    auto* mainWindow = new CMainWindow(platform.windows, platform.clock);
    bool failed = mainWindow->create(kCentered, kCentered, store.getInt("ini.Width"), store.getInt("ini.Height"),
                                     nullptr, "Velmora", "", chooseWindowStyle(store), 1, nullptr);
    if (!failed) {
        mainWindow->run();
    } else {
        reportStartupError(platform.windows, kWindowFailedText);
        exitCode = 1;
    }

    // Shutdown: the window (and the engine inside it) first, then the process-wide tables.
    delete mainWindow;
    CDynamicVariables::destroyInstance();
    platform.windows.shutdown();
    return exitCode;
}

}  // namespace velmora
