#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/CFps.h"
#include "app/IWindowEngine.h"
#include "foundation/FilePaths.h"
#include "foundation/ISerializable.h"
#include "foundation/TPoint.h"
#include "foundation/TRect.h"
#include "script/CReadMarks.h"
#include "script/CScriptBlock.h"
#include "script/CScriptFile.h"
#include "text/CFontProperty.h"
#include "text/CTextTweenInfo.h"

namespace velmora {

class CAudioMixer;
class CBackLog;
class CLinkableTextLayer;
class CDebugActorFactory;
class CDialog;
class CIme;
class CTextField;
class CGameWindow;
class IAudioDevice;
class IClock;
class IInputDevice;
class IIpcSystem;
class ISocketSystem;
class CLua;
class CProcessCommunication;
class CSaveData;
class CServerSocket;
class CSoundLoaders;
class CSoundManager;
class ISoundPlayerFactory;
class ISurface;
class IVideoLayer;
class CStage;
class CTweenQueue;
class CVelmoraHttp;
class CVelmoraInput;
class CVelmoraKeyConfig;
class CVelmoraLayer;
class CLayerSet;
class CVelmoraTouch;
class CVelmoraVariables;
class CSerializer;

// The engine object and script interpreter: one per process, made by the main window. It owns every engine
// service, holds the execution position, the call stack, the loaded scripts, labels, macros, read marks,
// play modes and event handlers, and maps each tag name to the member function that handles it.
class CVelmora : public IWindowEngine {
public:
    enum STATUS : int {
        Running = 0,
        ClickWait = 1,
        TransitionWait = 2,
        Stopped = 3,
        TimedWait = 4,
        HideMode = 5,
        BacklogMode = 6,
        VideoWait = 7,
        HttpWait = 8,
        DialogWait = 9,
        // A tag waits for the write of a player's file whose outcome the script reads next ("save").
        WriteWait = 10,
        // A tag waits for an exchange with a save server ("unison"), whose outcome the script reads next.
        ServerWait = 11,
        Dead = 14,
        Exit = 15,
    };

    // The execution position: a script file, the index of the next block, the pending wait and STATUS.
    class CCaret : public ISerializable {
    public:
        CCaret() = default;
        CCaret(std::string file, int index) : file(std::move(file)), index(index) {}

        // The state of CCaret(file, index), reusing what this caret holds.
        void reset(const std::string& newFile, int newIndex);

        // What a wait waits for besides its status: a time, the text, a sound effect or a movie.
        struct SWaitFor {
            uint32_t waitUntil = 0;
            bool waitTime = false;
            bool waitText = false;
            bool waitTextClear = false;
            bool waitSe = false;
            std::string waitSeChannel;
            int waitSeId = 0;
            bool waitVideo = false;
            std::string waitVideoLayer;

            bool hasWaitFlag() const { return waitTime || waitText || waitTextClear || waitSe || waitVideo; }
        };
        // The script's own block that began a wait: its script and index. Empty for a wait begun otherwise
        // (by Lua, an event's handler, a hook).
        struct STagPlace {
            std::string file;
            int index = 0;
        };
        // A wait that a later one interrupted, kept aside: it is in force again, with its own way back, token
        // and what it waits for, once every wait begun after it has ended.
        struct SHeldWait {
            int status = Running;
            int previousStatus = Running;
            uint32_t token = 0;
            SWaitFor waitFor;
            STagPlace askedAt;
        };

        // No side effects: previousStatus := status; status := s. A status entered again keeps its way back:
        // no status is its own.
        void setStatusDirect(int s) {
            if (status != s) {
                previousStatus = status;
            }
            status = s;
        }
        // The wait in force goes aside for one that interrupts it, which starts waiting for nothing yet.
        void holdWait();
        // The newest wait kept aside is in force again (there must be one).
        void resumeHeldWait();
        // A wait kept aside has ended: the wait begun after it takes over its way back.
        void dropHeldWait(size_t index);
        // Whether a wait of this status is kept aside.
        bool holds(int s) const;
        // Ends the wait of this token in a caret that is not in force (a caller's, on the call stack), as
        // restoreStatus would end it there. False when the caret has no wait of that token.
        bool endWaitAside(uint32_t token);
        // The wait the script rests in: the oldest one, which every later wait (a hook's, a mode, the
        // engine's own) interrupted. A save keeps it, whatever waits over it.
        SHeldWait restingWait() const;
        // The index a save records: the tag's own when the script rests in a wait on the outside that its
        // tag asked for (the caret still just past that tag), so that the loaded game asks again; else index.
        int savedIndex() const;

        void serialize(CSerializer& serializer) const override;
        void deserialize(CSerializer& serializer) override;
        // Reads past a saved caret, keeping none of its blocks.
        void readPast(CSerializer& serializer) override;
        // Reads a saved caret as readPast does, keeping its script and index. False when the record names no
        // script, which then stays as given.
        static bool readPlace(CSerializer& serializer, std::string& file, int& index);

        std::string file;
        int index = 0;
        // What the wait in force waits for; a wait kept aside keeps its own.
        SWaitFor waitFor;
        std::vector<CScriptBlock> pendingBlocks;
        CScriptBlock block;
        int status = Running;
        int previousStatus = Running;
        // Which wait the caret is in; a tween's finish releases only the wait it started.
        uint32_t waitToken = 0;
        // The script's own tag that began the wait in force, for a wait on the outside.
        STagPlace askedAt;
        // The waits the current one interrupted, the oldest first. Not saved: a loaded game waits for nothing
        // of the run that saved it.
        std::vector<SHeldWait> heldWaits;
        // More waits than one hook's tags start; past it a new wait takes the place of the one in force.
        static constexpr size_t kMaxHeldWaits = 256;
    };

    // Automode and backlog indicators of one message layer.
    class CIconInfo : public ISerializable {
    public:
        void serialize(CSerializer& serializer) const override;
        void deserialize(CSerializer& serializer) override;

        bool flag = false;
        std::string layer;
    };

    // Click-wait glyph settings of one message layer.
    class CGlyphInfo : public ISerializable {
    public:
        void serialize(CSerializer& serializer) const override;
        void deserialize(CSerializer& serializer) override;

