// The exchange with a save server: the server's time of its copy is compared with the local file's, then the
// older side receives the newer copy. Each request is polled a step at a time, a millisecond between steps,
// until it is done, until the exchange stays silent or crawls below the floor, or until a stop or a request
// to end the game ends it where it is.
#include "save/CSaveServerExchange.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/CFile.h"
#include "foundation/CFileName.h"
#include "foundation/CUrl.h"
#include "foundation/FilePaths.h"
#include "foundation/FileSystem.h"
#include "foundation/LocalText.h"
#include "foundation/Numbers.h"
#include "foundation/SaveFolderPath.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "net/CHttpSocket.h"
#include "net/CMimeMultiPart.h"
#include "save/SaveContainer.h"
#include "save/SaveFileCheck.h"
#include "save/SaveFileLinks.h"
#include "script/CCompute.h"

namespace velmora {

namespace {

const char kConnectFailed[] = "サーバへの接続に失敗しました";
const char kExchangeFailed[] = "サーバとの通信中に問題が発生しました";
const char kBadInformation[] = "情報取得中にサーバが不正な応答を返しました";
const char kBadDownload[] = "ダウンロード中にサーバが不正な応答を返しました";
const char kRefusedCopy[] = "ダウンロード中にサーバが不正な応答を返しました（%s）";
const char kCannotOpen[] = "指定されたファイルが開けません";
const char kBadUpload[] = "アップロード中にサーバが不正な応答を返しました";
const char kNoAnswer[] = "サーバから応答がありませんでした";
const char kTooSlow[] = "サーバとの通信が遅すぎるため、打ち切りました（%u 秒で %llu バイト未満）";
const char kNoTls[] = "https の URL には対応していません (TLS がありません)";
const char kDownloadTooLarge[] = "ダウンロードするファイルが大きすぎます（%zu バイトまで）";
const char kAnswerTooLarge[] = "サーバの応答が大きすぎます（%zu バイトまで）";
const char kTooManyInterimAnswers[] = "サーバの途中応答が多すぎます（%d 個まで）";
const char kUploadTooLarge[] = "アップロードするファイルが大きすぎます（%zu バイトまで）";
const char kBadFileName[] = "fileパラメータが不正です（セーブフォルダの中のファイルだけを同期できます）";
const char kNoThread[] = "サーバとの通信を始められませんでした（%s）";

enum class EExchange { Complete, Failed, Silent, TooSlow, Stopped };

// A server's copy replaces the local file only when it is a save of that file's kind that a load reads: its
// bytes, bounded as a save file is, are kept as they come and opened whole as the load opens a file.
class CServerCopyCheck : public IDownloadCheck {
public:
    explicit CServerCopyCheck(char kind) : kind(kind) {}
    void take(const uint8_t* data, size_t length) override { bytes.insert(bytes.end(), data, data + length); }
    bool accepts() override {
        refusal = checkSaveFile(bytes.data(), bytes.size(), kind, &slot);
        std::vector<uint8_t>().swap(bytes);
        return refusal == ESaveRefusal::None;
    }
    ESaveRefusal getRefusal() const { return refusal; }
    SSlotRecord takeSlot() { return std::move(slot); }

private:
    char kind;
    std::vector<uint8_t> bytes;
    ESaveRefusal refusal = ESaveRefusal::None;
    SSlotRecord slot;
};

// The bounds of the whole exchange: one clock over all its requests, so that a server cannot stay within
// them by answering each request just inside them.
class CExchangeBounds {
public:
    explicit CExchangeBounds(const SSaveServerRequest& request)
        : clock(request.silenceLimit, request.floorBytes) {}
    // What the exchange has moved: the requests that ended and the one under way.
    CSilenceClock::EPassed note(const CHttpSocket& socket) {
        clock.note(movedBefore + socket.getBytesMoved());
        return clock.passed();
    }
    void ended(const CHttpSocket& socket) { movedBefore += socket.getBytesMoved(); }

private:
    CSilenceClock clock;
    uint64_t movedBefore = 0;
};

// Sends what the socket has queued and reads the answer until it is complete. With a download the answer
// goes to the socket's file, else its body to body. An exchange that moves nothing for the silence bound, or
// moves below the floor, ends, however long one that moves faster takes; a stop or a request to end stops
// the exchange where it is (a download then leaves nothing behind).
EExchange finishRequest(CHttpSocket& socket, std::string& body, CExchangeBounds& bounds,
                        const std::atomic<bool>& stop) {
    const bool downloading = socket.isDownloadPending();
    for (;;) {
        if (stop.load(std::memory_order_relaxed) || isEndRequested()) {
            return EExchange::Stopped;
        }
        bool complete = false;
        if (socket.getPendingSendSize() != 0) {
            if (socket.flushSendQueue()) {
                return EExchange::Failed;
            }
        } else {
            CHttpSocket::Block received;
            size_t length = 0;
            if (socket.receiveResponse(received, length)) {
                return EExchange::Failed;
            }
            if (received != nullptr) {
                body.assign(reinterpret_cast<const char*>(received.get()), length);
                complete = true;
            }
            complete = complete || (downloading && !socket.isDownloadPending());
        }
        if (complete) {
            bounds.ended(socket);
            return EExchange::Complete;
        }
        switch (bounds.note(socket)) {
            case CSilenceClock::EPassed::Silence:
                return EExchange::Silent;
            case CSilenceClock::EPassed::Floor:
                return EExchange::TooSlow;
            case CSilenceClock::EPassed::No:
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string exchangeError(EExchange result, const CHttpSocket& socket, const SSaveServerRequest& request) {
    const int encoding = request.encoding;
    switch (result) {
        case EExchange::Silent:
            return localText(encoding, ours(kNoAnswer));
        case EExchange::TooSlow:
            return localText(encoding, kTooSlow, (request.silenceLimit + 999) / 1000,
                             static_cast<unsigned long long>(request.floorBytes));
        case EExchange::Stopped:
            return localText(encoding, ours(kSaveServerStopped));
        default:
            break;
    }
    if (socket.getErrorLocation() == CHttpSocket::BodyTooLarge) {
        return localText(encoding, socket.isDownloadPending() ? kDownloadTooLarge : kAnswerTooLarge,
                         socket.getBodyLimit());
    }
    if (socket.getErrorLocation() == CHttpSocket::TooManyInterimAnswers) {
        return localText(encoding, kTooManyInterimAnswers, CHttpSocket::kMaxInterimAnswers);
    }
    return localText(encoding, ours(kExchangeFailed));
}

// The first two fields of a text answer, all that is read of it: the server chooses how many follow.
std::vector<std::string> fieldsOf(const std::string& body, int encoding) {
    std::vector<std::string> fields;
    splitTextEscaped(body.c_str(), fields, ",", std::string(), encoding, 2);
    return fields;
}

// An answer "NG" with the server's message, which goes to the script as the error: a message longer than
// any text a script may hold is no answer of a save server.
bool isServerMessage(const std::vector<std::string>& reply) {
    return reply.size() >= 2 && reply[0] == "NG" && reply[1].size() <= CCompute::kMaxTextBytes;
}

// The server's time of its copy: a decimal number of seconds, with an optional sign, between blanks or line
// ends, read whole in 64 bits (a time after 2038 is a time like any other); false for anything else, which
// read as far as it goes would be some other time ("1e10" as 1), and for a number no 64 bits hold.
bool readServerTime(const std::string& field, int64_t& time) {
    const char* kSpace = " \t\r\n";
    const size_t first = field.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        return false;
    }
    const std::string text = field.substr(first, field.find_last_not_of(kSpace) + 1 - first);
    const bool negative = text[0] == '-';
    const size_t digits = negative || text[0] == '+' ? 1 : 0;
    uint64_t value = 0;
    if (!parseDigits(std::string_view(text).substr(digits), INT64_MAX, value)) {
        return false;
    }
    time = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
}

// The kind of save file the engine writes under the name, in the game's encoding.
char saveKindOfFile(const std::string& file, int encoding) {
    return saveKindOfName(encodingToUtf8(file, encoding));
}

// The multipart body of an upload: the text fields, then the file's bytes as they were read, between the
// text before them and the end of the body. The delimiter chosen goes to delimiter.
std::vector<std::pair<CHttpSocket::Block, size_t>> uploadBody(const SSaveServerRequest& request,
                                                             const std::string& bareName, int64_t localTime,
                                                             CHttpSocket::Block bytes, size_t size,
                                                             std::string& delimiter) {
    auto part = [](const std::string& name, const std::string& body) {
        return std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=\"" + name + "\"",
                                                body);
    };
    const std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
        part("mode", "up"),         part("appname", request.appname), part("id", request.id),
        part("pass", request.pass), part("filename", bareName),       part("filetime", std::to_string(localTime)),
    };
    delimiter =
        chooseMultipartDelimiter(parts, std::string_view(reinterpret_cast<const char*>(bytes.get()), size));
    std::string head;
    for (const auto& text : parts) {
        head += multipartPartStart(delimiter, text->getHeader()) + text->getBodyText() + "\r\n";
    }
    head += multipartPartStart(delimiter, "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                                              request.file + "\"\r\nContent-Type: application/octet-stream");
    const std::string tail = "\r\n" + delimiter + "--\r\n";
    auto blockOf = [](const std::string& text) {
        auto block = std::make_unique_for_overwrite<uint8_t[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        return std::make_pair(std::move(block), text.size());
    };
    std::vector<std::pair<CHttpSocket::Block, size_t>> body;
    body.push_back(blockOf(head));
    body.emplace_back(std::move(bytes), size);
    body.push_back(blockOf(tail));
    return body;
}

// The save that the player's link leads to out of the save folder, read whole once, at the exchange's start:
// its bytes go up as they were read, and the server's copy goes through the link while the file is as it was.
struct SLinkedSave {
    // The file, links resolved; empty when the name stays in the folder.
    std::string target;
    std::vector<uint8_t> bytes;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
};

// The size and time of the file at target, which tell it from one written since; false when they cannot be
// read.
bool stampOf(const std::string& target, std::uintmax_t& size, std::filesystem::file_time_type& written) {
    std::error_code error;
    size = std::filesystem::file_size(target, error);
    if (!error) {
        written = std::filesystem::last_write_time(target, error);
    }
    return !error;
}

// Whether target (links resolved) is the linked save, as it was when it was read.
bool isLinkedSaveAsRead(const SLinkedSave& linked, const std::string& target) {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    return !linked.target.empty() && target == linked.target && stampOf(target, size, written) &&
           size == linked.size && written == linked.written;
}

// The file that a name of the save folder leads to, links resolved; empty when there is none.
std::string resolvedSaveFile(const std::string& file, int encoding) {
    std::string path;
    if (!toSystemPath(file, encoding, EFileBase::Save, path)) {
        return std::string();
    }
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? std::string() : target.string();
}

// Whether "unison" may keep the file in step: a file that stays in the save folder, or that the player's
// link there leads to when it is a save of the file's kind (as a save writes through it), whose name can
// stand between the quotation marks of a part header. Such a save is read here, whole, into linked.
bool isSyncableSaveFile(const std::string& file, int encoding, SLinkedSave& linked) {
    if (file.find_first_of("\"\r\n") != std::string::npos) {
        return false;
    }
    // The player's link to a save of the file's kind kept elsewhere (a synchronised folder) is taken as a
    // save takes it; nothing else outside the folder is read or replaced.
    const char kind = saveKindOfFile(file, encoding);
    return !leavesSaveFolder(file, encoding, [&](const std::string& target) {
        SLinkedSave read;
        read.target = target;
        // Stamped before it is read: a write meanwhile makes it another file than the one read.
        if (!stampOf(target, read.size, read.written) || !isSaveFileOfKind(target, kind, &read.bytes)) {
            return false;
        }
        linked = std::move(read);
        return true;
    });
}

}  // namespace

void placeDownload(SSaveServerOutcome& outcome, int encoding) {
    if (outcome.download != nullptr) {
        takeReplacedLink();
        if (outcome.download->commit()) {
            outcome.error = localText(encoding, ours(kExchangeFailed));
        }
        outcome.replacedLink = takeReplacedLink();
    }
    outcome.download.reset();
}

ELocalFile readLocalFile(CFile& file, CHttpSocket::Block& bytes, size_t& size) {
    const long length = file.getSize();
    if (length < 0) {
        return ELocalFile::Unreadable;
    }
    if (static_cast<unsigned long>(length) > savefile::kMaxFileBytes) {
        return ELocalFile::TooLarge;
    }
    bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length));
    size = 0;
    while (size < static_cast<size_t>(length)) {
        const unsigned n =
            file.read(bytes.get() + size, static_cast<unsigned>(static_cast<size_t>(length) - size));
        if (n == 0) {
            // The file shrank while read (or the read failed): what came is torn and never goes up.
            return ELocalFile::Unreadable;
        }
        size += n;
    }
    // Nor does the start of a file that grew.
    uint8_t more = 0;
    return file.read(&more, 1) == 0 ? ELocalFile::Read : ELocalFile::Unreadable;
}

