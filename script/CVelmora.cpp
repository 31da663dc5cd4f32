/*
 * Builds the engine object, resets it for each game, publishes the engine's own script variables,
 * applies volume settings and writes the saved records of two nested types. The constructor makes
 * the services in an order where each one finds what it needs already made: the input before touch
 * and key config, the stage before the glyph holder and the mixer before the sound players and
 * managers. boot then returns every per-game field to its default and loads the boot script named
 * by "ini.Boot". Only a first boot (reset false) loads the global and system save files and sets
 * the system variables. The destructor finishes pending writes and clears the script cache.
 */
#include "script/CVelmora.h"

#include <ctime>

#include "app/CGameWindow.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "app/CVelmoraTouch.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CSerializer.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tween/TweenRegistry.h"
#include "lua/CLua.h"
#include "foundation/CFileFactory.h"
#include "media/CAudioMixer.h"
#include "media/CSoundLoaders.h"
#include "media/CSoundManager.h"
#include "media/CSoundPlayer.h"
#include "media/CVorbis.h"
#include "media/CWave.h"
#include "media/video/CVideo.h"
#include "net/CDebugActor.h"
#include "net/CProcessCommunication.h"
#include "net/CServerSocket.h"
#include "net/CVelmoraHttp.h"
#include "platform/CPlatformFactory.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"

namespace velmora {

namespace {

// Shown to scripts as "s.copyright".
const char kCopyright[] =
    "Velmora engine.\n"
    "Uses SDL2 (zlib licence), zlib, libpng, the IJG JPEG library, libogg, libvorbis and libtheora (BSD-style "
    "licences), FreeType (FreeType licence), fontconfig, FFmpeg (LGPL), Lua 5.1 and LuaSocket (MIT licence).";

}  // namespace

CVelmora::CVelmora(CGameWindow* window, IInputDevice& inputDevice, IClock& clock,
                   std::shared_ptr<IAudioDevice> audioDevice)
    : window(window),
      socketSystem(CPlatformFactory::createSocketSystem()),
      ipcSystem(CPlatformFactory::createIpcSystem()) {
    // The id is 0 when there is no window or the window has no handle yet.
    uint32_t windowId = window != nullptr && window->getHandle() != nullptr ? window->getHandle()->getId() : 0;
    input = std::make_shared<CVelmoraInput>(inputDevice, windowId);
    touch = std::make_shared<CVelmoraTouch>(*window, *input, clock);
    stage = std::make_shared<CStage>(window);

    keyConfig = std::make_shared<CVelmoraKeyConfig>(*input);
    variables = std::make_shared<CVelmoraVariables>();
    backLog = std::make_shared<CBackLog>(this);
    saveData = std::make_shared<CSaveData>(this);
    lua = std::make_shared<CLua>(this);

    // The seed is in whole seconds, so two engines made in the same second draw the same numbers.
    random.seed(static_cast<uint32_t>(std::time(nullptr)));
    // The encoding reaches the variable store before any tag or variable is registered.
    textEncoding = g_textEncoding;
    variables->setEncoding(textEncoding);

    // This needs the stage's renderer and surface manager, so it comes after the stage.
    glyphHolder = std::make_shared<CVelmoraLayer>(stage->getRenderer(), stage->getSurfaceManager());
    http = std::make_shared<CVelmoraHttp>(this);

    // Fills tagTable; every later dispatch looks names up there.
    registerTags();

    variables->addQuoteChar('\'');

    soundLoaders = std::make_shared<CSoundLoaders>(std::make_shared<CVelmoraPackFileFactory>());
    // Without a sound output (tests) the mixer's work runs in the frame loop, in step with the clock.
    const auto mixerWorker = audioDevice ? CAudioMixer::EWorker::Thread : CAudioMixer::EWorker::Manual;
    soundMixer = std::make_shared<CAudioMixer>(std::move(audioDevice), clock, mixerWorker);
    // Both sound groups share this factory and the loaders below, so music and effects mix into
    // one output.
    soundPlayerFactory = std::make_shared<CSoundPlayerFactory>(soundMixer);
    // Movies play their sound through the same mixer, so they follow its worker and clock.
    stage->getVideo()->setAudioMixer(soundMixer);
    soundLoaders->addLoader(std::make_shared<CVorbisLoader>());
    soundLoaders->addLoader(std::make_shared<CWaveLoader>());
    bgmManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);
    seManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);
}

