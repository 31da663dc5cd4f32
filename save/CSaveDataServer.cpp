// Keeping one save file in step with a save server (the exchange itself is CSaveServerExchange's): at once on
// the calling thread, or for "unison" on a thread of its own that the frame looks at while the script waits,
// the server's copy then put in place of the local file by the frame, where no save of it can come between.
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/CUrl.h"
#include "foundation/FilePaths.h"
#include "foundation/LocalText.h"
#include "foundation/StringUtils.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "save/CSaveData.h"
#include "save/CSaveServerExchange.h"
#include "save/CSaveWriter.h"
#include "save/SaveFileLinks.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

const char kSavedMeanwhile[] =
    "同期の間にファイルが保存されたため、サーバのデータで置き換えませんでした";

// What tells one save server from another in a "server" URL: its host, in one case, and its port.
std::string serverKey(const std::string& server) {
    const CUrl url(server);
    const int port = url.getPort();
    return lowerCaseText(url.getHost(), kEncodingUtf8) + ":" + std::to_string(port == 0 ? 80 : port);
}

// Tells how an exchange ended at its tag: in the log and, unless toScript is false, in "s.result".
void tellExchangeError(CVelmora& engine, const CScriptBlock& tag, const std::string& error, bool toScript) {
    engine.logBlock(CVelmora::LogError, &tag, "%s", error.c_str());
    if (toScript) {
        engine.getVariables().setString("s.result", error);
    }
}

}  // namespace

struct CSaveData::SServerSync {
    // The tag, where the outcome is logged.
    CScriptBlock tag;
    SSaveServerRequest request;
    std::string fileKey;
    // Null while the saves of the file so far are still being written.
    std::unique_ptr<CSaveServerExchange> exchange;
    // The game saved the file since the tag: the server's copy must not replace that newer save.
    bool fileSaved = false;
};

void CSaveData::syncWithServer(std::string& error, const std::string& file, const std::string& server,
                               const std::string& appname, const std::string& id, const std::string& pass) {
    // The local file as the game last saved it.
    flushWrites();
    SSaveServerRequest request;
    request.file = file;
    request.server = server;
    request.appname = appname;
    request.id = id;
    request.pass = pass;
    request.encoding = engine->textEncoding;
    const std::atomic<bool> never{false};
    SSaveServerOutcome outcome = exchangeWithSaveServer(engine->getSocketSystem(), request, never);
    refuseUnplaceableCopy(outcome);
    placeDownload(outcome, request.encoding);
    tellReplacedLink(outcome, file);
    error = std::move(outcome.error);
}

bool CSaveData::startServerExchange(const CScriptBlock& tag) {
    if (serverSync != nullptr) {
        for (const CScriptBlock& queued : queuedExchanges) {
            if (queued.params == tag.params) {
                return false;
            }
        }
        if (queuedExchanges.size() >= kMaxQueuedExchanges) {
            return true;
        }
        queuedExchanges.push_back(tag);
        return false;
    }
    auto sync = std::make_shared<SServerSync>();
    sync->tag = tag;
    sync->request.file = tag.getParam("file");
    sync->request.server = tag.getParam("server");
    sync->request.appname = tag.getParam("appname");
    sync->request.id = tag.getParam("id");
    sync->request.pass = tag.getParam("pass");
    sync->request.encoding = engine->textEncoding;
    sync->fileKey = CSaveWriter::foldedFileKey(sync->request.file, engine->textEncoding, EFileBase::Save);
    // The local file as the game last saved it: its writes go ahead of the other files', and the frames go
    // on until they are done. Whether the exchange takes the file is its own look, on its thread (a linked
    // save is read whole for it); a name it refuses has no write to wait for. The global files of a save
    // asked for before the tag are handed over first, so that they do not count as a save made meanwhile.
    commitGlobals();
    serverSync = std::move(sync);
    if (!serverSync->fileKey.empty()) {
        hurryWrite(serverSync->request.file);
    }
    return false;
}