        bool homing = false;
        bool hasLineGlyph = false;
        bool hasPageGlyph = false;
        std::string lineLayer;
        std::string pageLayer;
        TPoint<int> linePosition;
        TPoint<int> pagePosition;
    };

    using TagHandler = std::function<void(CScriptBlock& block, bool replaying)>;
    using TextTweenList = std::vector<CTextTweenInfo>;

    // Lua hook names, in the order the Lua bridge sets them.
    enum ELuaHandler { OnEnterFrame, OnClickWait, OnClickWaitOut, OnSave, OnLoad, OnInputEvent, OnDebugSkipOut };

    // Log levels.
    enum ELogLevel { LogError = 1, LogWarning = 2, LogTrace = 3 };

    // The input device, the clock and the sound output are the platform's; tests pass null ones. Without a
    // sound output the sounds play silently in step with the clock.
    CVelmora(CGameWindow* window, IInputDevice& inputDevice, IClock& clock,
             std::shared_ptr<IAudioDevice> audioDevice = nullptr);
    CVelmora(const CVelmora&) = delete;
    CVelmora& operator=(const CVelmora&) = delete;
    ~CVelmora() override;

    // ---- Boot and system values ----
    // True when the boot script cannot be loaded.
    bool boot(bool reset);
    void setSystemVariables();
    void applyVolumes();
    bool isSkipping() const override {
        return (skipAllowed && (commandSkip || controlSkip)) || debugSkipTarget != 0;
    }

