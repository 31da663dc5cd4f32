// The outcome of the save manager's writes: the player's files that could not be written are told to the
// script, to the log and to the player, and the end waits for its writes and says whether they all were.
#include <cstdio>

#include "app/CGameWindow.h"
#include "foundation/LocalText.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "save/CGlobalFileWriter.h"
#include "save/CSaveData.h"
#include "save/CSaveWriter.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

void CSaveData::tellFailedWrite(const std::string& fileName, const std::string& reason) {
    if (ending) {
        endFailed = true;
    }
    // What the global files hold is written again at the next save that may write them (a click wait, a
    // stop): a disk that has room again takes it.
    if (fileName == "saveg.dat" || fileName == "system.dat") {
        engine->variables->setGlobalsDirty(true);
    }
    if (!toldFailures.insert(fileName).second) {
        return;
    }
    const int encoding = engine->textEncoding;
    // The line is the game's for the log and the script, as "unison" stores its messages, and UTF-8 for the
    // player.
    const std::string text =
        localText(encoding, reason.empty() ? kWriteFailed : kWriteFailedWhy, fileName, reason);
    engine->log(CVelmora::LogError, "%s", text.c_str());
    engine->variables->setString("s.result", text);
    untoldInBox.push_back(encodingToUtf8(text, encoding));
}

void CSaveData::showFailedWrites() {
    // The end tells its failures once all its writes are done (finishWrites): a box now would hold the writes
    // still to come (the autosave, the global files) behind the player's click.
    if (!ending) {
        showUntoldFailures();
    }
}

void CSaveData::showUntoldFailures() {
    if (untoldInBox.empty()) {
        return;
    }
    // One box for the files of one report: a frame (or the end) that fails several files asks the player
    // once. Its text goes to standard error too, whether or not a box can be shown.
    std::string text;
    for (const std::string& line : untoldInBox) {
        text += (text.empty() ? "" : "\n") + line;
    }
    untoldInBox.clear();
    // The box waits for the player, not for the disk: it is no write of the player's files, so its wait
    // counts against a request to end and against the end's own bound (a flush shows it from inside its
    // writes).
    CPlayerFilesScope waitingForThePlayer(false);
    CGameWindow* window = engine->getWindow();
    if (window != nullptr) {
        window->getWindowSystem().showMessageBox(text, kWriteFailedCaption, kMessageBoxError, window->getHandle());
    } else {
        std::fprintf(stderr, "%s: %s\n", kWriteFailedCaption, text.c_str());
        std::fflush(stderr);
    }
}

void CSaveData::beginEnd() {
    if (ending) {
        return;
    }
    ending = true;
    // Another copy holding the lock is waited for a few seconds in all from now on.
    globalFiles->beginEnd();
    // The end tells every file it could not write, also one the player was told of before.
    toldFailures.clear();
}

bool CSaveData::finishWrites() {
    beginEnd();
    {
        CPlayerFilesScope writing;
        commitGlobals();
        // Every write, those that wait for another copy's lock included: they give up on it in time.
        writer->waitIdle();
    }
    reportFailedWrites();
    // Every write of the end is done: what failed is told in one box.
    showUntoldFailures();
    return endFailed;
}

void CSaveData::hurryWrite(const std::string& fileName) {
    writer->hurryFile(fileName, engine->textEncoding, EFileBase::Save);
}

bool CSaveData::waitForWrite(const std::string& fileName, uint32_t milliseconds) {
    if (!writer->waitForFileWithin(fileName, engine->textEncoding, EFileBase::Save,
                                   std::chrono::milliseconds(milliseconds))) {
        return false;
    }
    reportFailedWrites();
    return true;
}

}  // namespace velmora
