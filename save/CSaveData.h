#pragma once

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/CRestoreBudget.h"
#include "foundation/FilePaths.h"
#include "foundation/ISerializerExtension.h"
#include "foundation/LocalText.h"
#include "save/SaveContainer.h"
#include "script/CReadMarks.h"
#include "script/CScriptBlock.h"
#include "script/CScriptFile.h"
#include "script/CVelmoraVariables.h"
#include "text/CFontProperty.h"

namespace velmora {

class CGlobalFileWriter;
class CSaveWriter;
class CSerializer;
struct SSaveServerOutcome;
struct SSlotPlace;
enum class ELinkReplaced;
class CVelmora;

// The gate every script and file name a save carries passes: a relative path without "..", inside the game
// (CSaveDataTrust.cpp).
bool isSafeScriptName(const std::string& name, int encoding);

// The save manager: writes and reads the slot files ("autosave.dat" and any name the "save" tag gives),
// "saveg.dat" (read marks and "g." variables) and "system.dat" ("s." variables) in the "BOW" container,
// restores a slot by replaying the tags that built its scene, and keeps the replay histories that tag
// handlers fill. Every file is written beside the old one and renamed over it, so a failed write leaves
// the old file as it was; the writing itself happens on the save writer's thread. The global and system
// files are written at most once a frame, when it ends, however many saves of the frame ask for them; a
// frame that runs long hands them over after kGlobalFilesLatency all the same.
//
// A save file is outside input: it can name only the tags that record themselves for replay, its event
// targets and handler blocks must be ones the game itself made, and its Lua hooks functions of the game's
// own Lua; everything else it holds is dropped with a logged message before anything of it runs.
class CSaveData {
public:
    // The serializer extension that writes and reads text tween records.
    class CTweenInfoSerializer : public ISerializerExtension {
    public:
        bool saveValue(CSerializer& serializer, const std::any& value) override;
        bool loadValue(CSerializer& serializer, const std::any& value) override;
    };

    // The most entries the lists of one slot record keep in all: script blocks and each of their
    // parameters, text styles, tween records, the texts of string lists, keys and call frames. A game's
    // save holds some thousands. A slot past the limit is not written (the writer counts as the reader does,
    // CSerializer::getEntriesWritten), and a load of one (an older engine's) is refused whole before the game
    // changes; a read of a record past it that is not refused reads the rest past, its names never interned,
    // with one logged line. The record itself, its variables and its texts (names, values, parameters, the
    // backlog's pages) are paid for out of the restore's budget (CRestoreBudget), so that whatever state a
    // game builds within it comes back whole.
    static constexpr size_t kMaxSlotEntries = size_t{1} << 20;
    static constexpr const char* kTooManySlotEntries = "セーブデータの項目が多すぎます（%zu 個まで）。";
    static constexpr const char* kSlotEntriesRefused = "項目が %zu 個を超えています";
    // Why a save of a slot is refused, for the bound it passed: its record is larger than a save file holds,
    // or a load would spend more than the restore's memory on it (the limits in MiB).
    static constexpr const char* kSlotTooLarge = "セーブデータが大きすぎます（%zu MiB まで）";
    static constexpr const char* kSlotMemoryRefused = "復元に使えるメモリーを超えています（%zu MiB まで）";
    // The most "lytween" records a layer's history keeps from a slot: each starts a tween again, and an
    // endless one is recorded each time it runs. The first ones stay; the rest are dropped as they are read.
    static constexpr size_t kMaxRestoredLayerTweens = 256;
    static constexpr const char* kTooManyLayerTweens = "レイヤーのトゥイーンが多すぎます（%zu 個まで）。";

    // The longest time, in milliseconds, that the global and system files a save asked for wait for the
    // frame's end: a frame that runs longer hands them to the writer at its next script block or save.
    static constexpr uint32_t kGlobalFilesLatency = 250;

