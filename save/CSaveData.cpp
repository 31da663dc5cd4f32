// The save manager's files: saving and loading through the container, the Lua hooks around them, and the
// payloads of the global and system files.
#include "save/CSaveData.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/Clock.h"
#include "foundation/CAtomicFile.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FilePaths.h"
#include "foundation/LocalText.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "lua/CLua.h"
#include "save/CGlobalFileWriter.h"
#include "save/CReadMarkImage.h"
#include "save/CSaveWriter.h"
#include "save/SaveContainer.h"
#include "save/SaveFileCheck.h"
#include "save/SaveFileLinks.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

const char kRemovedTemporaries[] = "中断された書き込みの一時ファイルを %d 個削除しました";
const char kLoadRefused[] = "セーブデータを読み込めませんでした（%s） file:%s";
const char kRefusedTooLarge[] = "ファイルが大きすぎます";
// The bounds of the global files, each with the entries left out: the first by name, and how many others.
const char kTooManyMarks[] =
    "既読データが多すぎます（%zu ファイル、%lld ブロック、%lld 個まで）。%s を読み込みません file:%s";
const char kTooManyMarksSaved[] =
    "既読データが多すぎます（%zu ファイル、%lld ブロック、%lld 個まで）。%s を保存しません file:%s";
const char kTooManyVariables[] = "変数が多すぎます（%zu 個まで）。%s を読み込みません file:%s";
const char kTooManyVariableBytes[] = "変数のデータが多すぎます（%zu MiB まで）。%s を読み込みません file:%s";
const char kTooManyVariablesSaved[] = "変数が多すぎます（%zu 個まで）。%s を保存しません file:%s";
const char kTooManyVariableBytesSaved[] = "変数のデータが多すぎます（%zu MiB まで）。%s を保存しません file:%s";
const char kAndOthers[] = " ほか %zu 個";
// A list of variables that broke off (a damaged file): the entries before the break are kept.
const char kListCutShort[] = "変数の一覧が途中で壊れています。その前の %zu 個だけを読み込みます file:%s";
const char kListCutShortSaved[] =
    "ディスク上の変数の一覧が途中で壊れていました。その前の %zu 個にこのコピーの変更を加えて書き込みます file:%s";
// The same of the read marks: the scripts before the break are kept.
const char kMarkListCutShort[] =
    "既読データの一覧が途中で壊れています。その前の %zu ファイル分だけを読み込みます file:%s";
const char kMarkListCutShortSaved[] =
    "ディスク上の既読データの一覧が途中で壊れていました。その前の %zu "
    "ファイル分にこのコピーの既読を加えて書き込みます file:%s";
// What the writes of the global files met in the save folder.
const char kLockGivenUp[] =
    "別のコピーがセーブフォルダのロックを %lld ミリ秒放さなかったため、ロックなしで書き込みました file:%s";
const char kLockUnavailable[] = "セーブフォルダをロックできないため、ロックなしで書き込みます（%s） file:%s";
const char kDamagedOnDisk[] =
    "ディスク上のファイルがセーブデータとして読めなかったため、このコピーの内容で置き換えました file:%s";

// Whether bytes are the start of a save file: the container's mark and a version it is written in.
bool beginsAsSaveFile(std::string_view start) {
    SSaveContainer container;
    decodeSaveContainer(reinterpret_cast<const uint8_t*>(start.data()), start.size(), container);
    return container.headerValid;
}

// Why a slot name the save folder holds did not open: null when nothing is there by that name, whatever
// its case (games look for their slots this way). Only the types are looked at; nothing is opened.
const char* whyNotOpened(const std::string& fileName, int encoding) {
    std::string systemPath;
    size_t prefixLength = 0;
    if (!toSystemPath(fileName, encoding, EFileBase::Save, systemPath, &prefixLength)) {
        return nullptr;
    }
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(systemPath, error);
    // A link that leads nowhere (its target gone, or links in a loop) is there all the same, as a save tells.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(systemPath, error)) &&
        !std::filesystem::exists(status)) {
        return describeReplacedLink(ELinkReplaced::Missing);
    }
    std::string found;
    if (status.type() == std::filesystem::file_type::not_found &&
        findPathIgnoringCase(systemPath, prefixLength, found)) {
        status = std::filesystem::status(found, error);
    }
    switch (status.type()) {
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::not_found:
            return nullptr;
        case std::filesystem::file_type::directory:
            return "フォルダーです";
        case std::filesystem::file_type::regular:
            return "ファイルを開けません";
        default:
            return "通常のファイルではありません";
    }
}