// The script cache goes after the writes finish.
CVelmora::~CVelmora() {
    // The global files a save asked for outside a frame, and every write still on its way: what fails is told
    // (an end through the main loop has done so already).
    saveData->finishWrites();
    // currentScript points into scriptCache, so it is cleared before the cache is.
    currentScript = nullptr;
    scriptCache.clear();
    scriptIdentities.clear();
    if (debugChannel) {
        static const char kExit[] = "EXIT";
        // sizeof includes the terminating NUL, so five bytes are sent.
        debugChannel->send(kExit, sizeof kExit);
    }
}

void CVelmora::setNetworkServices(std::shared_ptr<ISocketSystem> sockets, std::shared_ptr<IIpcSystem> ipc) {
    // Replaces both services; a request, server or channel that was already made keeps whatever it
    // captured.
    socketSystem = std::move(sockets);
    ipcSystem = std::move(ipc);
}

// With reset true, variables, the global and system saves and the system variables stay as they
// are; with false, the volume defaults are set and both save files are read. In both cases every
// play mode, handler, stack, font, tween and sound group starts afresh. The return value is true
// only when the boot script failed to load for a reason other than a request to end.
bool CVelmora::boot(bool reset) {
    // Lets code that called out to Lua notice that the engine was rebuilt while it ran.
    ++bootCount;
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    std::string bootFile = store.getString("ini.Boot");

    hideClickWaitGlyph();
    reportedGlyphLayers.clear();
    loadShowingNothing.reset();
    setAutoMode(false, false);
    touch->setLongPressEnabled(false);
    touch->setGesturesDisabled(false);
    autoModeAllowed = false;
    setSkipEnabled(true);
    skipUnread = false;
    closeTextInput();

    automodeIcons.clear();
    // A new key configuration drops the bindings the previous game made.
    keyConfig = std::make_shared<CVelmoraKeyConfig>(*input);
    deferredCalls.clear();
    // A request of the game before a load or a reset ends with that game: its answer and its event are not
    // the new one's.
    http->dropSocket();

    macroFiles = {"macro.iet"};
    alreadyReadEnabled = true;
    lastBlockAlreadyRead = false;

    // The caret restarts at block 0 of the boot script.
    caret = CCaret(bootFile, 0);
    callStack.clear();
    queuedEvents.clear();
    // A "tweenset" left open by the game before a load or reset must not collect the new game's tweens.
    tweenSetQueue.reset();
    tweenSetLayers.clear();
    tweenSetWaits.clear();

    rclickRequested = hideRequested = backlogRequested = rclickAllowed = false;
    rclickFile = "rclick.iet";
    inRclick = false;
    rclickDepth = 0;
    autosaveMode = 0;
    debugSkipTarget = 0;

    debugMode = store.getInt("ini.DebugMode");
    debugLevel = store.getInt("ini.DebugLevel");

    stopAutoModeByClick = stopAutoModeByStop = true;
    autoModeSyncChannels.clear();
    avoidFile.clear();
    avoidWindowButton = 0;
    currentMessageLayer.clear();
    messageLayerStack.clear();
    // Each limit may be told once again in the new game.
    limitsTold.fill(false);

    defaultFont = makeDefaultFont();
    fontStacks.clear();
    // The message stack ("") and the backlog stack each begin with the default style, so a "/font"
    // on an empty stack has a style to fall back on.
    fontStacks[""].push_back(defaultFont);
    fontStacks["backlog"].push_back(defaultFont);

    textAppearTweens.clear();
    textClearTweens.clear();
    sceneInTweens.clear();
    sceneOutTweens.clear();
    rubyOpen = false;
    linkBlocks.clear();
    rubyText.clear();
    rubyBaseText.clear();

    hideAllowed = false;
    hideLayers.clear();
    backlogLayer = "backlog";
    writeBacklog = backlogIncludeFont = true;
    backlogAllowed = false;
    backlogHideLayers.clear();
    backlogIcons.clear();
    glyphInfos.clear();

    // A transition still running ends at its final state.
    finishTween(transitionTweenId);
    // Zero marks that no transition runs.
    transitionTweenId = 0;

    cursorAutoHideDelay = cursorAutoHideStart = 0;
    // The cursor is shown before the flag is cleared, so the flag never says "shown" while the
    // cursor is still hidden.
    showCursorAgain();
    cursorHidden = false;

    pushHandlers.clear();
    pushRepeatHandlers.clear();
    for (CScriptBlock* block : {&onAutomodeIn, &onAutomodeOut, &onCommandSkipIn, &onCommandSkipOut, &onControlSkipIn,
                                &onControlSkipOut, &onHideIn, &onHideOut, &onBacklogIn, &onBacklogOut,
                                &onDirectionChange}) {
        *block = CScriptBlock();
    }

    bgmSoundId = bgmFadingSoundId = 0;
    seChannels.clear();
    // The old groups go first, so that their sounds end before the new ones can start.
    bgmManager.reset();
    seManager.reset();
    bgmManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);
    seManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);

    // Lua hooks registered by the previous game stop firing.
    for (std::string& name : luaHandlers) {
        name.clear();
    }

    stage->reset();
    currentMessageLayer.clear();

    // The volume defaults come before the two loads, and applyVolumes at the end uses whatever
    // values stand after them.
    if (!reset) {
        variables->setInt("s.bgmvol", 1000);
        variables->setInt("s.sevol", 1000);
        variables->setInt("s.videovol", 1000);
        variables->setInt("s.automodewait", 1000);
        saveData->load("saveg.dat", false, savefile::kGlobal);
        saveData->load("system.dat", false, savefile::kSystem);
        setSystemVariables();
    }
    // This runs on every boot because the sound managers were just replaced and start without the
    // game's volumes.
    applyVolumes();
    saveData->clearHistories();

    // A boot whose script a request to end stopped is no failure: the main loop takes the request, and the
    // game ends in order with its files written.
    scriptLoadStopped = false;
    // loadScript returns true on failure. A load stopped by a request to end also sets
    // scriptLoadStopped, so it is not reported as a failure.
    return loadScript(caret.file) && !scriptLoadStopped;
}