    // Read marks of a global file: an index beyond kMaxMarkIndex is no block of any real script. A file
    // brings the marks of at most kMaxMarkFiles scripts, all of them together at most kMaxMarkBits marks'
    // worth of bits (a bit per block up to each script's highest mark, as they are kept) and kMaxMarks marks,
    // so a damaged or made-up file cannot make the engine allocate for scripts and indexes that no game has;
    // a script past them is left out alone. The scripts of a long game hold a few hundred thousand blocks.
    // Scripts and bits are the most any build of the engine kept; the marks, the most every build since the
    // bits first fell (to 4,194,304) could hold: each mark is four bytes of the file, compressed and written
    // at every save, and a file of many more would not be written back within the orderly end. The engine
    // writes the marks within the same bounds (and the size of a save file), the scripts the game read in
    // since it started first.
    static constexpr int32_t kMaxMarkIndex = CReadMarks::kMaxIndex;
    static constexpr size_t kMaxMarkFiles = 65536;
    static constexpr int64_t kMaxMarkBits = int64_t{1} << 26;
    static constexpr int64_t kMaxMarks = int64_t{1} << 22;

    explicit CSaveData(CVelmora* engine);
    virtual ~CSaveData();

    CSaveData(const CSaveData&) = delete;
    CSaveData& operator=(const CSaveData&) = delete;

    // A slot file when fileName is not empty (with the backlog when full), then the global and system files
    // when forced or a "g." variable changed; those two go to the writer at the next commitGlobals.
    void save(bool full, bool forceGlobals, const std::string& fileName);
    // Hands the global and system files that saves asked for since the last call to the save writer, as
    // they are now: the end of every frame, a flush and the engine's end call it.
    void commitGlobals();
    // Hands them over before the frame ends once they have waited kGlobalFilesLatency: the script loop
    // calls it before every block.
    void commitGlobalsWhenLate() {
        if (globalsRequested) {
            commitIfLate();
        }
    }
    const CGlobalFileWriter& getGlobalFiles() const { return *globalFiles; }
    // True when the file cannot be read or is not a valid save of the kind (a slot, "saveg.dat" or
    // "system.dat"; 0 takes any); the engine is then as it was. A file that is there but refused is reported
    // with the reason in one logged error.
    bool load(const std::string& fileName, bool saveGlobalsFirst, char kind = 0);
    // The part of load after the file is read: the bytes of a save file named fileName.
    bool loadBytes(const uint8_t* data, size_t size, const std::string& fileName);
    // Finishes the payload and hands it to the save writer, which compresses it into the container and
    // writes it as fileName of the save folder in the order of the saves; the hint grows to cover the
    // payload. True, logged with the bound it passed, when the payload could not be finished, is larger than
    // a save file holds or is a slot no load would take whole (whyNoLoadTakes); the old file then stays. A write that fails later leaves the old file and is reported at the next
    // frame, save, load or flushWrites.
    bool writeFile(CSerializer& payload, char kind, uint32_t& capacityHint, const std::string& fileName);
    // Why no load would take the slot record just written into record (its bytes finished, bytes of them),
    // as a load tells it, in the game's encoding: a place whose script name a load takes for none of the
    // game's, more entries than a load keeps, or more than a restore's memory. Empty when a load takes it
    // whole. Every writer of a slot record asks before it hands the record out.
    std::string whyNoLoadTakes(const CSerializer& record, size_t bytes);
    // Why a load would refuse a position of the running game, as it tells it: the name of its script is none
    // a load takes (absolute, or climbing out with ".."). Empty when it takes them all (CSaveDataPlaces.cpp).
    std::string whyPlacesUnloadable() const;
    // Waits until every save so far (the global files asked for included) is on the disk, and reports the
    // writes that failed.
    void flushWrites();
    // Tests only: the writer, which a test holds busy to see who waits for it.
    CSaveWriter& getWriter() { return *writer; }
    // Tells the writes of the player's files that ended since the last call and failed (CSaveDataWrites.cpp):
    // in the log, in "s.result" as "unison" tells its own, and to the player even with the log off, on
    // standard error and in a message box where one can be shown. A file is told once until it is written
    // again; the global files that failed are asked for again at the next save that may write them.
    void reportFailedWrites();