// The entries a bound left out, for the log: the first one's name (its first characters when long) and how
// many others.
std::string describeLeftOut(const SLeftOut& leftOut, int encoding) {
    constexpr int kShownCharacters = 64;
    std::string text = substringByCharacters(leftOut.first, 0, kShownCharacters, encoding);
    if (text.size() < leftOut.first.size()) {
        text += "…";
    }
    if (leftOut.count > 1) {
        char others[48];
        std::snprintf(others, sizeof others, kAndOthers, leftOut.count - 1);
        text += others;
    }
    return text;
}

void growCapacityHint(uint32_t& hint, uint32_t rawSize) {
    while (hint != 0 && hint < rawSize && hint <= UINT32_MAX / 2) {
        hint *= 2;
    }
}

}  // namespace

CSaveData::CSaveData(CVelmora* engine)
    : engine(engine),
      writer(std::make_unique<CSaveWriter>()),
      globalFiles(std::make_shared<CGlobalFileWriter>()) {
    noSave = CDynamicVariables::getInstance()->getBool("ini.NoSave");
    registerSerializerExtension(std::make_shared<CTweenInfoSerializer>());
    // Saves and downloads that a crash or a kill cut short leave their temporary files behind; the first
    // thing the writer does is to clear them away (the next frame logs how many).
    writer->postTask("", [removed = removedTemporaries]() {
        const bool ownSaveFolder = CFileBases::get(EFileBase::Game) != CFileBases::get(EFileBase::Save);
        // Leftovers of earlier versions carry no mark: in a save folder of its own every one is the engine's;
        // beside the game's files, those that begin as a save file does.
        const auto owned = [ownSaveFolder](std::string_view start) {
            return ownSaveFolder || beginsAsSaveFile(start);
        };
        // Saves written through links leave theirs beside the linked files.
        const auto followed = [](const std::string& linkName, const std::string& target) {
            return isSaveFileOfKind(target, saveKindOfName(linkName));
        };
        int count = removeStaleTemporaryFiles(EFileBase::Save, owned, followed);
        if (ownSaveFolder) {
            count += removeStaleTemporaryFiles(EFileBase::Game, beginsAsSaveFile);
        }
        removed->store(count);
        return false;
    });
}

// The writer finishes every pending write before it goes, waiting for another copy's lock as the end does.
CSaveData::~CSaveData() {
    globalFiles->beginEnd();
}

void CSaveData::flushWrites() {
    // Waiting for the writer is part of writing the player's files: a request to end waits for it too. A
    // global file that waits for another copy's lock is not waited for: that copy may never answer.
    CPlayerFilesScope writing;
    commitGlobals();
    writer->waitForPosted();
    reportFailedWrites();
}

bool CSaveData::areWritesDone() {
    // The writer takes a name it cannot key for every file.
    if (!writer->isFileDone(std::string(), engine->textEncoding, EFileBase::Save)) {
        return false;
    }
    reportFailedWrites();
    return true;
}

