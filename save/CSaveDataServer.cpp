// Keeping one save file in step with a save server: the server's time of its copy is compared with the
// local file's, then the older side receives the newer copy. The exchange blocks the main thread, a step at
// a time with a millisecond between steps, until it is done, until nothing of it has moved for the silence
// bound, or until a request to end the game stops it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/CFile.h"
#include "foundation/CFileName.h"
#include "foundation/CUrl.h"
#include "foundation/FileSystem.h"
#include "foundation/Numbers.h"
#include "foundation/SaveFolderPath.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "net/CSilenceClock.h"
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
const char kStopped[] = "終了が求められたため、サーバとの通信を中断しました";
const char kNoTls[] = "https の URL には対応していません (TLS がありません)";
const char kDownloadTooLarge[] = "ダウンロードするファイルが大きすぎます（%zu バイトまで）";
const char kAnswerTooLarge[] = "サーバの応答が大きすぎます（%zu バイトまで）";
const char kUploadTooLarge[] = "アップロードするファイルが大きすぎます（%zu バイトまで）";
const char kBadFileName[] = "fileパラメータが不正です（セーブフォルダの中のファイルだけを同期できます）";

enum class EExchange { Complete, Failed, TimedOut, Stopped };

// A server's copy replaces the local file only when it decodes as a save file.
class CServerCopyCheck : public IDownloadCheck {
public:
    void take(const uint8_t* bytes, size_t length) override { container.take(bytes, length); }
    bool accepts() override { return container.decodes(); }

private:
    CSaveContainerCheck container;
};

// Sends what the socket has queued and reads the answer until it is complete. With a download the answer
// goes to the socket's file, else its body to body. A request that moves nothing for the silence bound ends,
// however long one that moves takes, and a request to end stops the exchange where it is (a download then
// leaves nothing behind).
EExchange finishExchange(CHttpSocket& socket, std::string& body) {
    const bool downloading = socket.isDownloadPending();
    CSilenceClock silence;
    for (;;) {
        if (isEndRequested()) {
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
            return EExchange::Complete;
        }
        silence.note(socket.getBytesMoved());
        if (silence.hasPassed()) {
            return EExchange::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string exchangeError(EExchange result, const CHttpSocket& socket) {
    if (result == EExchange::TimedOut) {
        return kNoAnswer;
    }
    if (result == EExchange::Stopped) {
        return kStopped;
    }
    if (socket.getErrorLocation() == CHttpSocket::DownloadRefused) {
        return kBadDownload;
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

// A save file's name that stays in the save folder and can stand between the quotation marks of a part
// header.
bool isSyncableName(const std::string& file, int encoding) {
    return file.find_first_of("\"\r\n") == std::string::npos && !leavesSaveFolder(file, encoding);
}

enum class ELocalFile { Read, Unreadable, TooLarge };

// The whole local file, read once into the block that is sent.
ELocalFile readLocalFile(const std::string& path, int encoding, CHttpSocket::Block& bytes, size_t& size) {
    CFile file;
    file.setEncoding(encoding);
    file.setBase(EFileBase::Save);
    if (file.open(path.c_str())) {
        return ELocalFile::Unreadable;
    }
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
            break;
        }
        size += n;
    }
    return ELocalFile::Read;
}

}  // namespace

void CSaveData::syncWithServer(std::string& error, const std::string& file, const std::string& server,
                               const std::string& appname, const std::string& id, const std::string& pass) {
    const int encoding = engine->textEncoding;
    // Messages are the game's text; ours are written in UTF-8.
    auto fail = [&](const std::string& message) { error = utf8ToEncoding(message, encoding); };
    error.clear();
    // Only a file of the save folder is read, sent or replaced, whatever name a script (or a variable a
    // slot restored) gives.
    if (!isSyncableName(file, encoding)) {
        fail(kBadFileName);
        return;
    }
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
        // when it is no larger than a save file the engine loads and decodes as one.
        const std::string downloadUrl = server + "?mode=down" + fields;
        CHttpSocket socket(engine->getSocketSystem(), serverUrl.getHost(), port);
        socket.setEncoding(encoding);
        socket.setNonBlocking();
        socket.setDownloadFile(file, EFileBase::Save, true, savefile::kMaxFileBytes,
                               std::make_shared<CServerCopyCheck>());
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

    CHttpSocket::Block bytes;
    size_t size = 0;
    switch (readLocalFile(file, encoding, bytes, size)) {
        case ELocalFile::Unreadable:
            fail(kCannotOpen);
            return;
        case ELocalFile::TooLarge: {
            char text[160];
            std::snprintf(text, sizeof text, kUploadTooLarge, savefile::kMaxFileBytes);
            fail(text);
            return;
        }
        case ELocalFile::Read:
            break;
    }
    auto part = [](const std::string& name, const std::string& body) {
        return std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=\"" + name + "\"",
                                                body);
    };
    const std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
        part("mode", "up"), part("appname", appname),   part("id", id),
        part("pass", pass), part("filename", bareName), part("filetime", std::to_string(localTime)),
    };
    // The file's bytes go out as they were read, between the text before them and the end of the body.
    const std::string delimiter =
        chooseMultipartDelimiter(parts, std::string_view(reinterpret_cast<const char*>(bytes.get()), size));
    std::string head;
    for (const auto& text : parts) {
        head += multipartPartStart(delimiter, text->getHeader()) + text->getBodyText() + "\r\n";
    }
    head += multipartPartStart(delimiter, "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                                              file + "\"\r\nContent-Type: application/octet-stream");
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

    CHttpSocket socket(engine->getSocketSystem(), serverUrl.getHost(), port);
    socket.setEncoding(encoding);
    socket.setNonBlocking();
    socket.setRequestHeaders({{"Content-Type", "multipart/form-data; boundary=" + delimiter.substr(2)}});
    if (socket.sendRequestBlocks(requestPathOf(serverUrl, server), std::move(body))) {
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
