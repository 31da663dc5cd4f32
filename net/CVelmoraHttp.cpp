#include "net/CVelmoraHttp.h"

#include <cstdio>
#include <map>
#include <vector>

#include "foundation/CBinaryStream.h"
#include "foundation/CFileName.h"
#include "foundation/CMemory.h"
#include "foundation/CUrl.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/LocalText.h"
#include "foundation/TextEncoding.h"
#include "net/CHttpSocket.h"
#include "net/CMimeMultiPart.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "script/tags/GameFolders.h"

namespace velmora {

namespace {

const char kBadUrl[] = "ドメインが見つからないか、不正なURLです";
const char kSendFailed[] = "サーバとの通信に失敗しました";
const char kReceiveFailed[] = "サーバからの受信に失敗しました";
const char kNoTls[] = "https の URL には対応していません (TLS がありません)";
const char kAnswerTooLarge[] = "サーバの応答が大きすぎます（%zu バイトまで）。";
const char kCutShort[] = "サーバが応答を最後まで送らずに接続を閉じました。";
const char kTooManyInterimAnswers[] = "サーバの途中応答が多すぎます（%d 個まで）。";
const char kRedirectNotHttp[] = "http 以外の URL への転送には対応していません。";
const char kBadPort[] = "URL のポート番号が 1 から 65535 の範囲にありません";
const char kNoHost[] = "URL にサーバ名がありません（http://サーバ名/パス の形で書きます）";
const char kTwoLocations[] = "転送先 (Location) が一つに決まらない転送には対応していません。";
const char kFileNotFound[] = "%sパラメータで指定されたファイルが見つかりません。";
const char kNoValue[] = "%sパラメータに対応する %sパラメータまたは %sパラメータがありません。";
const char kSilent[] = "サーバとの通信が %u 秒のあいだ途絶えたため、打ち切りました";
const char kTooSlow[] = "サーバとの通信が遅すぎるため、打ち切りました（%u 秒で %llu バイト未満）";

// A form-data name or file name between double quotation marks; the marks and line breaks inside it are
// percent-encoded so that the name cannot end the part's header.
std::string quotedFormName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// The whole file, through the pack-aware file layer; null when it cannot be opened.
std::shared_ptr<CMemory> readGameFile(const std::string& name) {
    CVelmoraPackFile file;
    if (file.open(name.c_str())) {
        return nullptr;
    }
    std::string bytes;
    char buffer[64 * 1024];
    unsigned n;
    while ((n = file.read(buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, n);
    }
    auto memory = CMemory::copyOf(bytes.data(), bytes.size());
    return memory != nullptr ? memory : CMemory::create(0);
}

}  // namespace

CVelmoraHttp::CVelmoraHttp(CVelmora* engine) : engine(engine) {}

CVelmoraHttp::~CVelmoraHttp() = default;

void CVelmoraHttp::dropSocket() {
    socket.reset();
    waitingForSaves = false;
}

bool CVelmoraHttp::execute(const CScriptBlock& block) {
    if (socket != nullptr) {
        return true;
    }
    tag = block;
    silence = CSilenceClock();
    const std::string url = tag.getParam("url");
    const CUrl parsed = CUrl::ofAddress(url);
    if (parsed.isScheme("https")) {
        engine->logBlock(CVelmora::LogError, &tag, kNoTls);
        finish(StartFailed, kNoTls, 0, 0);
        return false;
    }
    // Taken as 16 bits, 83271 would reach port 17735 and 65536 port 80.
    if (!isUrlPortInRange(parsed.getPort())) {
        engine->logBlock(CVelmora::LogError, &tag, kBadPort);
        finish(StartFailed, kBadUrl, 0, 0);
        return false;
    }
    // A URL that gives a path without a server ("http:/x", "file:///x") asks nothing of anyone.
    if (parsed.getHost().empty()) {
        engine->logBlock(CVelmora::LogError, &tag, kNoHost);
        finish(StartFailed, kBadUrl, 0, 0);
        return false;
    }
    // The answer is written, and files are sent, only inside the game and save folders, whatever name a
    // script (or a variable a slot restored) gives.
    if (tag.hasParam("filename") &&
        !isInGameOrSaveFolder(tag.getParam("filename"), engine->textEncoding, EFileBase::Game)) {
        char refused[128];
        std::snprintf(refused, sizeof refused, kOutsideGameFolders, "filename");
        // The log takes our texts as formats, in UTF-8, and writes them in the game's encoding.
        engine->logBlock(CVelmora::LogError, &tag, kOutsideGameFolders, "filename");
        finish(StartFailed, refused, 0, 0);
        return false;
    }
    socket = std::make_shared<CHttpSocket>(engine->getSocketSystem(), parsed.getHost(),
                                           static_cast<uint16_t>(parsed.getPort()));
    socket->setNonBlocking();

    std::map<std::string, std::string> headers;
    for (int n = 0;; ++n) {
        std::string key = "header_key" + std::to_string(n);
        std::string value = "header_value" + std::to_string(n);
        if (!tag.hasParam(key) || !tag.hasParam(value)) {
            break;
        }
        headers[tag.getParam(key)] = tag.getParam(value);
    }
    if (tag.hasParam("filename")) {
        socket->setDownloadFile(tag.getParam("filename"));
    }

    const std::string path = parsed.getRequestPath();
    if ((tag.name == "httppost" && formSendsFiles()) || replacesPendingFile()) {
        // A save made just before may be a file the form sends: the form is made once the saves so far are on
        // the disk, the frames going on meanwhile however long the writer takes (the global files may wait for
        // another copy of the game). An answer that replaces a file whose exchange with a save server has not
        // ended is asked for once it has, so that the file ends as the later tag leaves it.
        engine->getSaveData().commitGlobals();
        formHeaders = std::move(headers);
        formPath = path;
        waitingForSaves = true;
        return false;
    }
    if (sendRequest(headers, path)) {
        finishWithError(StartFailed, kBadUrl);
    }
    return false;
}

bool CVelmoraHttp::sendRequest(std::map<std::string, std::string>& headers, const std::string& path) {
    if (tag.name == "httppost") {
        return sendForm(headers, path);
    }
    socket->setRequestHeaders(headers);
    return socket->sendGet(path);
}

bool CVelmoraHttp::replacesPendingFile() const {
    return tag.hasParam("filename") &&
           engine->getSaveData().isServerExchangePending(tag.getParam("filename"), EFileBase::Game);
}

bool CVelmoraHttp::sendForm(std::map<std::string, std::string>& headers, const std::string& path) {
    std::string form;
    std::vector<std::shared_ptr<CMimeMultiPart>> parts;
    bool hasFile = false;
    for (int n = 0;; ++n) {
        const std::string number = std::to_string(n);
        const std::string keyName = "key" + number;
        if (!tag.hasParam(keyName)) {
            break;
        }
        const std::string valueName = "value" + number;
        const std::string fileName = "file" + number;
        const std::string& key = tag.getParam(keyName);
        const std::string header = "Content-Disposition: form-data; name=" + quotedFormName(key);
        if (tag.hasParam(valueName)) {
            const std::string& value = tag.getParam(valueName);
            if (!form.empty()) {
                form += '&';
            }
            form += key + "=" + value;
            parts.push_back(std::make_shared<CMimeMultiPart>(header, value));
        } else if (tag.hasParam(fileName)) {
            const std::string& file = tag.getParam(fileName);
            if (!isInGameOrSaveFolder(file, engine->textEncoding, EFileBase::Game)) {
                engine->logBlock(CVelmora::LogError, &tag, kOutsideGameFolders, fileName.c_str());
                continue;
            }
            auto data = readGameFile(file);
            if (data == nullptr) {
                engine->logBlock(CVelmora::LogError, &tag, kFileNotFound, fileName.c_str());
                continue;
            }
            CFileName name(file);
            parts.push_back(std::make_shared<CMimeMultiPart>(
                header + "; filename=" + quotedFormName(name.getFileName()), std::move(data)));
            hasFile = true;
        } else {
            engine->logBlock(CVelmora::LogError, &tag, kNoValue, keyName.c_str(), valueName.c_str(),
                             fileName.c_str());
        }
    }
    if (!hasFile) {
        headers["Content-Type"] = "application/x-www-form-urlencoded";
        socket->setRequestHeaders(headers);
        return socket->sendRequest(path, reinterpret_cast<const uint8_t*>(form.data()), form.size());
    }
    CBinaryStream stream;
    std::string boundary = writeMultipart(stream, parts);
    headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    socket->setRequestHeaders(headers);
    std::shared_ptr<CMemory> body = stream.flatten();
    static const uint8_t kEmpty = 0;
    return socket->sendRequest(path, body != nullptr ? body->getData() : &kEmpty,
                               body != nullptr ? static_cast<size_t>(body->getSize()) : 0);
}

bool CVelmoraHttp::formSendsFiles(bool pendingExchangeOnly) const {
    for (int n = 0; tag.hasParam("key" + std::to_string(n)); ++n) {
        const std::string number = std::to_string(n);
        if (!tag.hasParam("value" + number) && tag.hasParam("file" + number) &&
            (!pendingExchangeOnly ||
             engine->getSaveData().isServerExchangePending(tag.getParam("file" + number), EFileBase::Game))) {
            return true;
        }
    }
    return false;
}

void CVelmoraHttp::poll() {
    if (socket == nullptr) {
        return;
    }
    if (waitingForSaves) {
        // A file that a save server may still replace is sent, or written, once its exchange has ended.
        if (!engine->getSaveData().areWritesDone() || formSendsFiles(true) || replacesPendingFile()) {
            return;
        }
        waitingForSaves = false;
        // The request starts now: its silence too.
        silence = CSilenceClock();
        if (sendRequest(formHeaders, formPath)) {
            finishWithError(StartFailed, kBadUrl);
        }
        return;
    }
    const bool sending = socket->getPendingSendSize() != 0;
    if (sending ? stepSending() : stepReceiving()) {
        return;
    }
    // A request that has stopped moving (a server that answers nothing, or reads nothing more, a name server
    // that never replies), or that crawls (a byte now and then), cannot keep the script waiting; one that
    // moves faster runs to its end, however long.
    silence.note(socket->getBytesMoved());
    const CSilenceClock::EPassed passed = silence.passed();
    if (passed != CSilenceClock::EPassed::No) {
        const unsigned seconds = (silence.getLimit() + 999) / 1000;
        char reason[160];
        if (passed == CSilenceClock::EPassed::Silence) {
            std::snprintf(reason, sizeof reason, kSilent, seconds);
        } else {
            std::snprintf(reason, sizeof reason, kTooSlow, seconds,
                          static_cast<unsigned long long>(silence.getFloorBytes()));
        }
        engine->logBlock(CVelmora::LogError, &tag, "%s",
                         localText(engine->textEncoding, "%s。", ours(reason)).c_str());
        finish(sending ? SendFailed : ReceiveFailed, reason,
               passed == CSilenceClock::EPassed::Silence ? kSilenceLocation : kFloorLocation, 0);
    }
}

bool CVelmoraHttp::stepSending() {
    if (!socket->flushSendQueue()) {
        return false;
    }
    // The host name's lookup answers after the request has started: its failure is still the URL's.
    if (socket->getErrorLocation() == CClientSocket::ResolveFailed) {
        finishWithError(StartFailed, kBadUrl);
    } else {
        finishWithError(SendFailed, kSendFailed);
    }
    return true;
}

bool CVelmoraHttp::stepReceiving() {
    bool downloading = socket->isDownloadPending();
    CHttpSocket::Block body;
    size_t length = 0;
    if (socket->receiveResponse(body, length)) {
        if (socket->getErrorLocation() == CHttpSocket::BodyTooLarge) {
            engine->logBlock(CVelmora::LogError, &tag, kAnswerTooLarge, socket->getBodyLimit());
        } else if (socket->getErrorLocation() == CHttpSocket::PeerClosed) {
            engine->logBlock(CVelmora::LogError, &tag, kCutShort);
        } else if (socket->getErrorLocation() == CHttpSocket::RedirectNotHttp) {
            engine->logBlock(CVelmora::LogError, &tag, kRedirectNotHttp);
        } else if (socket->getErrorLocation() == CHttpSocket::TwoLocations) {
            engine->logBlock(CVelmora::LogError, &tag, kTwoLocations);
        } else if (socket->getErrorLocation() == CHttpSocket::TooManyInterimAnswers) {
            engine->logBlock(CVelmora::LogError, &tag, kTooManyInterimAnswers,
                             CHttpSocket::kMaxInterimAnswers);
        }
        finishWithError(ReceiveFailed, kReceiveFailed);
        return true;
    }
    if (body != nullptr || (downloading && !socket->isDownloadPending())) {
        // The body as text ends at its first zero byte.
        std::string text =
            body != nullptr ? std::string(reinterpret_cast<const char*>(body.get())) : std::string();
        finish(socket->getStatusCode(), text, 0, 0);
        return true;
    }
    return false;
}

void CVelmoraHttp::finishWithError(int code, const char* message) {
    int location = socket != nullptr ? socket->getErrorLocation() : 0;
    int error = socket != nullptr ? socket->getSocketError() : 0;
    finish(code, message, location, error);
}

void CVelmoraHttp::finish(int code, const std::string& message, int location, int socketError) {
    // The request is over before anything runs that could start the next one.
    socket.reset();
    const CScriptBlock target = tag;
    CVelmoraVariables& variables = engine->getVariables();
    variables.setInt(target.getParam("varname_code"), code);
    if (code < 0) {
        variables.setString(target.getParam("varname_data"), localText(engine->textEncoding, "%s (%d,%d)",
                                                                       ours(message), location, socketError));
    } else {
        variables.setString(target.getParam("varname_data"), message);
    }
    // A request that ended while a later wait held the script (a Lua hook's, around a save) has its event
    // delivered once the script can take it.
    engine->deliverEvent(target, CVelmora::HttpWait);
}

}  // namespace velmora