void CSaveData::reportFailedWrites() {
    if (const int removed = removedTemporaries->exchange(0); removed > 0) {
        engine->log(CVelmora::LogWarning, kRemovedTemporaries, removed);
    }
    growCapacityHint(globalCapacityHint, globalFiles->getLastGlobalBytes());
    growCapacityHint(systemCapacityHint, globalFiles->getLastSystemBytes());
    reportGlobalCuts();
    for (const CGlobalFileWriter::SNote& note : globalFiles->takeNotes()) {
        switch (note.kind) {
            case CGlobalFileWriter::SNote::EKind::LockGivenUp:
                engine->log(CVelmora::LogWarning, kLockGivenUp, static_cast<long long>(note.number),
                            note.file.c_str());
                break;
            case CGlobalFileWriter::SNote::EKind::LockUnavailable:
                engine->log(
                    CVelmora::LogWarning, "%s",
                    localText(engine->textEncoding, kLockUnavailable,
                              ours(std::generic_category().message(static_cast<int>(note.number))), note.file)
                        .c_str());
                break;
            case CGlobalFileWriter::SNote::EKind::DamagedFile:
                engine->log(CVelmora::LogError, kDamagedOnDisk, note.file.c_str());
                break;
        }
    }
    // A file written again is told again when a later write of it fails. The global files are told first:
    // "s.result" keeps the failure of a slot that failed with them, whose outcome a script asked for.
    std::vector<CSaveWriter::SOutcome> outcomes = writer->takeOutcomes();
    std::stable_partition(outcomes.begin(), outcomes.end(), [](const CSaveWriter::SOutcome& outcome) {
        return outcome.label == "saveg.dat" || outcome.label == "system.dat";
    });
    for (const CSaveWriter::SOutcome& outcome : outcomes) {
        tellReplacedLink(outcome.replacedLink, outcome.label);
        if (outcome.failed) {
            tellFailedWrite(outcome.label, localText(engine->textEncoding, ours(outcome.reason)));
        } else {
            toldFailures.erase(outcome.label);
        }
    }
    std::vector<std::pair<std::string, std::string>> refused;
    refused.swap(refusedWrites);
    for (const auto& [fileName, reason] : refused) {
        tellFailedWrite(fileName, reason);
    }
    showFailedWrites();
}

void CSaveData::clearHistories() {
    positionsUnplaced = false;
    textHistory.clear();
    pageFontStacks.clear();
    for (const auto& [current, pageStart] : ruleBlocks()) {
        current->clear();
        pageStart->clear();
    }
    tagHistory.clear();
    soundEffectBlocks.clear();
    bgmPlaying = false;
    bgmBlock = CScriptBlock();
    controlBlocks.clear();
}

void CSaveData::callFileHook(int which, const char* failureFormat, const std::string& fileName) {
    std::string& name = engine->luaHandlers[which];
    if (name.empty()) {
        return;
    }
    const std::map<std::string, std::string> arguments = {{"file", fileName}};
    // A copy: the hook may set another one.
    const std::string called = name;
    if (engine->lua->call(called, &arguments)) {
        engine->log(CVelmora::LogError, failureFormat, called.c_str(), engine->lua->resultText.c_str());
        if (engine->luaHandlers[which] == called) {
            engine->luaHandlers[which].clear();
        }
    }
}

void CSaveData::save(bool full, bool forceGlobals, const std::string& fileName) {
    reportFailedWrites();
    CVelmoraVariables& variables = *engine->variables;
    if (fileName.empty() && !forceGlobals && !variables.isGlobalsDirty()) {
        return;
    }
    if (!fileName.empty()) {
        callFileHook(CVelmora::OnSave, "[Lua] onSave %s: %s", fileName);
        // A save of a large game takes seconds: a request to end waits for it rather than lose it.
        CPlayerFilesScope writing;
        CSerializer record(static_cast<int32_t>(std::min<uint32_t>(slotCapacityHint, INT32_MAX)));
        writeSlotRecord(record, full);
        writeFile(record, savefile::kSlot, slotCapacityHint, fileName);
    }
    if (forceGlobals || variables.isGlobalsDirty()) {
        if (!globalsRequested) {
            globalsRequested = true;
            globalsRequestedAt = getMilliseconds();
        }
        // Cleared whether or not the file can be written: the next change marks it again.
        variables.setGlobalsDirty(false);
    }
    // A script that saves in a loop without waiting keeps one frame going.
    commitGlobalsWhenLate();
}

void CSaveData::commitIfLate() {
    if (getMilliseconds() - globalsRequestedAt >= kGlobalFilesLatency) {
        commitGlobals();
    }
}