    // Whether a slot saved under the name would be written over "saveg.dat" or "system.dat" (the same file
    // however the name spells it, in any case of its letters, as the writer finds it).
    bool namesGlobalFile(const std::string& fileName) const;
    // Why the "save" tag refuses such a name (the name).
    static constexpr const char* kSlotOverGlobalFile = "saveg.dat と system.dat にはスロットを保存できません file:%s";

    // The caption of the message box that tells the player of files that could not be written, and the
    // message of one such file (its name, and why when the system said).
    static constexpr const char* kWriteFailedCaption = "セーブエラー";
    static constexpr const char* kWriteFailed = "セーブデータを書き込めませんでした file:%s";
    static constexpr const char* kWriteFailedWhy = "セーブデータを書き込めませんでした file:%s（%s）";
    // A save file of the save folder that was a symbolic link to no save file of its kind (nothing, a
    // folder, a device or FIFO, another file): the save replaced the link and left what it led to alone. The
    // file's name and what the link led to.
    static constexpr const char* kLinkReplaced =
        "リンク先には書き込まず、リンクを置き換えて保存しました file:%s（%s）";
    // The game ends from here on (the "exit" tag, the end of its script, the window destroyed): the files it
    // cannot write are told again, however often they were told before, and make finishWrites true.
    void beginEnd();
    // The end's last step: waits for every write, tells those that failed; true when the end could not write
    // some of the player's files.
    bool finishWrites();
    // For a script that reads the outcome of a write, and waits for it frame by frame: the write of fileName
    // (a file of the save folder) goes ahead of other files' (hurryWrite), and isWriteDone tells without
    // blocking whether it has ended, telling its outcome (and any other that came) once it has.
    void hurryWrite(const std::string& fileName);
    bool isWriteDone(const std::string& fileName) { return waitForWrite(fileName, 0); }
    // The same, waiting at most milliseconds for the write to end: never for another program, as a slot's
    // write takes no lock that another copy of the game may hold.
    bool waitForWrite(const std::string& fileName, uint32_t milliseconds);
    // Whether every write handed to the writer so far has ended, without waiting (a script's upload may send
    // any file), telling the outcomes once they have.
    bool areWritesDone();

    // The slot record: the engine's whole restorable state.
    void writeSlotRecord(CSerializer& serializer, bool full);
    // Resets the engine and rebuilds the saved game from a slot record, read once. True, with why (in the
    // game's encoding) and the engine as it was, when the game cannot go on from a place the record holds or
    // the record holds more entries than a load keeps.
    bool readSlotRecord(CSerializer& serializer, std::string* whyRefused = nullptr);
    // A slot is this game's before it is the player's: each place it records names a script of this game,
    // loaded here when it must be, with an index inside it (its end included: a click wait on the last block
    // rests there); a call of a handler alone, at the start of no script, has a caller. True, with why, when
    // one does not (CSaveDataPlaces.cpp). A script whose load a request to end stopped counts as there. A
    // name no save carries now (absolute, or climbing with "..") is taken when it leads to a file of the
    // game: the place then names that file as the game reaches it from its folder.
    bool refusesPlaces(std::vector<SSlotPlace>& places, std::string& why);
    // Whether a load would refuse the slot record (the game changes nothing): true, with why, as the load
    // tells it. The check of a copy from a save server, read by the load's own reader.
    bool refusesRecord(CSerializer& record, std::string& why) {
        return readRecordFields(record, nullptr, why);
    }
    // A save server's copy of a slot that no load takes (this game cannot go on from it, it holds more
    // entries than a load keeps) does not replace the player's file: the download goes, and the error says
    // why.
    void refuseUnplaceableCopy(SSaveServerOutcome& outcome);

    // The payloads of "saveg.dat" and "system.dat". A reader keeps what lies within the bounds of the read
    // marks and of the variables and logs once, naming fileName, when the file brings more.
    void writeGlobalRecord(CSerializer& serializer);
    void readGlobalRecord(CSerializer& serializer, const std::string& fileName);
    void writeSystemRecord(CSerializer& serializer);
    void readSystemRecord(CSerializer& serializer, const std::string& fileName);

