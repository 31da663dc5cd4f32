// Keeping one save file in step with a save server: the server's time of its copy is compared with the
// local file's, then the older side receives the newer copy. The exchange blocks the main thread, a step at
// a time with a millisecond between steps, up to a time limit.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "foundation/CBinaryStream.h"
#include "foundation/CFileName.h"
#include "foundation/CMemory.h"
#include "foundation/CUrl.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FileSystem.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "net/CHttpSocket.h"
#include "net/CMimeMultiPart.h"
#include "save/CSaveData.h"
#include "save/SaveContainer.h"
#include "script/CCompute.h"
#include "script/CVelmora.h"

namespace velmora {

namespace {

const char kConnectFailed[] = "サーバへの接続に失敗しました";
const char kExchangeFailed[] = "サーバとの通信中に問題が発生しました";
const char kBadInformation[] = "情報取得中にサーバが不正な応答を返しました";
const char kBadDownload[] = "ダウンロード中にサーバが不正な応答を返しました";
const char kCannotOpen[] = "指定されたファイルが開けません";
const char kBadUpload[] = "アップロード中にサーバが不正な応答を返しました";
const char kNoAnswer[] = "サーバから応答がありませんでした";
const char kNoTls[] = "https の URL には対応していません (TLS がありません)";
const char kDownloadTooLarge[] = "ダウンロードするファイルが大きすぎます（%zu バイトまで）";
const char kAnswerTooLarge[] = "サーバの応答が大きすぎます（%zu バイトまで）";

// No single request of the exchange may hold the game longer than this.
constexpr auto kRequestLimit = std::chrono::seconds(30);

enum class EExchange { Complete, Failed, TimedOut };

// Sends what the socket has queued and reads the answer until it is complete. With a download the answer
// goes to the socket's file, else its body to body.
EExchange finishExchange(CHttpSocket& socket, std::string& body) {
    const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    const bool downloading = socket.isDownloadPending();
    for (;;) {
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
                return EExchange::Complete;
            }
            if (downloading && !socket.isDownloadPending()) {
                return EExchange::Complete;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return EExchange::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string exchangeError(EExchange result, const CHttpSocket& socket) {
    if (result == EExchange::TimedOut) {
        return kNoAnswer;
    }
    if (socket.getErrorLocation() == CHttpSocket::BodyTooLarge) {
        char text[160];
        std::snprintf(text, sizeof text, socket.isDownloadPending() ? kDownloadTooLarge : kAnswerTooLarge,
                      socket.getBodyLimit());
        return text;
    }
    return kExchangeFailed;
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

std::string readLocalFile(const std::string& path, int encoding, bool& failed) {
    CVelmoraPackFile file;
    file.setEncoding(encoding);
    file.setBase(EFileBase::Save);
    failed = file.open(path.c_str());
    std::string bytes;
    if (failed) {
        return bytes;
    }
    char buffer[64 * 1024];
    unsigned n;
    while ((n = file.read(buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, n);
    }
    return bytes;
}

}  // namespace

void CSaveData::syncWithServer(std::string& error, const std::string& file, const std::string& server,
                               const std::string& appname, const std::string& id, const std::string& pass) {
    const int encoding = engine->textEncoding;
    // Messages are the game's text; ours are written in UTF-8.
    auto fail = [&](const std::string& message) { error = utf8ToEncoding(message, encoding); };
    error.clear();
    // The local file as the game last saved it.
    flushWrites();

    const std::string bareName = CFileName(file).getFileName();
    const std::string fields = "&appname=" + urlEncode(appname) + "&id=" + urlEncode(id) +
                               "&pass=" + urlEncode(pass) + "&filename=" + urlEncode(bareName);
    const CUrl serverUrl(server);
    if (lowerCaseText(serverUrl.getScheme(), kEncodingUtf8) == "https://") {
        fail(kNoTls);
        return;
    }
    // Taken as 16 bits, a port beyond 65535 would send the password to another service.
    if (!isUrlPortInRange(serverUrl.getPort())) {
        fail(kConnectFailed);
        return;
    }
    const auto port = static_cast<uint16_t>(serverUrl.getPort());

    // The server's time of its copy.
    const std::string informationUrl = server + "?mode=info" + fields;
    std::string answer;
    {
        CHttpSocket socket(engine->getSocketSystem(), serverUrl.getHost(), port);
        socket.setEncoding(encoding);
        socket.setNonBlocking();
        if (socket.sendGet(requestPathOf(CUrl(informationUrl), informationUrl))) {
            fail(kConnectFailed);
            return;
        }
        const EExchange result = finishExchange(socket, answer);
        if (result != EExchange::Complete) {
            fail(exchangeError(result, socket));
            return;
        }
    }
    std::vector<std::string> reply = fieldsOf(answer, encoding);
    if (isServerMessage(reply)) {
        error = reply[1];
        return;
    }
    if (reply.size() < 2 || reply[0] != "OK") {
        fail(kBadInformation);
        return;
    }
    const int64_t serverTime = strtol32(reply[1].c_str(), nullptr, 10);
    const int64_t localTime =
        static_cast<int64_t>(getFileModifiedTime(file, nullptr, encoding, EFileBase::Save));

    if (localTime < serverTime) {
        // The server's copy replaces the local file only once a 200 answer has brought all of it, and only
        // when it is no larger than a save file the engine loads.
        const std::string downloadUrl = server + "?mode=down" + fields;
        CHttpSocket socket(engine->getSocketSystem(), serverUrl.getHost(), port);
        socket.setEncoding(encoding);
        socket.setNonBlocking();
        socket.setDownloadFile(file, EFileBase::Save, true, savefile::kMaxFileBytes);
        if (socket.sendGet(requestPathOf(CUrl(downloadUrl), downloadUrl))) {
            fail(kConnectFailed);
            return;
        }
        std::string unused;
        const EExchange result = finishExchange(socket, unused);
        if (result != EExchange::Complete) {
            fail(exchangeError(result, socket));
        } else if (socket.getStatusCode() != 200) {
            fail(kBadDownload);
        }
        return;
    }
    if (localTime == serverTime) {
        return;
    }

    bool unreadable = false;
    const std::string bytes = readLocalFile(file, encoding, unreadable);
    if (unreadable) {
        fail(kCannotOpen);
        return;
    }
    auto part = [](const std::string& name, const std::string& body) {
        return std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=\"" + name + "\"",
                                                body);
    };
    std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
        part("mode", "up"), part("appname", appname),   part("id", id),
        part("pass", pass), part("filename", bareName), part("filetime", std::to_string(localTime)),
    };
    parts.push_back(
        std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=\"file\"; filename=\"" + file +
                                             "\"\r\nContent-Type: application/octet-stream",
                                         CMemory::copyOf(bytes.data(), bytes.size())));
    CBinaryStream stream;
    const std::string boundary = writeMultipart(stream, parts);
    std::shared_ptr<CMemory> body = stream.flatten();

    CHttpSocket socket(engine->getSocketSystem(), serverUrl.getHost(), port);
    socket.setEncoding(encoding);
    socket.setNonBlocking();
    socket.setRequestHeaders({{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    static const uint8_t kEmpty = 0;
    if (socket.sendRequest(requestPathOf(serverUrl, server), body != nullptr ? body->getData() : &kEmpty,
                           body != nullptr ? static_cast<size_t>(body->getSize()) : 0)) {
        fail(kConnectFailed);
        return;
    }
    const EExchange result = finishExchange(socket, answer);
    if (result != EExchange::Complete) {
        fail(exchangeError(result, socket));
        return;
    }
    reply = fieldsOf(answer, encoding);
    if (isServerMessage(reply)) {
        error = reply[1];
    } else if (reply.empty() || reply[0] != "OK") {
        fail(kBadUpload);
    }
}

}  // namespace velmora