void CSaveData::commitGlobals() {
    if (!globalsRequested) {
        return;
    }
    globalsRequested = false;
    CPlayerFilesScope writing;
    CVelmoraVariables& variables = *engine->variables;
    // What changed since the save asked is in the files too.
    variables.setGlobalsDirty(false);
    // Taken also when nothing is written, so that the changes do not pile up.
    CGlobalFileWriter::SSnapshot snapshot;
    snapshot.marks = engine->readMarks.takeChanges();
    snapshot.globals = variables.takeChanges("g.");
    snapshot.system = variables.takeChanges("s.");
    if (noSave) {
        return;
    }
    snapshot.encoding = engine->textEncoding;
    snapshot.globalCapacity = globalCapacityHint;
    snapshot.systemCapacity = systemCapacityHint;
    globalFiles->post(*writer, std::move(snapshot));
    noteFileWritten("saveg.dat");
    noteFileWritten("system.dat");
}

bool CSaveData::namesGlobalFile(const std::string& fileName) const {
    const auto folded = [](const std::string& name, int encoding) {
        std::string path;
        return toSystemPath(name, encoding, EFileBase::Save, path)
                   ? lowerCaseText(std::filesystem::path(path).lexically_normal().generic_string(), kEncodingUtf8)
                   : std::string();
    };
    const std::string slot = folded(fileName, engine->textEncoding);
    return !slot.empty() &&
           (slot == folded("saveg.dat", kEncodingUtf8) || slot == folded("system.dat", kEncodingUtf8));
}

bool CSaveData::writeFile(CSerializer& payload, char kind, uint32_t& capacityHint,
                          const std::string& fileName) {
    if (noSave) {
        return false;
    }
    // The finished payload is the frame's snapshot: compressing and writing it is the writer's work. One
    // that no save file may hold fails here, before the old file could be touched, and so does a slot that no
    // load would take whole: the slot keeps what it held rather than come back without some of the game.
    std::shared_ptr<CMemory> bytes = payload.finish();
    std::string why;
    if (bytes == nullptr) {
        why = localText(engine->textEncoding,
                        ours(std::make_error_code(std::errc::not_enough_memory).message()));
    } else if (static_cast<size_t>(bytes->getSize()) > payloadLimit) {
        why = localText(engine->textEncoding, kSlotTooLarge, payloadLimit >> 20);
    } else if (kind == savefile::kSlot) {
        why = whyNoLoadTakes(payload, static_cast<size_t>(bytes->getSize()));
    }
    if (!why.empty()) {
        // Told as the writer's failures are, with them; a file refused again is told once.
        if (std::none_of(refusedWrites.begin(), refusedWrites.end(),
                         [&fileName](const auto& refused) { return refused.first == fileName; })) {
            refusedWrites.emplace_back(fileName, std::move(why));
        }
        return true;
    }
    const auto rawSize = static_cast<uint32_t>(bytes->getSize());
    writer->postContainer(kind, std::move(bytes), fileName, engine->textEncoding, EFileBase::Save);
    noteFileWritten(fileName);
    growCapacityHint(capacityHint, rawSize);
    return false;
}

std::string CSaveData::whyNoLoadTakes(const CSerializer& record, size_t bytes) {
    if (std::string why = whyPlacesUnloadable(); !why.empty()) {
        return why;
    }
    // The writer counted the entries as a load counts them, and what a load pays for besides the record.
    if (record.getEntriesWritten() > entryLimit) {
        return localText(engine->textEncoding, kSlotEntriesRefused, entryLimit);
    }
    if (static_cast<int64_t>(bytes + record.getRestoreCostWritten()) > restoreByteLimit) {
        return localText(engine->textEncoding, kSlotMemoryRefused,
                         static_cast<size_t>(restoreByteLimit >> 20));
    }
    return std::string();
}