    // Every boot empties the replay histories (and a game booted anew has no unplaced positions).
    void clearHistories();
    // Records a block in the layer history of its "id": merged into the newest entry of the same tag whose
    // values of every match key equal the block's, else appended when appendIfNew.
    void recordTag(const CScriptBlock& block, const std::set<std::string>& matchKeys, bool appendIfNew);
    void recordTag(const CScriptBlock& block) { recordTag(block, {}, true); }
    // An animation frame ("anime" with mode "add" or "end") replaces the layer's frame at its time, and so
    // its record replaces the one of that time: the record of the frame at block's time, or null.
    CScriptBlock* findFrameRecord(const CScriptBlock& block);
    void recordFrame(const CScriptBlock& block);
    // Removes the newest entry of the tag in id's history whose values include every pair of params; with
    // all, every such entry.
    void forgetTag(const std::string& id, const std::string& tagName,
                   const std::map<std::string, std::string>& params, bool all);

    // Keeps one save file of the save folder in step with its copy on a save server, the whole exchange at
    // once on the calling thread after the saves so far are written; error is empty on success. One clock
    // runs over the whole exchange (the information, then the download or upload): once nothing of it has
    // moved for CSilenceClock's bound it ends with "サーバから応答がありませんでした", once it moves below its floor
    // with "サーバとの通信が遅すぎるため…"; a transfer that moves faster runs to its end, bounded by the size of a
    // save file and by the game's end. The server's copy replaces the local file only when it is a save of
    // the file's kind that a load reads, and a local file larger than a save file is not sent.
    void syncWithServer(std::string& error, const std::string& file, const std::string& server,
                        const std::string& appname, const std::string& id, const std::string& pass);
    // The same exchange for "unison" (the tag's parameters), which waits as a script does: it begins once
    // the saves of the file so far are written, and runs on a thread of its own while the frames go on.
    // One asked for while another runs (a Lua call that syncs several files) waits its turn, and the same
    // one asked for again while it waits is not queued twice. True, doing nothing, when
    // kMaxQueuedExchanges wait already.
    bool startServerExchange(const CScriptBlock& tag);
    // The most exchanges that wait for their turn: far beyond a game's slots, and a bound on what a script
    // that syncs in a loop can queue. Logged (with the limit) and stored in "s.result" for one refused.
    static constexpr size_t kMaxQueuedExchanges = 256;
    static constexpr const char* kTooManyExchanges = "サーバとの同期の順番待ちが多すぎます（%zu 件まで）。";
    // The frame's look at them: true once no exchange runs or waits (none ran, or the last has just ended:
    // the error of each is logged at its tag and stored in "s.result" as it ends, and success leaves that as
    // it was). The server's copy replaces the local file here, where no save can come in between, unless
    // the game saved that file since the tag (Lua's "tag" can while the script waits): the newer save then
    // stays, and the error says so. With toScript false the errors are logged only.
    bool pollServerExchange(bool toScript = true);
    bool isServerExchangeRunning() const { return serverSync != nullptr; }
    // Whether an exchange that runs or waits keeps the file (of the base's folder) in step, so that what reads
    // or replaces it waits for its outcome.
    bool isServerExchangePending(const std::string& fileName, EFileBase base) const;
    // The game ends: a running exchange stops where it is, leaving the local file as it was, and tells so
    // ("終了が求められたため、サーバとの通信を中断しました"), as does each one waiting for its turn; one that
    // has ended is finished as the frame would. With toScript false all this is logged only, "s.result"
    // staying as the script left it: the game continued from the end's autosave exchanges again, and reads
    // that outcome.
    void stopServerExchange(bool toScript = true);