SSaveServerOutcome exchangeWithSaveServer(ISocketSystem& sockets, const SSaveServerRequest& request,
                                          const std::atomic<bool>& stop) {
    const int encoding = request.encoding;
    SSaveServerOutcome outcome;
    // Each failure is one of our messages, made in the game's encoding.
    auto fail = [&](const std::string& message) {
        outcome.error = message;
        return std::move(outcome);
    };
    auto requestFailed = [&](EExchange result, const CHttpSocket& socket) {
        outcome.error = exchangeError(result, socket, request);
        outcome.serverSilent = result == EExchange::Silent;
        return std::move(outcome);
    };
    // Only a file of the save folder, or the save of its kind a player's link there leads to, is read, sent
    // or replaced, whatever name a script (or a variable a slot restored) gives.
    SLinkedSave linked;
    if (!isSyncableSaveFile(request.file, encoding, linked)) {
        return fail(localText(encoding, ours(kBadFileName)));
    }
    const char kind = saveKindOfFile(request.file, encoding);
    const std::string bareName = CFileName(request.file).getFileName();
    const std::string fields = "&appname=" + urlEncode(request.appname) + "&id=" + urlEncode(request.id) +
                               "&pass=" + urlEncode(request.pass) + "&filename=" + urlEncode(bareName);
    const CUrl serverUrl = CUrl::ofAddress(request.server);
    if (serverUrl.isScheme("https")) {
        return fail(localText(encoding, ours(kNoTls)));
    }
    // Taken as 16 bits, a port beyond 65535 would send the password to another service; a URL that gives a
    // path without a server names no one to send it to.
    if (!isUrlPortInRange(serverUrl.getPort()) || serverUrl.getHost().empty()) {
        return fail(localText(encoding, ours(kConnectFailed)));
    }
    // The fields go after the server's own path and query (a second "?" when it has one); its fragment stays.
    const std::string serverTarget = serverUrl.getRequestPath();
    const auto port = static_cast<uint16_t>(serverUrl.getPort());
    auto makeSocket = [&]() {
        auto socket = std::make_unique<CHttpSocket>(sockets, serverUrl.getHost(), port);
        socket->setEncoding(encoding);
        socket->setNonBlocking();
        return socket;
    };

    CExchangeBounds bounds(request);
    // The server's time of its copy.
    std::string answer;
    {
        auto socket = makeSocket();
        if (socket->sendGet(serverTarget + "?mode=info" + fields)) {
            return fail(localText(encoding, ours(kConnectFailed)));
        }
        const EExchange result = finishRequest(*socket, answer, bounds, stop);
        if (result != EExchange::Complete) {
            return requestFailed(result, *socket);
        }
    }
    std::vector<std::string> reply = fieldsOf(answer, encoding);
    if (isServerMessage(reply)) {
        outcome.error = reply[1];
        return outcome;
    }
    int64_t serverTime = 0;
    if (reply.size() < 2 || reply[0] != "OK" || !readServerTime(reply[1], serverTime)) {
        return fail(localText(encoding, ours(kBadInformation)));
    }
    const int64_t localTime =
        static_cast<int64_t>(getFileModifiedTime(request.file, nullptr, encoding, EFileBase::Save));

    if (localTime <= serverTime) {
        // Only an upload sends the linked save's bytes; a download needs no more than what identifies it.
        std::vector<uint8_t>().swap(linked.bytes);
    }
    if (localTime < serverTime) {
        // The server's copy may replace the local file only once a 200 answer has brought all of it, and only
        // when it is no larger than a save file the engine loads and decodes as one; it is kept beside the
        // local file for the caller to put in its place.
        auto socket = makeSocket();
        const auto check = std::make_shared<CServerCopyCheck>(kind);
        // The copy follows a link of the save folder by the rule a save follows; the linked save read at the
        // start is not read again while it is as it was.
        socket->setDownloadFile(request.file, EFileBase::Save, true, savefile::kMaxFileBytes, check,
                                [kind, &linked](const std::string& target) {
                                    return isLinkedSaveAsRead(linked, target) ||
                                           isSaveFileOfKind(target, kind);
                                });
        socket->keepFinishedDownload();
        if (socket->sendGet(serverTarget + "?mode=down" + fields)) {
            return fail(localText(encoding, ours(kConnectFailed)));
        }
        std::string unused;
        const EExchange result = finishRequest(*socket, unused, bounds, stop);
        if (result == EExchange::Failed && socket->getErrorLocation() == CHttpSocket::DownloadRefused) {
            return fail(localText(encoding, kRefusedCopy, ours(describeSaveRefusal(check->getRefusal()))));
        }
        if (result != EExchange::Complete) {
            return requestFailed(result, *socket);
        }
        if (socket->getStatusCode() != 200) {
            return fail(localText(encoding, ours(kBadDownload)));
        }
        outcome.download = socket->takeFinishedDownload();
        outcome.slot = check->takeSlot();
        return outcome;
    }
    if (localTime == serverTime) {
        return outcome;
    }

    CHttpSocket::Block bytes;
    size_t size = 0;
    ELocalFile read = ELocalFile::Read;
    if (isLinkedSaveAsRead(linked, resolvedSaveFile(request.file, encoding))) {
        // The linked save goes up as it was read and checked.
        size = linked.bytes.size();
        bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        if (size != 0) {
            std::memcpy(bytes.get(), linked.bytes.data(), size);
        }
        std::vector<uint8_t>().swap(linked.bytes);
    } else {
        CFile file;
        file.setEncoding(encoding);
        file.setBase(EFileBase::Save);
        read = file.open(request.file.c_str()) ? ELocalFile::Unreadable : readLocalFile(file, bytes, size);
        // A link out of the folder that was written or turned elsewhere since: what goes up must still be a
        // save of its kind.
        if (read == ELocalFile::Read && !linked.target.empty() &&
            checkSaveFile(bytes.get(), size, kind) != ESaveRefusal::None) {
            return fail(localText(encoding, ours(kBadFileName)));
        }
    }
    switch (read) {
        case ELocalFile::Unreadable:
            return fail(localText(encoding, ours(kCannotOpen)));
        case ELocalFile::TooLarge:
            return fail(localText(encoding, kUploadTooLarge, savefile::kMaxFileBytes));
        case ELocalFile::Read:
            break;
    }
    std::string delimiter;
    auto body = uploadBody(request, bareName, localTime, std::move(bytes), size, delimiter);
    auto socket = makeSocket();
    socket->setRequestHeaders({{"Content-Type", "multipart/form-data; boundary=" + delimiter.substr(2)}});
    if (socket->sendRequestBlocks(serverTarget, std::move(body))) {
        return fail(localText(encoding, ours(kConnectFailed)));
    }
    const EExchange result = finishRequest(*socket, answer, bounds, stop);
    if (result != EExchange::Complete) {
        return requestFailed(result, *socket);
    }
    reply = fieldsOf(answer, encoding);
    if (isServerMessage(reply)) {
        outcome.error = reply[1];
    } else if (reply.empty() || reply[0] != "OK") {
        return fail(localText(encoding, ours(kBadUpload)));
    }
    return outcome;
}

CSaveServerExchange::CSaveServerExchange(ISocketSystem& sockets, SSaveServerRequest request) {
    const int encoding = request.encoding;
    try {
        thread = std::thread([this, &sockets, request = std::move(request)]() {
            outcome = exchangeWithSaveServer(sockets, request, stopping);
            done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error& error) {
        // No thread to spare: the exchange ends before it began, and says why.
        outcome.error = localText(encoding, kNoThread, ours(error.what()));
        done.store(true, std::memory_order_release);
    }
}

CSaveServerExchange::~CSaveServerExchange() {
    stop();
}

void CSaveServerExchange::stop() {
    stopping.store(true, std::memory_order_relaxed);
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace velmora