bool CSaveData::load(const std::string& fileName, bool saveGlobalsFirst, char kind) {
    if (saveGlobalsFirst) {
        save(false, true, "");
    }
    // The file may still be on its way to the disk (a global file among the ones just asked for). What the
    // writer does for the other files goes on meanwhile.
    commitGlobals();
    writer->waitForFile(fileName, engine->textEncoding, EFileBase::Save);
    reportFailedWrites();
    std::vector<uint8_t> bytes;
    {
        CVelmoraPackFile file;
        file.setEncoding(engine->textEncoding);
        file.setBase(EFileBase::Save);
        // A file that is not there is no damage: games look for their slots this way. A name that is
        // there but no file a load reads is told.
        if (fileName.empty()) {
            return true;
        }
        if (file.open(fileName.c_str())) {
            const char* why = whyNotOpened(fileName, engine->textEncoding);
            return why == nullptr || refuseFile(ours(why), fileName);
        }
        if (readWholeFile(file, bytes, savefile::kMaxFileBytes)) {
            return refuseFile(ours(kRefusedTooLarge), fileName);
        }
    }
    // The file's bytes go once the payload is out of them: the restore holds the payload alone.
    SSaveContainer container;
    decodeSaveContainer(bytes.data(), bytes.size(), container);
    std::vector<uint8_t>().swap(bytes);
    return loadContainer(container, fileName, kind);
}

bool CSaveData::refuseFile(SOurText reason, const std::string& fileName) {
    engine->logAtTag(CVelmora::LogError, "%s",
                     localText(engine->textEncoding, kLoadRefused, reason, fileName).c_str());
    return true;
}

bool CSaveData::refuseFile(const std::string& reason, const std::string& fileName) {
    engine->logAtTag(CVelmora::LogError, "%s",
                     localText(engine->textEncoding, kLoadRefused, reason, fileName).c_str());
    return true;
}

bool CSaveData::loadBytes(const uint8_t* data, size_t size, const std::string& fileName) {
    SSaveContainer container;
    decodeSaveContainer(data, size, container);
    return loadContainer(container, fileName, 0);
}

bool CSaveData::loadContainer(SSaveContainer& container, const std::string& fileName, char kind) {
    if (container.headerValid) {
        loadedVersion = container.version;
    }
    // The engine is touched only once the record opens.
    CSerializer reader;
    const ESaveRefusal refusal = openSaveRecord(container, kind, reader);
    if (refusal != ESaveRefusal::None) {
        return refuseFile(ours(describeSaveRefusal(refusal)), fileName);
    }
    switch (container.kind) {
        case savefile::kSlot: {
            std::string why;
            if (readSlotRecord(reader, &why)) {
                return refuseFile(why, fileName);
            }
            break;
        }
        case savefile::kGlobal:
            readGlobalRecord(reader, fileName);
            break;
        case savefile::kSystem:
            readSystemRecord(reader, fileName);
            break;
        default:
            break;
    }
    callFileHook(CVelmora::OnLoad, "[Lua] onLoad %s: %s", fileName);
    return false;
}

void CSaveData::writeGlobalRecord(CSerializer& serializer) {
    const CReadMarks& marks = engine->readMarks;
    const std::vector<std::string> files = marks.getFiles();
    serializer.writeInt32(static_cast<int32_t>(files.size()), 1);
    for (const std::string& file : files) {
        const std::set<int> indexes = marks.getIndexes(file);
        serializer.writeString(file);
        serializer.writeInt32(static_cast<int32_t>(indexes.size()));
        for (int index : indexes) {
            serializer.writeInt32(static_cast<int32_t>(index));
        }
    }
    engine->variables->savePrefixed(serializer, 2, "g.");
}