// The default face is held as Shift-JIS text. For a UTF-8 game it is converted, and the ruby face
// follows it.
CFontProperty CVelmora::makeDefaultFont() const {
    CFontProperty font;
    font.overflow = 0;
    if (textEncoding == kEncodingUtf8) {
        font.face = shiftJisToUtf8(font.face);
        font.rubyface = font.face;
    }
    return font;
}

void CVelmora::setSystemVariables() {
    variables->setInt("s.engineversion", 3257);
    // The build time stamp in the layout "Thu Apr 17 21:58:09 2025".
    static const std::string buildDate = [] {
        const std::string date = __DATE__;  // "Apr 17 2025"
        const std::string time = __TIME__;  // "21:58:09"
        std::tm fields{};
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int m = 0; m < 12; ++m) {
            if (date.compare(0, 3, kMonths[m]) == 0) {
                fields.tm_mon = m;
            }
        }
        fields.tm_mday = std::stoi(date.substr(4, 2));
        fields.tm_year = std::stoi(date.substr(7, 4)) - 1900;
        // At noon, an hour's shift by mktime for daylight saving cannot change the day.
        fields.tm_hour = 12;
        std::mktime(&fields);  // fills in the weekday
        static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        char text[64];
        // "% 7" keeps the weekday index inside kDays.
        std::snprintf(text, sizeof text, "%s %s %2d %s %s", kDays[fields.tm_wday % 7], kMonths[fields.tm_mon],
                      fields.tm_mday, time.c_str(), date.substr(7, 4).c_str());
        return std::string(text);
    }();
    variables->setString("s.builddate", buildDate);
    variables->setInt("s.minimumsupportversion", 1103);
    variables->setInt("s.savedataversion", 1003);

    CDynamicVariables& store = *CDynamicVariables::getInstance();
    variables->setString("s.datapath", store.getString("GameDataPath"));
    variables->setString("s.savepath", store.getString("SaveDataPath"));
    variables->setString("s.copyright", kCopyright);

    // A fresh boot shows no play mode as active.
    for (const char* name : {"s.status.automode", "s.status.commandskip", "s.status.controlskip",
                             "s.status.alreadyread", "s.status.avoid"}) {
        variables->setInt(name, 0);
    }
    variables->remove("s.lp64");
    int major = 0, minor = 0;
    getWindowsVersion(major, minor);
    // Published as "major.minor", for example 10 and 0 give "10.0".
    variables->setString("s.windowsversion", std::to_string(major) + "." + std::to_string(minor));
    variables->setInt("s.windowstouch", touch->isRegistered() ? 1 : 0);
    variables->setInt("s.status.windowbutton", 0);
    // These names are removed so that none of them stays defined from an earlier value.
    for (const char* name :
         {"s.windowsfeaturelevel", "s.llp64", "s.arm64ec", "s.iphonemodel", "s.iphoneversion", "s.iphonelanguage",
          "s.iphone64", "s.androidmodel", "s.androidversion", "s.versioncode", "s.versionname",
          "s.status.screendirection", "s.status.screendirectionprevious", "s.status.statusbar",
          "s.enterbuttonassign", "s.macosmodel", "s.macosversion"}) {
        variables->remove(name);
    }
    previousScreenDirection = screenDirection;
}