    // ---- Loading, dispatch and logging ----
    // True on failure; on success fileName may have gained ".iet". A load that a request to end stopped
    // keeps nothing of the script and sets scriptLoadStopped. A restore pays for the scripts it loads out of
    // its budget; one that a saved position names (neededToGoOn) is loaded even past it, as the game can go
    // on nowhere else.
    bool loadScript(std::string& fileName, bool neededToGoOn = false);
    // The blocks of a script as loadScript would give them, for a check made before a load decides (the
    // places of a slot): its Lua sections do not run and it joins no cache, so that a load refused leaves the
    // game as it was. A file is parsed once however many spellings of its name ask. The next loadScript of
    // the file (by any of them) takes the parse and runs the Lua then; forgetScriptsAhead drops what no load
    // took. Null when the script is missing or its parse was stopped; fileName becomes the name the script is
    // loaded under.
    const CScriptFile* parseScriptAhead(std::string& fileName);
    void forgetScriptsAhead();
    // A request to end stopped a script's load since the script loop last looked: the block that asked for
    // it did not do its work.
    bool scriptLoadStopped = false;
    // A request to end stopped the block's own long step where it was (a picture's decode, a PNG's encode,
    // pixel work, a copy, a movie's opening): the step did not happen and was not recorded, and the caret
    // stays on its block so that a game continued from the orderly end's autosave makes it again.
    bool stepStopped = false;
    // After a long step: whether a request to end stopped it (which is no failure to log). Marks the step
    // stopped when it did.
    bool stopStepForEnd();
    // Runs a block made at run time ("tag", Lua, a restore, tests). Its names come from what a script or a
    // save chose, so a block with a name of the parser's own jumps is refused with a logged error.
    void executeTag(bool replaying, CScriptBlock block);
    // Logged for a block refused for such a name.
    static constexpr const char* kInternalName = "エンジン内部の名前はスクリプトから使えません。";
    // The deepest blocks may run inside one another: a tag that runs a tag ("tag", and Lua's "tag" from
    // "calllua", filters and hooks). Far beyond any real game; a level takes about 1.5 KiB of stack in the
    // sanitizer build (0.4 KiB in a release build), so the deepest chain leaves most of the main thread's
    // 8 MiB to the work of its last tag.
    static constexpr size_t kMaxTagDepth = 1000;
    // Logged (with kMaxTagDepth) when a block is refused for the depth.
    static constexpr const char* kTagTooDeep = "タグの入れ子が深すぎます（%zu 段まで）。";
    // The value of an expression in the variable store; a refusal for the store's limits (nesting, text
    // length) is logged with the block's position.
    std::string evaluate(const std::string& expression, const CScriptBlock* block);
    // Logged (with the limit) when an expression or a var function would build a text longer than the
    // store's limit.
    static constexpr const char* kTextTooLong = "テキストが長すぎます（%zu バイトまで）。";
    // Logged by the tags that name a layer that is not there, and by those given a "mode" they do not know.
    static constexpr const char* kLayerNotFound = "指定されたレイヤーが見つかりません。";
    static constexpr const char* kBadMode = "modeパラメータが不正です。";
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A block without a place in a script (built by "tag" or Lua) is logged at the place of the script's
    // block that runs it; an event's handler at the line that registered the event.
    void logBlock(int level, const CScriptBlock* block, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Logs at the block being run now, as logBlock does; like log when none runs.
    void logAtTag(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void writeLog(const std::string& line);
    // Logs at the block (with the frame when null) the limits that readers noted on this thread since the
    // last call; true when there were any.
    bool logLimitNotes(const CScriptBlock* block);
    // Logs at the block the limits met on this thread since the last call: those noted and surfaces refused
    // for their memory. True when there were any.
    bool logLimitsMet(const CScriptBlock& block);
    // Logs at the block why what it asked for did not come: the limits met on the way, else the message.
    void logFailure(const CScriptBlock& block, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The blanks a log line begins with: two per call, up to kMaxLogIndentDepth calls.
    std::string logIndent() const;
    std::string fromUtf8(const std::string& text) const;
    std::string toUtf8(const std::string& text) const;
    // Where log lines go besides the configured output; tests capture the log through it.
    void setLogSink(std::function<void(const std::string&)> sink) { logSink = std::move(sink); }

    // ---- Execution position, status, calls and events ----
    void setStatus(int s);
    // The wait in force has ended: the script goes back to the wait it interrupted, else to the status before
    // it (Running when that would be the status itself). Held events are delivered once the status is one
    // that takes them at once.
    void restoreStatus();
    // Every tag that starts a wait goes through here: nothing while Dead or at the Exit, and the way back is
    // not lost when the wait is entered again. Waits nest: one that begins while another is in force keeps
    // that one aside, to be in force again once the new one has ended. waitFor is what the new wait waits
    // for besides its status (the "wait" tag's time, text, sound or movie). askedBy: the tag of a wait on the
    // outside (a request, an exchange, a slot's write) whose outcome the script reads next; when it is the
    // script's own block, a save made during the wait keeps the script on it, so that the loaded game asks
    // again. Returns the wait's token (0 when nothing started).
    uint32_t beginWait(int s, const CCaret::SWaitFor* waitFor = nullptr,
                       const CScriptBlock* askedBy = nullptr);
    // Ends the wait the token names, in force or kept aside; a wait started later (or already over) is left
    // alone, so a finish callback releases only the wait that it started.
    void endWait(uint32_t token);
    // Ends the newest wait of the status, in force or kept aside: the engine's own waits (a save's write, an
    // exchange, a request), which end when their work does, whatever the script waits for meanwhile.
    void endWaitOf(int s);
    // Tags that read or replace a file of the save folder whose exchange with a save server has not ended
    // (load, the file tags) do their work once it has: the script's own tag runs again after the wait, one
    // run from elsewhere (Lua's "tag") at the frame's safe point after the exchange, the script waiting
    // meanwhile. False when the tag works now; true when it does not (it waits, or it is refused past
    // CSaveData::kMaxQueuedExchanges waiting tags).
    bool waitsForServerExchange(const CScriptBlock& block, std::initializer_list<std::string> files,
                                EFileBase base);
    // A tag that would wait past CSaveData::kMaxQueuedExchanges: logged, and told in "s.result".
    void refuseWaitingTag(const CScriptBlock& block);
    // True when the place is not there; why, when given, then names what was missing: kMissingFile for a
    // script that does not load, kPlaceNotFound for a label it does not have.
    bool jumpTo(const std::string& label, std::string file, const char** why = nullptr);
    // Whether the file (loaded now when it must be) has the label.
    bool hasLabel(std::string file, const std::string& label);
    // True (nothing pushed) when the call stack already holds kMaxCallDepth callers: that is logged. why as
    // for jumpTo.
    bool callScript(std::string file, const std::string& label, bool keepOnFail, const char** why = nullptr);
    // The deepest the calls may nest: far beyond any real game, and a bound on what a script that calls
    // itself without returning can take.
    static constexpr size_t kMaxCallDepth = 10000;
    // Logged (with kMaxCallDepth) when a call is refused for the depth.
    static constexpr const char* kCallTooDeep = "呼び出しの入れ子が深すぎます（%zu 段まで）。";
    // A jump, a call or an event whose script or label the game does not have.
    static constexpr const char* kPlaceNotFound = "指定された場所は見つかりません。";
    // An event, or the right-click script, whose script the game does not have; a file a tag reads.
    static constexpr const char* kMissingFile = "指定されたファイルが見つかりません。";
    // Log lines are indented two blanks per call up to this depth: a deep call stack cannot make every
    // line long.
    static constexpr size_t kMaxLogIndentDepth = 32;
    // The most macro files: every name that is neither tag nor macro yet looks through each of them, so a
    // list of thousands would cost every such block thousands of file look-ups. "macroadd" refuses one past
    // it, and a restore keeps a saved list's first ones.
    static constexpr size_t kMaxMacroFiles = 256;
    static constexpr const char* kTooManyMacroFiles = "マクロファイルが多すぎます（%zu 個まで）。";
    bool returnFromCall();
    bool dispatchEvent(const CScriptBlock& target);
    // An event that the end of an engine's wait brings (an HTTP request's): delivered at once when the status
    // takes events or is that very wait, else held until the script is back in a status that takes them.
    void deliverEvent(const CScriptBlock& target, int endingWait);
    void onLayerEvent(int type, bool penetration, CScriptBlock target);

    // ---- Frame update and window events ----
    void update(uint32_t now) override;
    bool onWindowButton(int button) override;
    void onWindowResized() override;
    void toggleFullscreen(bool checkVariable) override;
    // The main window's view of the engine.
    bool bootEngine() override { return boot(false); }
    void draw() override;
    bool isExiting() const override { return caret.status == Exit; }
    void onWindowDestroyed(bool fullscreen) override;
    bool finishPlayerFiles() override;
    void onPaint() override;
    void onMouseMoved() override { noteMouseMoved(); }
    bool usesSoftwareRenderer() const override;

    // ---- Replay histories ----
    // Records a layer tag for replay: merged into the newest entry of the same tag in its layer's history,
    // else appended (save/tags/SaveTags.cpp).
    void recordTag(const CScriptBlock& block);
    // True, told once until a tag adds again, when a tag that adds to the history of the layer its "id"
    // names would pass CSaveData::kMaxLayerHistory (never while replaying, which records nothing).
    bool refusesLayerHistory(const CScriptBlock& block, bool replaying);

    // ---- Play modes and the click-wait glyph ----
    void setAutoMode(bool on, bool force);
    void setSkipEnabled(bool allowed);
    void setCommandSkip(bool on, bool force);
    void setControlSkip(bool on, bool force);
    void setAvoid(bool on);
    void showClickWaitGlyph();
    void hideClickWaitGlyph();
    void reportUnshownGlyph(bool homing);
    void fadeOutLayer(const std::string& path);
    void fadeInLayer(const std::string& path);

    // ---- Tag handlers (by family) ----
    // Flow (script/tags/FlowTags.cpp).
    void tagGoto(CScriptBlock& block, bool replaying);
    void tagTag(CScriptBlock& block, bool replaying);
    void tagStop(CScriptBlock& block, bool replaying);
    void tagJump(CScriptBlock& block, bool replaying);
    void tagCall(CScriptBlock& block, bool replaying);
    void tagReturn(CScriptBlock& block, bool replaying);
    void tagExit(CScriptBlock& block, bool replaying);
    void tagCallnative(CScriptBlock& block, bool replaying);
    void tagDebug(CScriptBlock& block, bool replaying);
    void tagDebugprint(CScriptBlock& block, bool replaying);
    void tagDebugreload(CScriptBlock& block, bool replaying);
    void tagCaption(CScriptBlock& block, bool replaying);
    void tagOpenbrowser(CScriptBlock& block, bool replaying);
    void tagAccepted(CScriptBlock& block, bool replaying);
    // Variables (script/tags/VarTags.cpp; the engine queries in script/tags/VarQueryTags.cpp).
    void tagVar(CScriptBlock& block, bool replaying);
    // Conditions and loops (script/tags/ConditionTags.cpp).
    void tagIf(CScriptBlock& block, bool replaying);
    // Files and macros (script/tags/FileTags.cpp).
    void tagFile(CScriptBlock& block, bool replaying);
    void tagMacroadd(CScriptBlock& block, bool replaying);
    void tagMacrodel(CScriptBlock& block, bool replaying);
    // Input, mode and save settings (script/tags/ModeTags.cpp).
    void tagKeyconfig(CScriptBlock& block, bool replaying);
    void tagMouse(CScriptBlock& block, bool replaying);
    void tagRclick(CScriptBlock& block, bool replaying);
    void tagAvoid(CScriptBlock& block, bool replaying);
    void tagAutosave(CScriptBlock& block, bool replaying);
    void tagSave(CScriptBlock& block, bool replaying);
    void tagLoad(CScriptBlock& block, bool replaying);
    bool refusesSlotName(const CScriptBlock& block);
    void watchLoadedScene(const CScriptBlock& block, const std::string& file);
    // Warns, once the script that a load without a transition brought back first waits, when the loaded
    // scene is still hidden.
    void warnIfLoadedSceneHidden();
    void tagReset(CScriptBlock& block, bool replaying);
    void tagAutomode(CScriptBlock& block, bool replaying);
    void tagSkip(CScriptBlock& block, bool replaying);
    void tagAlreadyread(CScriptBlock& block, bool replaying);
    void tagHide(CScriptBlock& block, bool replaying);
    void tagExec(CScriptBlock& block, bool replaying);
    // Music (media/tags/SoundTags.cpp).
    void tagSplay(CScriptBlock& block, bool replaying);
    void tagSfadeout(CScriptBlock& block, bool replaying);
    void tagSxfade(CScriptBlock& block, bool replaying);
    void tagSfade(CScriptBlock& block, bool replaying);
    void tagSpan(CScriptBlock& block, bool replaying);
    // Sound effects and voices (media/tags/SoundTags.cpp).
    void tagSeplay(CScriptBlock& block, bool replaying);
    void tagSefadeout(CScriptBlock& block, bool replaying);
    void tagSefade(CScriptBlock& block, bool replaying);
    void tagSepan(CScriptBlock& block, bool replaying);
    void tagVoice(CScriptBlock& block, bool replaying);
    void tagVoiceEnd(CScriptBlock& block, bool replaying);
    // Movies (media/tags/VideoTags.cpp).
    void tagVideo(CScriptBlock& block, bool replaying);
    // Message text (text/tags/MessageTags.cpp).
    void tagClickWait(CScriptBlock& block, bool replaying);
    void tagWait(CScriptBlock& block, bool replaying);
    void tagPrint(CScriptBlock& block, bool replaying);
    void tagRt(CScriptBlock& block, bool replaying);
    void tagRp(CScriptBlock& block, bool replaying);
    void tagScein(CScriptBlock& block, bool replaying);
    void tagSceout(CScriptBlock& block, bool replaying);
    void tagChgmsg(CScriptBlock& block, bool replaying);
    void tagChgmsgEnd(CScriptBlock& block, bool replaying);
    void tagGlyph(CScriptBlock& block, bool replaying);
    // Text style and line-breaking rules (text/tags/TextStyleTags.cpp).
    void tagFontdefault(CScriptBlock& block, bool replaying);
    void tagFontinit(CScriptBlock& block, bool replaying);
    void tagFont(CScriptBlock& block, bool replaying);
    void tagFontEnd(CScriptBlock& block, bool replaying);
    void tagScetween(CScriptBlock& block, bool replaying);
    void tagProhibit(CScriptBlock& block, bool replaying);
    void tagIndent(CScriptBlock& block, bool replaying);
    void tagIndentmodify(CScriptBlock& block, bool replaying);
    void tagWordparts(CScriptBlock& block, bool replaying);
    void tagRuby(CScriptBlock& block, bool replaying);
    void tagRubyEnd(CScriptBlock& block, bool replaying);
    // Links (text/tags/LinkTags.cpp).
    void tagLink(CScriptBlock& block, bool replaying);
    void tagLinkEnd(CScriptBlock& block, bool replaying);
    void tagLinkreset(CScriptBlock& block, bool replaying);
    void tagLinkdisable(CScriptBlock& block, bool replaying);
    // The current message layer's text layer; null when there is none.
    CLinkableTextLayer* getTextLayer() const;
    // Appends the block to the current message layer's text history (not while replaying).
    void recordText(const CScriptBlock& block, bool replaying);
    // Registers a tag that records into the page's text history: once the current page holds
    // CSaveData::kMaxPageBlocks blocks, such a tag is refused until the next page, with one logged error.
    // A closing tag (undoing) still runs on a full page: it only takes back a style, link or ruby that an
    // earlier tag of the page opened, which would otherwise stay in force on the pages after it.
    void addPageTag(const std::string& name, void (CVelmora::*handler)(CScriptBlock&, bool),
                    bool undoing = false);
    // Whether the current page holds CSaveData::kMaxPageBlocks text tags.
    bool isPageFull() const;
    // Stacks the id of the layer that "chgmsg" leaves (see kMaxMessageLayerStack).
    void pushMessageLayer(const CScriptBlock& block);
    // The limits that tags meet, each told once: until boot those that a game may meet on its ordinary
    // way (the message layers, which stay until then, and the stacks that keep their newest entries), the
    // others until the limit lets a tag through again.
    enum class ELimit {
        MessageLayers,
        MessageLayerStack,
        FontStack,
        PageTags,
        LayerHistory,
        Tweens,
        TextTweens,
        Count
    };
    // Logs with the block's position that a tag met the limit (format takes its value), at the level given,
    // unless that was told already; limitPassed lets it be told again.
    void tellLimit(ELimit limit, const CScriptBlock& block, const char* format, size_t value,
                   int level = LogError);
    void limitPassed(ELimit limit) { limitsTold[static_cast<size_t>(limit)] = false; }
    // The backlog (text/tags/BacklogTags.cpp).
    void tagBacklog(CScriptBlock& block, bool replaying);
    void tagBackloglayer(CScriptBlock& block, bool replaying);
    void tagWritebacklog(CScriptBlock& block, bool replaying);
    // The current message layer's text when a view mode hides the window and when it shows it again: its
    // links off and on, its text going out and coming back with the scene tweens.
    void hideMessageText();
    void showMessageText();
    // Whether the links were on when hideMessageText turned them off.
    bool linksOnBeforeHiding = false;
    // Logs the faces that the current message layer could not open, each once.
    void reportFailedFaces(const CScriptBlock& block);
    // A ruby still open where its text must show ("@", "wait", "rt", "rp") is closed there and logged.
    void closeOpenRuby(const CScriptBlock& block, bool replaying);
    // Text that overflows the current message layer: the warning (which names a link the overflow cuts)
    // and, when the layer's style turns the page, the click wait, the page turn and then the blocks of the
    // rest, queued to run next (true when queued). A link open at the overflow begins again on the new page,
    // with the same target and style, so that the rest of its text stays the same link.
    bool overflowPage(const CScriptBlock& block, const char* text, std::vector<CScriptBlock> rest);
    // Starts the appear tweens of the characters printed since the last show (none while skipping).
    void showPendingText();
    // Lua (lua/tags/LuaTags.cpp).
    void tagCalllua(CScriptBlock& block, bool replaying);
    // The save server (save/tags/SaveTags.cpp).
    void tagUnison(CScriptBlock& block, bool replaying);
    // HTTP requests: "httpget" and "httppost" (net/tags/HttpTags.cpp).
    void tagHttpget(CScriptBlock& block, bool replaying);
    // Layers, their tweens and animations, flips, transitions and screenshots (graphics/tags/LayerTags.cpp,
    // TweenTags.cpp, TransitionTags.cpp).
    void tagLyc(CScriptBlock& block, bool replaying);
    void tagLydel(CScriptBlock& block, bool replaying);
    void tagLyrename(CScriptBlock& block, bool replaying);
    void tagLyprop(CScriptBlock& block, bool replaying);
    void tagLyshader(CScriptBlock& block, bool replaying);
    void tagLytween(CScriptBlock& block, bool replaying);
    void tagLytweendel(CScriptBlock& block, bool replaying);
    void tagTweenset(CScriptBlock& block, bool replaying);
    void tagTweensetEnd(CScriptBlock& block, bool replaying);
    void tagAnime(CScriptBlock& block, bool replaying);
    void tagFlip(CScriptBlock& block, bool replaying);
    void tagTrans(CScriptBlock& block, bool replaying);
    void tagTakess(CScriptBlock& block, bool replaying);
    void tagSavess(CScriptBlock& block, bool replaying);
    // Event registrations: every "seton…" and every "delon…" name (graphics/tags/EventTags.cpp); layer
    // events, drags, pixel edits and layer images (graphics/tags/LayerEditTags.cpp).
    void tagSetonclick(CScriptBlock& block, bool replaying);
    void tagDelonclick(CScriptBlock& block, bool replaying);
    void tagLyevent(CScriptBlock& block, bool replaying);
    void tagLydrag(CScriptBlock& block, bool replaying);
    void tagLyedit(CScriptBlock& block, bool replaying);
    void tagLysave(CScriptBlock& block, bool replaying);
    // The layer-event entry bound to an event's type, penetration and target.
    std::function<void()> makeLayerEventHandler(int type, bool penetration, const CScriptBlock& target);
    // The target a registration keeps: the block, placed in the script that made it, so that what its
    // event tells later names that line whatever script runs then. A replayed one keeps its block as saved.
    CScriptBlock eventTarget(const CScriptBlock& block, bool replaying) const;
    // Text input and the slider (graphics/tags/ControlTags.cpp).
    void tagDialog(CScriptBlock& block, bool replaying);
    void tagIme(CScriptBlock& block, bool replaying);
    void tagSlider(CScriptBlock& block, bool replaying);
    void tagUidel(CScriptBlock& block, bool replaying);
    void onDialogClosed(int result, const std::string& text);
    void onTextInput(const std::string& variable, const std::string& text);
    void onTextInputEnd();
    // Places the "ime" text field at its rectangle in the window as the view now maps it; true on failure.
    bool placeTextField(const std::string& text);
    // Closes the dialog, the text field and the IME without a word to the script (boot: they belong to
    // the game that opened them).
    void closeTextInput();

    // ---- Accessors used by the window, the services and tests ----
    STATUS getStatus() const { return static_cast<STATUS>(caret.status); }
    CCaret& getCaret() { return caret; }
    const std::vector<CCaret>& getCallStack() const { return callStack; }
    CVelmoraVariables& getVariables() { return *variables; }
    CVelmoraInput& getInput() { return *input; }
    CVelmoraTouch& getTouch() { return *touch; }
    CVelmoraKeyConfig& getKeyConfig() { return *keyConfig; }
    CStage& getStage() { return *stage; }
    CSaveData& getSaveData() { return *saveData; }
    CLua& getLua() { return *lua; }
    // The network and the named shared objects of the debug channel: the platform's, unless a test gives
    // its own before any request, server or channel starts.
    ISocketSystem& getSocketSystem() { return *socketSystem; }
    IIpcSystem& getIpcSystem() { return *ipcSystem; }
    void setNetworkServices(std::shared_ptr<ISocketSystem> sockets, std::shared_ptr<IIpcSystem> ipc);
    CSoundManager& getBgmManager() { return *bgmManager; }
    CSoundManager& getSeManager() { return *seManager; }
    CGameWindow* getWindow() const { return window; }
    int getDebugMode() const { return debugMode; }
    int getDebugLevel() const { return debugLevel; }
    const std::string& getMemoryLog() const { return memoryLog; }
    bool hasTag(const std::string& name) const { return tagTable.count(name) != 0; }
    size_t getTagCount() const { return tagTable.size(); }
    const CReadMarks& getReadMarks() const { return readMarks; }
    int getAutosaveMode() const { return autosaveMode; }
    uint32_t getFrameCount() const { return frameCount; }
    uint32_t getFrameTime() const { return frameTime; }
    // The frame has worked longer than kMaxFrameWorkMilliseconds since its update began: work that can go on
    // in the next frame (the script loop's blocks, a restore's steps) stops for this one.
    bool isFrameOverdue() const;
    uint32_t getCursorAutoHideDelay() const { return cursorAutoHideDelay; }
    bool isCursorHidden() const { return cursorHidden; }
    // The main window records mouse movement for the cursor auto-hide.
    void noteMouseMoved();

    // The debug-skip target (a block index of the current script); set by the Lua bridge.
    void setDebugSkipTarget(int index) { debugSkipTarget = index; }
    // The next random number of the tags, 0 to 65535.
    int nextRandom() { return randomDistribution(random); }
    // Lua hook names (set by the Lua bridge).
    std::string luaHandlers[7];

private:
    friend class CVelmoraTest;

    void registerTags();
    void registerFlowTags();
    void registerVarTags();
    void registerConditionTags();
    void registerFileTags();
    void registerModeTags();
    void registerMessageTags();
    void registerTextStyleTags();
    void registerLinkTags();
    void registerBacklogTags();
    void registerSoundTags();
    void registerVideoTags();
    void registerLuaTags();
    void registerSaveTags();
    void registerHttpTags();
    void registerLayerTags();
    void registerTweenTags();
    void registerTransitionTags();
    void registerEventTags();
    void registerLayerEditTags();
    // The engine's block of an event without parameters ("automodein", "dirchg", ...); null for others.
    CScriptBlock* engineEventBlock(std::string_view event);
    // The sound a finish registration names ("id": an effect channel, else the music); false for none.
    bool findEventSound(const CScriptBlock& block, CSoundManager*& manager, int& soundId);
    void registerControlTags();
    void addTag(const std::string& name, void (CVelmora::*handler)(CScriptBlock&, bool));

    // executeTag on a block the caller has already copied.
    void dispatchBlock(bool replaying, CScriptBlock& block);
    // Part of executeTag: "$" parameters become the values of their expressions.
    void evaluateParameters(CScriptBlock& block, std::string* trace);
    bool dispatchMacro(const CScriptBlock& block);
    // consumed is told now and then the point of data before which nothing is read again. True when a
    // request to end stopped it.
    bool loadCompiledScript(std::string_view data, CScriptFile& blocks, std::unordered_map<std::string, int>& labels,
                            const std::function<void(const char*)>& consumed);
    void vlog(int level, const CScriptBlock* block, const char* format, va_list args);
    void tellTouchInput();
    // ShowCursor until the cursor shows.
    void showCursorAgain();
    void callLuaHook(ELuaHandler which, const char* failureFormat);

    // Frame update pieces.
    void runScriptLoop(uint32_t now);
    enum class EStep { Repeat, EndFrame };
    EStep stepRunning(bool& ran);
    EStep stepWaiting(uint32_t now, bool& ran);
    bool handleWaitInput(bool& ran, EStep& step);
    bool isWaitOver(uint32_t now);
    // A click, timed or stopped wait is over: its side effects as the script runs again (the click-wait hook,
    // the wait flags cleared, the glyph hidden), then back to the wait it interrupted, if any.
    void endScriptWait();
    // Whether each of the engine's own waits is over. The save's write is waited for within the rest of its
    // tag's frame, when the loop looks (withinFrame); the HTTP request is polled on the way.
    bool isSaveWaitOver(bool withinFrame);
    bool isServerWaitOver();
    bool isHttpWaitOver();
    // The engine's waits kept aside under a later one end when their work does.
    void settleHeldWaits();
    void endDebugSkip();
    // Drops every cached script and loads the files of the call stack and the caret again.
    void debugReload(bool showDialog);
    void enterHideMode();
    void leaveHideMode();
    void enterBacklogMode();
    void leaveBacklogMode();
    // The hide and backlog views: the caret waits in the view's status (announced by its event) while the
    // view's layers are faded out, and leaving brings back the status and the layers.
    void enterView(STATUS view, const std::set<std::string>& hiddenLayers);
    void leaveView(const std::set<std::string>& hiddenLayers);
    bool isRoleDecided(int role) const;
    // The current message layer's text state; with no message layer there is no text to wait for.
    bool isTextAppearDone() const;
    bool isTextClearDone() const;
    void completeTextAppear();
    // Parts of "video": a movie in a layer of its own.
    void playLayerVideo(CScriptBlock& block, bool replaying);
    void hostLayerVideo(CScriptBlock& block, bool replaying, std::shared_ptr<ISurface> surface,
                        std::shared_ptr<IVideoLayer> movie);
    // Puts node at id in place of what stood there, whose histories go unless replaying. A node that the
    // tree refuses (too deep, or past the layers' limit) changes nothing: true.
    bool placeLayer(const std::string& id, std::shared_ptr<CVelmoraLayer> node, bool replaying);
    // True, with the reason logged at the tag, when a tag may not put a layer at path: the tree would grow
    // deeper than it may (with moving, the layer that moves there), or the path runs through a layer that
    // holds no children (a picture, an animation, a movie or a message layer).
    bool refusesLayerPath(const CScriptBlock& block, const std::string& path, const CLayerSet* moving = nullptr);
    // Tells at the tag that a picture a layer now shows is grey: such a file decodes to one 8-bit channel,
    // the coverage that masks and rules are made of, which a layer draws as translucent black on the GPU
    // renderer and not at all on the software one. Once per file, at the first tag that shows it.
    void tellGreyPicture(const CScriptBlock& block, const ISurface* surface, const std::string& file);

    CGameWindow* window;
    // Made first and destroyed last: the HTTP request, the debug server and the channel use them.
    std::shared_ptr<ISocketSystem> socketSystem;
    std::shared_ptr<IIpcSystem> ipcSystem;

public:
    // Services, in the order the constructor makes them.
    std::shared_ptr<CVelmoraInput> input;
    std::shared_ptr<CVelmoraTouch> touch;
    std::shared_ptr<CStage> stage;
    bool clickTakenThisFrame = false;
    bool rolloverTakenThisFrame = false;
    bool autoModeAllowed = false;
    bool autoMode = false;
    std::map<std::string, CIconInfo> automodeIcons;
    bool skipAllowed = true;
    bool commandSkip = false;
    bool controlSkip = false;
    bool avoiding = false;
    std::unordered_map<std::string, TagHandler> tagTable;
    // Handlers by the identity of a block's interned name, so that most blocks find theirs without hashing
    // the text.
    struct SHandlerSlot {
        const std::string* name = nullptr;
        TagHandler* handler = nullptr;
    };
    std::array<SHandlerSlot, 64> handlerSlots{};
    TagHandler* findHandler(const CName& name);
    std::shared_ptr<CVelmoraKeyConfig> keyConfig;
    TRect<int> textFieldRect;
    std::shared_ptr<CVelmoraVariables> variables;
    std::shared_ptr<CBackLog> backLog;
    std::shared_ptr<CSaveData> saveData;
    std::shared_ptr<CLua> lua;
    uint32_t frameCount = 0;
    uint32_t frameTime = 0;
    // The clock when the frame's update began.
    uint32_t frameWorkStart = 0;
    std::vector<std::function<void()>> deferredCalls;
    // ---- Loads and resets that Lua code asks for ----
    // True while Lua code runs where the engine may be rebuilt before the Lua call returns: a script block
    // or a queued block run by the script loop ("calllua" and what Lua issues from there), the
    // "onEnterFrame" hook and the deferred calls. Anywhere else (inside another tag's handler, a filter of
    // events or log lines, a restore) the load waits for the next safe point of the frame.
    bool restoreSafe = false;
    // Counts every boot, so that code that called out to Lua can tell that the engine was rebuilt meanwhile.
    uint32_t bootCount = 0;
    // Sets restoreSafe for its lifetime.
    class CRestoreScope {
    public:
        CRestoreScope(CVelmora& engine, bool safe) : engine(engine), saved(engine.restoreSafe) {
            engine.restoreSafe = safe;
        }
        ~CRestoreScope() { engine.restoreSafe = saved; }
        CRestoreScope(const CRestoreScope&) = delete;
        CRestoreScope& operator=(const CRestoreScope&) = delete;

    private:
        CVelmora& engine;
        bool saved;
    };
    // The generator of the tags' random numbers, seeded with the time in seconds.
    std::mt19937 random;
    int textEncoding;
    std::map<std::string, CScriptFile> scriptCache;
    // The file each cached script was read from (CFile::getIdentity) -> the name it is cached under: a script
    // named another way ("Big.iet", "./big.iet") takes the blocks already parsed.
    std::unordered_map<std::string, std::string> scriptIdentities;
    std::unordered_map<std::string, std::unordered_map<std::string, int>> labelTable;
    // A loaded script holds a full-window "video" tag: the movie decoder is loaded ahead of it.
    bool fullWindowMovieNamed = false;
    std::vector<std::string> macroFiles;
    CReadMarks readMarks;
    bool alreadyReadEnabled = true;
    bool lastBlockAlreadyRead = false;
    CCaret caret;
    std::vector<CCaret> callStack;
    std::deque<CScriptBlock> queuedEvents;
    bool rclickRequested = false;
    bool hideRequested = false;
    bool backlogRequested = false;
    bool rclickAllowed = false;
    std::string rclickFile = "rclick.iet";
    bool inRclick = false;
    int rclickDepth = 0;
    int autosaveMode = 0;
    std::string memoryLog;
    int debugSkipTarget = 0;
    int debugMode = 0;
    int debugLevel = 0;
    std::string dialogResultVariable;
    std::string dialogTextVariable;
    int dialogTextLimit = 0;
    bool stopAutoModeByClick = true;
    bool stopAutoModeByStop = true;
    std::vector<std::string> autoModeSyncChannels;
    bool skipUnread = false;
    std::string avoidFile;
    int avoidWindowButton = 0;
    std::string currentMessageLayer;
    // The ids "chgmsg" stacked for its "/chgmsg". A game that changes layers without ever coming back
    // stacks one id a change, so the stack keeps the newest kMaxMessageLayerStack: the oldest gives way,
    // and only a "/chgmsg" that many changes later finds its id gone.
    static constexpr size_t kMaxMessageLayerStack = 4096;
    // Logged (with kMaxMessageLayerStack) as a warning when the first id gives way, once until boot: such a
    // game is allowed, and nothing it shows is lost.
    static constexpr const char* kMessageLayerStackFull =
        "chgmsgタグの入れ子が深すぎます（%zu 段まで）。古いものから忘れます。";
    std::deque<std::string> messageLayerStack;
    CFontProperty defaultFont;
    // The default text style as every boot sets it.
    CFontProperty makeDefaultFont() const;
    // A message layer's font stack keeps its newest kMaxFontStack styles: "font" without "/font" pushes
    // one a tag, the whole stack is copied at every page and saved, and only a "/font" that many styles
    // later misses the one that gave way.
    static constexpr size_t kMaxFontStack = 1024;
    // Logged (with kMaxFontStack) as a warning when the first style gives way, once until boot.
    static constexpr const char* kFontStackFull =
        "fontタグの入れ子が深すぎます（%zu 段まで）。古いものから忘れます。";
    std::map<std::string, std::deque<CFontProperty>> fontStacks;
    TextTweenList instantTweens;
    std::map<std::string, TextTweenList> textAppearTweens;
    std::map<std::string, TextTweenList> textClearTweens;
    std::map<std::string, TextTweenList> sceneInTweens;
    std::map<std::string, TextTweenList> sceneOutTweens;
    // The "link" block each message layer began last (see overflowPage).
    std::map<std::string, CScriptBlock> linkBlocks;
    bool rubyOpen = false;
    std::string rubyText;
    std::string rubyBaseText;
    bool hideAllowed = false;
    std::set<std::string> hideLayers;
    std::string backlogLayer = "backlog";
    bool writeBacklog = true;
    bool backlogIncludeFont = true;
    bool backlogAllowed = false;
    std::set<std::string> backlogHideLayers;
    std::map<std::string, CIconInfo> backlogIcons;
    std::map<std::string, CGlyphInfo> glyphInfos;
    // Carries a homing glyph after the end of the current message layer's text.
    std::shared_ptr<CVelmoraLayer> glyphHolder;
    std::string shownGlyphLayer;
    // Glyph layers reported as impossible to show since the last "glyph" tag, so that a click wait does not
    // report them again.
    std::set<std::string> reportedGlyphLayers;
    // The grey pictures told of, by the identity of their file.
    std::set<std::string> toldGreyPictures;
    // A "load" without a transition, whose scene the next frame checks.
    std::optional<CScriptBlock> loadShowingNothing;
    // The save file whose write the script waits for in WriteWait, and the frame its tag ran in: that frame
    // waits for the write within the rest of its time, later ones only look.
    std::string waitWriteFile;
    uint32_t waitWriteFrame = 0;
    // A frame's time: what the tag's frame may spend waiting for that write. A test of the rule that must not
    // hang on the disk's speed under load gives it more.
    uint32_t frameMilliseconds = kFrameMilliseconds;
    // Tags from elsewhere than the script (Lua's "tag") that wait for an exchange with a save server to end
    // before they read or replace its file; they run at the frame's safe point once none is left.
    std::vector<CScriptBlock> blocksAfterExchange;
    // The script's block being run is to run again once the wait it began has ended.
    bool runBlockAgain = false;
    // The waits of the dialog and of the text input, which their own ends release.
    uint32_t dialogWaitToken = 0;
    uint32_t textInputWaitToken = 0;
    int transitionTweenId = 0;
    int screenDirection = 0;
    int previousScreenDirection = 0;
    uint32_t cursorAutoHideDelay = 0;
    uint32_t cursorAutoHideStart = 0;
    bool cursorHidden = false;
    std::map<int, CScriptBlock> pushHandlers;
    std::map<int, CScriptBlock> pushRepeatHandlers;
    CScriptBlock onAutomodeIn, onAutomodeOut, onCommandSkipIn, onCommandSkipOut, onControlSkipIn, onControlSkipOut,
        onHideIn, onHideOut, onBacklogIn, onBacklogOut;
    std::map<int, CScriptBlock> windowButtonHandlers;
    CScriptBlock windowButtonHandler;
    CScriptBlock onDirectionChange;
    // The sound output, the players made over it and the loaders, shared by both sound groups.
    std::shared_ptr<CAudioMixer> soundMixer;
    std::shared_ptr<CSoundLoaders> soundLoaders;
    std::shared_ptr<ISoundPlayerFactory> soundPlayerFactory;
    std::shared_ptr<CSoundManager> bgmManager;
    int bgmSoundId = 0;
    int bgmFadingSoundId = 0;
    std::shared_ptr<CSoundManager> seManager;
    std::map<std::string, int> seChannels;
    std::shared_ptr<CVelmoraHttp> http;
    std::shared_ptr<CDebugActorFactory> debugActorFactory;
    std::shared_ptr<CServerSocket> debugServer;
    int videoSkipMode = 0;
    std::shared_ptr<CProcessCommunication> debugChannel;
    // The "tweenset" being filled (null when none is open), the layer ids of its tweens, and the waits of
    // its "sync" tweens, armed when "/tweenset" starts the queue.
    std::shared_ptr<CTweenQueue> tweenSetQueue;
    std::set<std::string> tweenSetLayers;
    std::vector<std::shared_ptr<uint32_t>> tweenSetWaits;
    // The text dialog (made at its first use), the text field and the IME of "ime". Declared last: gone
    // before the stage.
    std::shared_ptr<CDialog> dialog;
    std::shared_ptr<CTextField> textField;
    std::shared_ptr<CIme> ime;

private:
    std::function<void(const std::string&)> logSink;
    // The block the script loop runs: copied into the same storage every time; and its index in
    // currentScript.
    CScriptBlock runningBlock;
    size_t runningIndex = 0;
    // The script of the caret's file, looked up once per file change rather than once per block. The
    // cache only grows, except when a debug reload empties it (which clears this too).
    const CScriptFile* currentScript = nullptr;
    std::string currentScriptFile;
    // The labels of the file the last jump went to (entries of labelTable stay where they are); the file is
    // in the script cache until a debug reload, which forgets this.
    const std::unordered_map<std::string, int>* lastLabels = nullptr;
    std::string lastLabelsFile;
    std::uniform_int_distribution<int> randomDistribution{0, 65535};
    uint32_t nextWaitToken = 1;
    // Blocks running inside one another now (see kMaxTagDepth).
    size_t tagDepth = 0;
    // The innermost block being run now, and the innermost of those with a place in a script.
    const CScriptBlock* innermostBlock = nullptr;
    const CScriptBlock* placedBlock = nullptr;
    // Whether each limit was told (see tellLimit).
    std::array<bool, static_cast<size_t>(ELimit::Count)> limitsTold{};
    // Blocks dispatched so far, those run inside others too: the frame's budget counts them all.
    size_t dispatchCount = 0;
    // The scripts being loaded now, the outermost first (a Lua section may load others): name and file.
    std::vector<std::pair<std::string, std::string>> loadingScripts;
    // A script parsed and not yet kept: its blocks and what its load tells or runs once it is kept.
    struct SParsedScript {
        std::string identity;
        CScriptFile blocks;
        std::unordered_map<std::string, int> labels;
        int otherEncoding = -1;
        std::vector<std::string> warnings;
    };
    enum class EParse { Failed, Known, Ahead, Parsed };
    // Known: the file is among the loaded scripts, under the name fileName now holds; Ahead: among the
    // scripts parsed ahead, under that name.
    EParse parseScript(std::string& fileName, bool neededToGoOn, SParsedScript& parsed);
    // Runs the Lua sections of a parsed script and keeps it among the loaded ones.
    void keepScript(const std::string& fileName, SParsedScript&& parsed);
    // Scripts parsed for a check (parseScriptAhead), by the name they would be loaded under, and that name
    // by their file's identity.
    std::map<std::string, SParsedScript> scriptsAhead;
    std::unordered_map<std::string, std::string> aheadIdentities;
};

}  // namespace velmora