    // ---- What a restored slot may bring back (CSaveDataTrust.cpp) ----
    // A block that carries an event target: a "handler", or a "file" or "label" on an event registration
    // tag ("seton...", "lyevent", "lytween", "link").
    static bool carriesEventTarget(const CScriptBlock& block);
    // The game's own targets: every one in a script the engine loads, and every one the running game
    // executes outside a replay ("$" already evaluated). A block holding a "$" value is never trusted. file:
    // the script the blocks stand in, which a registration without one keeps as its own.
    void trustScriptBlocks(const CScriptFile& blocks, const std::string& file);
    void trustRunBlock(const CScriptBlock& block, const std::string& file);
    // The one check that every event target and handler block a slot restores passes, wherever the restore
    // keeps it: true when it may stay; false after its drop was logged, and the caller then drops it. A
    // block with a "handler" must equal (tag and every parameter) a trusted block, or be the handler block
    // an event with a trusted target queues; one without only moves the script and may name no script
    // outside the game.
    bool admitEventBlock(const CScriptBlock& block);

    // Tests: other limits in place of the restore budget's (CRestoreBudget), kMaxSlotEntries and the
    // payload of a save file (savefile::kMaxPayloadBytes).
    void setEditPixelLimit(int64_t pixels) { editPixelLimit = pixels; }
    void setRestoreByteLimit(int64_t bytes) { restoreByteLimit = bytes; }
    void setEntryLimit(size_t entries) { entryLimit = entries; }
    void setPayloadLimit(size_t bytes) { payloadLimit = bytes; }

    // ---- Replay histories: tag handlers edit them directly ----
    // Per message layer, the text tags of its current page.
    std::map<std::string, std::vector<CScriptBlock>> textHistory;
    // The most text tags one page records (and so the most a load replays for it): a page of text has tens
    // to a few hundred, and each of the backlog's pages keeps a copy. Past it only closing tags that take
    // back what the page opened are recorded, as many as its font stack, one link and one ruby hold.
    static constexpr size_t kMaxPageBlocks = 4096;
    // Logged (with kMaxPageBlocks) when a text tag is refused for a full page.
    static constexpr const char* kPageFull =
        "ページのタグが多すぎます（%zu 個まで）。次のページまで無視します。";
    // Per message layer, its font stack when the page started.
    std::map<std::string, std::deque<CFontProperty>> pageFontStacks;
    // Per message layer, the line-break rule blocks: the one in force when the page started, and the latest
    // run since. "indent" and "wordparts" are kept apart, so that neither takes the other's place.
    using RuleBlocks = std::map<std::string, CScriptBlock>;
    RuleBlocks pageStartProhibitBlocks;
    RuleBlocks currentProhibitBlocks;
    RuleBlocks pageStartIndentBlocks;
    RuleBlocks currentIndentBlocks;
    RuleBlocks pageStartWordPartsBlocks;
    RuleBlocks currentWordPartsBlocks;
    // The pairs (current, page start) of the rule blocks, in the order a load replays them.
    std::array<std::pair<RuleBlocks*, RuleBlocks*>, 3> ruleBlocks() {
        return {{{&currentProhibitBlocks, &pageStartProhibitBlocks},
                 {&currentIndentBlocks, &pageStartIndentBlocks},
                 {&currentWordPartsBlocks, &pageStartWordPartsBlocks}}};
    }
    // Per layer id, the tags that created and changed the layer, oldest first.
    std::map<std::string, std::vector<CScriptBlock>> tagHistory;
    // The most blocks one layer's history holds: a layer is made, moved and given its events in tens of
    // tags; only edits, animation frames and endless tweens add up, and a load runs each of them again.
    static constexpr size_t kMaxLayerHistory = 4096;
    // Logged (with kMaxLayerHistory) when a tag that would add to a full history is refused.
    static constexpr const char* kLayerHistoryFull = "レイヤーの記録が多すぎます（%zu 個まで）。";
    // Per sound-effect channel, the block that restarts its looping sound (an empty block after one that
    // played once).
    std::map<std::string, CScriptBlock> soundEffectBlocks;
    // Whether looping music plays, and the block that started it.
    bool bgmPlaying = false;
    CScriptBlock bgmBlock;
    // Per id of the stage's UI controls, the "slider" block that made the control there ("uidel" removes it).
    std::map<std::string, CScriptBlock> controlBlocks;