// Managers are only touched when their volume differs from the variable. This pass also prunes
// seChannels.
void CVelmora::applyVolumes() {
    int bgm = variables->getInt("s.bgmvol");
    int se = variables->getInt("s.sevol");
    if (bgmManager->getVolume() != bgm) {
        bgmManager->setVolume(bgm);
    }
    if (seManager->getVolume() != se) {
        seManager->setVolume(se);
    }
    for (auto it = seChannels.begin(); it != seChannels.end();) {
        int id = it->second;
        // A channel whose sound is gone or stopped leaves the map, so the map keeps only live
        // channels.
        if (!seManager->hasSound(id) || seManager->getState(id) == ESoundPlayerState::Stopped) {
            it = seChannels.erase(it);
            continue;
        }
        // The gain of channel "voice" is read from "s.segain.voice". A channel without such a
        // variable keeps its gain.
        if (CVariant* gain = variables->find("s.segain." + it->first)) {
            int g = gain->getInt();
            if (seManager->getGainSlot(id, ESoundGainSlot::Channel) != g) {
                seManager->setGain(id, ESoundGainSlot::Channel, g, 0);
            }
        }
        ++it;
    }
}

// Only runs while auto-hide is on (delay non-zero), the cursor is not hidden and there is a
// window.
void CVelmora::noteMouseMoved() {
    if (cursorAutoHideDelay == 0 || cursorHidden || window == nullptr) {
        return;
    }
    // A start of 0 means no countdown is running, so the cursor is shown again before one starts.
    if (cursorAutoHideStart == 0) {
        showCursorAgain();
    }
    // A frame time of 0 becomes 1, so a running countdown never reads as "not started".
    cursorAutoHideStart = frameTime == 0 ? 1 : frameTime;
}

// ---- Saved records of the nested types ----

void CVelmora::CIconInfo::serialize(CSerializer& s) const {
    // The numbers tag the fields in the record, so deserialize must read each field under the same
    // number.
    s.writeByte(flag, 1);
    s.writeString(layer, 2);
}

void CVelmora::CIconInfo::deserialize(CSerializer& s) {
    s.readByte(flag, 1);
    s.readString(layer, 2);
}

// Numbers 1 to 9 tag the fields, and deserialize below reads them under the same numbers.
void CVelmora::CGlyphInfo::serialize(CSerializer& s) const {
    s.writeByte(homing, 1);
    s.writeByte(hasLineGlyph, 2);
    s.writeByte(hasPageGlyph, 3);
    s.writeString(lineLayer, 4);
    s.writeString(pageLayer, 5);
    s.writeInt32(linePosition.x, 6);
    s.writeInt32(linePosition.y, 7);
    s.writeInt32(pagePosition.x, 8);
    s.writeInt32(pagePosition.y, 9);
}

void CVelmora::CGlyphInfo::deserialize(CSerializer& s) {
    s.readByte(homing, 1);
    s.readByte(hasLineGlyph, 2);
    s.readByte(hasPageGlyph, 3);
    s.readString(lineLayer, 4);
    s.readString(pageLayer, 5);
    s.readInt32(linePosition.x, 6);
    s.readInt32(linePosition.y, 7);
    s.readInt32(pagePosition.x, 8);
    s.readInt32(pagePosition.y, 9);
}

}  // namespace velmora