bool CSaveData::pollServerExchange(bool toScript) {
    if (serverSync == nullptr) {
        return true;
    }
    SServerSync& sync = *serverSync;
    if (sync.exchange == nullptr) {
        if (!sync.fileKey.empty() && !isWriteDone(sync.request.file)) {
            return false;
        }
        sync.exchange = std::make_unique<CSaveServerExchange>(engine->getSocketSystem(), sync.request);
    }
    if (!sync.exchange->isDone()) {
        return false;
    }
    SSaveServerOutcome outcome = sync.exchange->takeOutcome();
    if (outcome.download != nullptr && sync.fileSaved) {
        outcome.download.reset();
        outcome.error = localText(sync.request.encoding, ours(kSavedMeanwhile));
    }
    refuseUnplaceableCopy(outcome);
    placeDownload(outcome, sync.request.encoding);
    tellReplacedLink(outcome, sync.request.file);
    // A server that went silent would keep each exchange waiting for it silent as long again: they end with
    // this one, each told.
    std::vector<CScriptBlock> silenced;
    if (outcome.serverSilent) {
        const std::string server = serverKey(sync.request.server);
        for (auto it = queuedExchanges.begin(); it != queuedExchanges.end();) {
            if (serverKey(it->getParam("server")) == server) {
                silenced.push_back(std::move(*it));
                it = queuedExchanges.erase(it);
            } else {
                ++it;
            }
        }
    }
    const std::string error = outcome.error;
    endServerExchange(std::move(outcome.error), toScript);
    for (const CScriptBlock& tag : silenced) {
        tellExchangeError(*engine, tag, error, toScript);
    }
    // The next one waiting takes its turn.
    if (!queuedExchanges.empty()) {
        const CScriptBlock next = std::move(queuedExchanges.front());
        queuedExchanges.pop_front();
        startServerExchange(next);
        return false;
    }
    return true;
}

bool CSaveData::isServerExchangePending(const std::string& fileName, EFileBase base) const {
    if (serverSync == nullptr) {
        return false;
    }
    const int encoding = engine->textEncoding;
    const std::string file = CSaveWriter::foldedFileKey(fileName, encoding, base);
    if (file.empty()) {
        return false;
    }
    if (CSaveWriter::foldedFileKey(serverSync->request.file, encoding, EFileBase::Save) == file) {
        return true;
    }
    for (const CScriptBlock& queued : queuedExchanges) {
        if (CSaveWriter::foldedFileKey(queued.getParam("file"), encoding, EFileBase::Save) == file) {
            return true;
        }
    }
    return false;
}

void CSaveData::stopServerExchange(bool toScript) {
    if (serverSync == nullptr) {
        return;
    }
    // Those waiting for their turn never begin.
    std::deque<CScriptBlock> queued;
    queued.swap(queuedExchanges);
    const int encoding = serverSync->request.encoding;
    if (serverSync->exchange != nullptr && serverSync->exchange->isDone()) {
        pollServerExchange(toScript);
    } else {
        // The exchange's own look at the request to end may not have come yet; its download goes with it.
        serverSync->exchange.reset();
        endServerExchange(localText(encoding, ours(kSaveServerStopped)), toScript);
    }
    for (const CScriptBlock& tag : queued) {
        tellExchangeError(*engine, tag, localText(encoding, ours(kSaveServerStopped)), toScript);
    }
}

void CSaveData::endServerExchange(std::string error, bool toScript) {
    const CScriptBlock tag = serverSync->tag;
    serverSync.reset();
    // Success leaves "s.result" as it was.
    if (!error.empty()) {
        tellExchangeError(*engine, tag, error, toScript);
    }
}

void CSaveData::tellReplacedLink(const SSaveServerOutcome& outcome, const std::string& file) {
    tellReplacedLink(outcome.replacedLink, file);
}

void CSaveData::tellReplacedLink(ELinkReplaced why, const std::string& file) {
    if (why != ELinkReplaced::None) {
        engine->log(
            CVelmora::LogWarning, "%s",
            localText(engine->textEncoding, kLinkReplaced, file, ours(describeReplacedLink(why))).c_str());
    }
}

void CSaveData::noteFileWritten(const std::string& fileName) {
    if (serverSync != nullptr && !serverSync->fileSaved && !serverSync->fileKey.empty()) {
        serverSync->fileSaved =
            CSaveWriter::foldedFileKey(fileName, engine->textEncoding, EFileBase::Save) == serverSync->fileKey;
    }
}

}  // namespace velmora