    // "ini.NoSave": no file is ever written.
    bool noSave = false;
    // The first chunk of the next payload of each kind; each doubles until it covers the last one written.
    uint32_t slotCapacityHint = 20480;
    uint32_t globalCapacityHint = 2048;
    uint32_t systemCapacityHint = 10240;
    // The container version of the file loaded last (0 before any).
    int32_t loadedVersion = 0;

private:
    // The part of load after the container is decoded; its payload goes to the reader. kind 0 takes a file
    // of any kind.
    bool loadContainer(SSaveContainer& container, const std::string& fileName, char kind);
    // Logs why the file fileName is not loaded, at the tag that asked for it; true, the result of a refused
    // load. The reason is one of ours, or a text in the game's encoding (a place the slot names).
    bool refuseFile(SOurText reason, const std::string& fileName);
    bool refuseFile(const std::string& reason, const std::string& fileName);
    // The "g." or "s." variables of a global file under tag.
    void readVariables(CSerializer& serializer, int tag, const std::string& fileName);
    // Logs the variables that a load or a save of fileName left out for each bound, if any.
    void logVariableCut(const CVelmoraVariables::SCut& cut, bool saving, const std::string& fileName);
    // Logs what the writes of the global files left out, when that changed since it was told.
    void reportGlobalCuts();
    // A Lua hook of save and load, called with {file = fileName}; a failing hook is reported and switched
    // off.
    void callFileHook(int which, const char* failureFormat, const std::string& fileName);

    // Reads a slot record once and, when the game can go on from it, resets the engine and gives it and the
    // histories every field (CSaveDataRecord.cpp); the ids of the message layers in the layer tree go to
    // layeredIds. True, with why and the game as it was, when the record names a place the game cannot go on
    // from or holds more entries than a load keeps. Without layeredIds the record is only checked.
    bool readRecordFields(CSerializer& serializer, std::vector<std::string>* layeredIds, std::string& why);
    // Cuts the sound-effect channels read to those with a sound, as many as a restore starts again (noting
    // the cut in the serializer).
    void keepSoundEffects(CSerializer& serializer);
    // Moves "wordparts" blocks that a slot keeps in the indent's records (slots written before the two had a
    // record each) to the records of their own.
    void separateWordParts();
    // The fields after the places that writing and reading share, in their order, through a writer or a
    // reader of fields.
    template <typename TFields>
    void transferRecordBody(TFields& fields);

    // What a restored slot may hold (CSaveDataTrust.cpp): script names outside the game's files (absolute,
    // or with ".."), blocks it may not run and Lua hooks that are no function of the game's Lua are dropped
    // before anything of the slot runs.
    void dropUnsafeScriptNames();
    void dropUnsafeBlocks();
    void dropUnsafeLuaHooks();
    // Every file name the slot brought (pictures, masks, movies, sounds, voices, edit sources, fonts, the
    // avoid picture; in histories, handlers, styles and backlog pages) passes the check script names pass:
    // a block that builds a layer or plays a sound goes with a name that fails, text loses only the name,
    // a style's face becomes defaultFace. The names dropped are logged in one line.
    void dropUnsafeFileNames(const std::string& defaultFace);
    // Whether a name passes; one that fails is counted for that line.
    bool admitFileName(const std::string& name);
    bool admitFileNames(const CScriptBlock& block);
    void eraseUnsafeFileNames(CScriptBlock& block);
    void eraseUnsafeFaces(CFontProperty& style, const std::string& defaultFace);
    void trustBlock(const CScriptBlock& block, bool fromScript, const std::string& file);
    bool isTrusted(const CScriptBlock& block) const;
    bool admitReplay(const CScriptBlock& block);
    bool admitControl(const CScriptBlock& block);
    bool admitPending(const CScriptBlock& block);
    void reportDropped(const CScriptBlock& block);

