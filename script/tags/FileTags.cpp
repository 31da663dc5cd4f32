// "file" (copy, delete, forget cached archive lookups) and the macro-file list ("macroadd", "macrodel").
#include <algorithm>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FileSystem.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/tags/GameFolders.h"

namespace velmora {

namespace {

const char kSourceNotFound[] = "ファイルが見つかりません。";
const char kCannotCreate[] = "書き込み先ファイルが作成できません。";
const char kReadFailed[] = "ファイルの読み込みに失敗しました。";

// Copies go through a buffer of this size, made for one copy.
constexpr unsigned kCopyBlock = 1024 * 1024;

}  // namespace

void CVelmora::registerFileTags() {
    addTag("file", &CVelmora::tagFile);
    addTag("macroadd", &CVelmora::tagMacroadd);
    addTag("macrodel", &CVelmora::tagMacrodel);
}

void CVelmora::tagFile(CScriptBlock& block, bool) {
    const std::string& command = block.getParam("command");
    // A file that a save server may still replace is copied or removed once its exchange has ended.
    if (waitsForServerExchange(block, {block.getParam("src"), block.getParam("dst"), block.getParam("target")},
                               EFileBase::Game)) {
        return;
    }
    // A file of the save folder may be a save still on its way to the disk: it is copied or removed once
    // it is there, and a copy made onto one is not written over by it afterwards.
    saveData->flushWrites();
    if (command == "copy") {
        const std::string& source = block.getParam("src");
        const std::string& destination = block.getParam("dst");
        CVelmoraPackFile input;
        if (!isInGameOrSaveFolder(source, textEncoding, EFileBase::Game) || input.open(source.c_str())) {
            logBlock(LogError, &block, kSourceNotFound);
            return;
        }
        // The copy replaces the destination whole or not at all: a failed read or write leaves whatever
        // was there before and no partial file.
        CAtomicFile output;
        if (!isInGameOrSaveFolder(destination, textEncoding, EFileBase::Game) ||
            output.open(destination, textEncoding, EFileBase::Game)) {
            logBlock(LogError, &block, kCannotCreate);
            return;
        }
        long size = std::max(input.getSize(), 0L);
        std::vector<char> buffer(static_cast<size_t>(std::min<long>(size, kCopyBlock)));
        for (long remaining = size; remaining > 0;) {
            // A request to end stops a long copy where it is, leaving the destination as it was; a game
            // continued from the autosave copies again.
            if (stopStepForEnd()) {
                output.abandon();
                return;
            }
            auto piece = static_cast<unsigned>(std::min<long>(remaining, kCopyBlock));
            if (input.read(buffer.data(), piece) != piece) {
                output.abandon();
                logBlock(LogError, &block, kReadFailed);
                return;
            }
            if (output.write(buffer.data(), piece)) {
                output.abandon();
                logBlock(LogError, &block, kCannotCreate);
                return;
            }
            remaining -= piece;
        }
        if (output.commit()) {
            logBlock(LogError, &block, kCannotCreate);
        }
    } else if (command == "delete") {
        // Nothing is reported, whether or not there was such a file.
        const std::string& target = block.getParam("target");
        if (isInGameOrSaveFolder(target, textEncoding, EFileBase::Game)) {
            removeFile(target, textEncoding, EFileBase::Game);
        }
    } else if (command == "clear_cache") {
        CPackFile::clearArchiveTable();
    }
}

// The list is searched from its end, so a file added last overrides the labels of earlier ones. An empty
// name is not added: jumps read it as the current file, whose labels would then pass for macros.
void CVelmora::tagMacroadd(CScriptBlock& block, bool) {
    const std::string& file = block.getParam("file");
    if (file.empty() || std::find(macroFiles.begin(), macroFiles.end(), file) != macroFiles.end()) {
        return;
    }
    if (macroFiles.size() >= kMaxMacroFiles) {
        logBlock(LogError, &block, kTooManyMacroFiles, kMaxMacroFiles);
        return;
    }
    macroFiles.push_back(file);
}

void CVelmora::tagMacrodel(CScriptBlock& block, bool) {
    auto entry = std::find(macroFiles.begin(), macroFiles.end(), block.getParam("file"));
    if (entry != macroFiles.end()) {
        macroFiles.erase(entry);
    }
}

}  // namespace velmora