void CSaveData::readGlobalRecord(CSerializer& serializer, const std::string& fileName) {
    std::vector<std::pair<std::string, std::vector<bool>>> read;
    const CReadMarkImage::SListRead list = CReadMarkImage::readMarkList(
        serializer, 1, 2, [&read](const std::string& file, const std::vector<int32_t>& indexes) {
            // A bit per block up to the highest mark, as the marks are kept.
            std::vector<bool> bits(indexes.empty() ? 0 : static_cast<size_t>(indexes.back()) + 1);
            for (int32_t index : indexes) {
                bits[static_cast<size_t>(index)] = true;
            }
            read.emplace_back(file, std::move(bits));
        });
    if (list.present) {
        CReadMarks& marks = engine->readMarks;
        marks.clear();
        for (auto& [file, bits] : read) {
            marks.setBits(file, std::move(bits));
        }
    }
    if (list.leftOut.count != 0) {
        engine->log(CVelmora::LogError, kTooManyMarks, kMaxMarkFiles, static_cast<long long>(kMaxMarkBits),
                    static_cast<long long>(kMaxMarks),
                    describeLeftOut(list.leftOut, engine->textEncoding).c_str(), fileName.c_str());
    }
    if (list.cutShort) {
        engine->log(CVelmora::LogError, kMarkListCutShort, list.readBeforeCut, fileName.c_str());
    }
    readVariables(serializer, 2, fileName);
}

void CSaveData::readVariables(CSerializer& serializer, int tag, const std::string& fileName) {
    // The file a commit writes these variables back to holds no change of this run, and the writer takes it
    // for what the file holds; another one brings changes.
    const char kind = tag == 2 ? savefile::kGlobal : savefile::kSystem;
    const bool own = lowerCaseText(fileName, engine->textEncoding) == (tag == 2 ? "saveg.dat" : "system.dat");
    std::vector<CVelmoraVariables::TEntryView> entries;
    const CVelmoraVariables::SCut cut = CVelmoraVariables::readSavedList(serializer, tag, entries);
    engine->variables->loadEntries(entries, own);
    logVariableCut(cut, false, fileName);
    if (own && !noSave) {
        // What was read, within the bounds, and not the file's whole payload, which may be far larger.
        globalFiles->setBase(kind, CVelmoraVariables::encode(entries));
    }
}

void CSaveData::logVariableCut(const CVelmoraVariables::SCut& cut, bool saving, const std::string& fileName) {
    if (cut.byCount.count != 0) {
        engine->log(CVelmora::LogError, saving ? kTooManyVariablesSaved : kTooManyVariables,
                    CVelmoraVariables::kMaxSavedVariables, describeLeftOut(cut.byCount, engine->textEncoding).c_str(),
                    fileName.c_str());
    }
    if (cut.byBytes.count != 0) {
        engine->log(CVelmora::LogError, saving ? kTooManyVariableBytesSaved : kTooManyVariableBytes,
                    CVelmoraVariables::kMaxSavedVariableBytes >> 20,
                    describeLeftOut(cut.byBytes, engine->textEncoding).c_str(), fileName.c_str());
    }
    if (cut.cutShort) {
        engine->log(CVelmora::LogError, saving ? kListCutShortSaved : kListCutShort, cut.readBeforeCut,
                    fileName.c_str());
    }
}

void CSaveData::reportGlobalCuts() {
    const CGlobalFileWriter::SLeftOuts leftOuts = globalFiles->takeLeftOuts();
    if (leftOuts.marksCut.cutShort) {
        engine->log(CVelmora::LogError, kMarkListCutShortSaved, leftOuts.marksCut.readBeforeCut, "saveg.dat");
    }
    if (leftOuts.marks.count != 0) {
        engine->log(CVelmora::LogError, kTooManyMarksSaved, kMaxMarkFiles, static_cast<long long>(kMaxMarkBits),
                    static_cast<long long>(kMaxMarks), describeLeftOut(leftOuts.marks, engine->textEncoding).c_str(),
                    "saveg.dat");
    }
    const char* const names[2] = {"saveg.dat", "system.dat"};
    for (int file = 0; file < 2; ++file) {
        logVariableCut(leftOuts.variables[file], true, names[file]);
    }
}

void CSaveData::writeSystemRecord(CSerializer& serializer) {
    engine->variables->savePrefixed(serializer, 1, "s.");
}

void CSaveData::readSystemRecord(CSerializer& serializer, const std::string& fileName) {
    readVariables(serializer, 1, fileName);
}

}  // namespace velmora