    // Restoring (CSaveDataRestore.cpp).
    void replay(const CScriptBlock& block);
    void replayText();
    void replayLayers();
    void replaySounds();
    void replayControls();
    void hideGlyphLayers();
    // The debug mode and level the slot holds, set when its restore ends.
    void restoreDebugMode();
    int savedDebugMode = 0;
    int savedDebugLevel = 0;
    // A restore has read the saved positions but not yet found them again in the scripts (a request to end
    // may stop it there): their indexes still count in the scripts as they were saved.
    bool positionsUnplaced = false;

    // The message layers of the stage: the ids in the layer tree, selecting (and creating) one, and the
    // seams where the restore gives a layer its page style and shows its restored text, which wait for the
    // text layers.
    std::vector<std::string> getLayeredMessageLayerIds() const;
    // True (logged) when the layer is missing and not made: the stage holds all the message layers it may.
    bool selectMessageLayer(const std::string& id, int placement);
    void applyPageStyle(const std::string& id, const CFontProperty& style);
    void showRestoredText(const std::string& id, bool hidden);

    // The engine this object works for; not owned.
    CVelmora* engine;
    int64_t editPixelLimit = CRestoreBudget::kMaxRestorePixels;
    int64_t restoreByteLimit = CRestoreBudget::kMaxRestoreBytes;
    size_t entryLimit = kMaxSlotEntries;
    size_t payloadLimit = savefile::kMaxPayloadBytes;
    // Compresses and writes the files off the frame, in order.
    std::unique_ptr<CSaveWriter> writer;
    // The global and system files: their encoded read marks and the write waiting in the writer.
    std::shared_ptr<CGlobalFileWriter> globalFiles;
    // Temporary files that the writer's first task removed, not logged yet.
    std::shared_ptr<std::atomic<int>> removedTemporaries = std::make_shared<std::atomic<int>>(0);
    void commitIfLate();
    // A file that could not be written, and why (in the game's encoding; empty when the system did not say):
    // told in the log and in "s.result", and kept for showFailedWrites,
    // which shows the player those of one report in one message box (its text on standard error too); once
    // the end has begun, they wait for finishWrites, which shows them after the end's last write.
    void tellFailedWrite(const std::string& fileName, const std::string& reason);
    void showFailedWrites();
    void showUntoldFailures();

    // The files whose failed write was told and that have not been written since.
    std::set<std::string> toldFailures;
    // The messages (UTF-8) of the failures told since the last message box.
    std::vector<std::string> untoldInBox;
    // Saves that could not be handed to the writer (refused by a bound), told with its outcomes.
    std::vector<std::pair<std::string, std::string>> refusedWrites;
    bool ending = false;
    bool endFailed = false;

    // The exchange "unison" started, while it runs (CSaveDataServer.cpp), and the note that a save of its
    // file was handed to the writer (by writeFile or commitGlobals).
    struct SServerSync;
    std::shared_ptr<SServerSync> serverSync;
    // The tags of the exchanges waiting for their turn, the oldest first.
    std::deque<CScriptBlock> queuedExchanges;
    void noteFileWritten(const std::string& fileName);
    // Logs and stores (unless toScript is false) the error of the exchange that has ended, and forgets it.
    void endServerExchange(std::string error, bool toScript = true);
    // Logs that the server's copy of file replaced a link rather than write through it, as a save does.
    void tellReplacedLink(const SSaveServerOutcome& outcome, const std::string& file);
    // Logs that a write of file replaced a link, with what the link led to, in the game's encoding.
    void tellReplacedLink(ELinkReplaced why, const std::string& file);

    // A save asked for the global and system files since the last commitGlobals, first at that time.
    bool globalsRequested = false;
    uint32_t globalsRequestedAt = 0;
    // Keys (tag and parameters) of the trusted blocks: from scripts, and from the run, oldest first.
    std::unordered_set<std::string> scriptTrusted;
    std::unordered_set<std::string> runTrusted;
    std::deque<std::string> runTrustedOrder;
    // The file names of the restore under way that failed the check: the first one, and how many.
    std::string firstUnsafeFileName;
    size_t unsafeFileNames = 0;
};

}  // namespace velmora
