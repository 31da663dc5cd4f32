#include "net/CHttpSocket.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/CAtomicFile.h"
#include "foundation/CUrl.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "platform/ISystemServices.h"

namespace velmora {

namespace {

// The header block ends at the first CR LF CR LF; this is the scanner's step for one byte.
int nextHeaderScan(int scan, char c) {
    switch (scan) {
        case 0:  // want CR
            return c == '\r' ? 1 : 0;
        case 1:  // after CR
            return c == '\n' ? 2 : 0;
        case 2:  // after CR LF
            return c == '\r' ? 3 : 0;
        case 3:  // after CR LF CR
            return c == '\n' ? 4 : 0;
        default:
            return scan;
    }
}

// A line ends at CR LF: want CR (0), after CR (1), end (4).
int nextLineScan(int scan, char c) {
    if (scan == 0 && c == '\r') {
        return 1;
    }
    if (scan == 1 && c == '\n') {
        return 4;
    }
    return 0;
}

bool holdsLineBreak(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Bytes that would end or split the request line are sent percent-encoded.
std::string escapeRequestTarget(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// The hexadecimal size at the start of a chunk size line (its CR LF included), followed by nothing but
// blanks and chunk extensions; false for a line without digits, with anything else after them, or with a
// size that does not fit an int. A line without a size must never read as the last chunk.
bool parseChunkSize(const std::string& line, size_t& size) {
    uint64_t value = 0;
    size_t digits = 0;
    for (char c : line) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
        ++digits;
        if (value > INT32_MAX) {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    size_t rest = digits;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) {
        ++rest;
    }
    if (line.compare(rest, std::string::npos, "\r\n") != 0 && line[rest] != ';') {
        return false;
    }
    size = static_cast<size_t>(value);
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP/x.y", a space and three digits, then a space and the reason or nothing: what else a server sends in
// its place is no answer whose framing can be trusted (a status of "-200" is no status at all).
bool isStatusLine(std::string_view line) {
    constexpr std::string_view kVersion = "HTTP/";
    if (line.size() < 12 || line.substr(0, kVersion.size()) != kVersion || !isDigit(line[5]) ||
        line[6] != '.' || !isDigit(line[7]) || line[8] != ' ') {
        return false;
    }
    return isDigit(line[9]) && isDigit(line[10]) && isDigit(line[11]) &&
           (line.size() == 12 || line[12] == ' ');
}

}  // namespace

CHttpSocket::CHttpSocket(ISocketSystem& sockets, const std::string& host, uint16_t port)
    : CClientSocket(sockets, host, port == 0 ? 80 : port), encoding(g_textEncoding) {}

CHttpSocket::~CHttpSocket() {
    resetResponse(0);
}

bool CHttpSocket::get(const std::string& path, Block& body, size_t& length) {
    return request(path, nullptr, 0, body, length);
}

bool CHttpSocket::get(const std::string& path, Block& body) {
    size_t length = 0;
    return get(path, body, length);
}

bool CHttpSocket::post(const std::string& path, const uint8_t* body, size_t bodyLength, Block& out) {
    size_t length = 0;
    static const uint8_t kEmpty = 0;
    return request(path, body != nullptr ? body : &kEmpty, bodyLength, out, length);
}

bool CHttpSocket::request(const std::string& path, const uint8_t* body, size_t bodyLength, Block& out,
                          size_t& outLength) {
    out.reset();
    if (sendRequest(path, body, bodyLength)) {
        return true;
    }
    while (getPendingSendSize() != 0) {
        pause(true);
        if (flushSendQueue()) {
            return true;
        }
    }
    bool download = isDownloadPending();
    for (;;) {
        if (receiveResponse(out, outLength)) {
            return true;
        }
        if (download ? !isDownloadPending() : out != nullptr) {
            return false;
        }
        pause(false);
    }
}

bool CHttpSocket::sendGet(const std::string& path) {
    return sendRequest(path, nullptr, 0);
}

bool CHttpSocket::sendRequest(const std::string& path, const uint8_t* body, size_t bodyLength) {
    redirects = 0;
    return sendRequestText(path, body, bodyLength);
}

std::string CHttpSocket::requestHead(const std::string& path, bool post, size_t bodyLength) {
    // A line break in any of these would let the text start lines of its own in the request.
    bool unsafe = holdsLineBreak(getHost()) || holdsLineBreak(userAgent);
    for (const auto& [name, value] : requestHeaders) {
        unsafe = unsafe || name.empty() || name.find(':') != std::string::npos || holdsLineBreak(name) ||
                 holdsLineBreak(value);
    }
    if (unsafe) {
        setError(UnsafeRequest, 0);
        return std::string();
    }
    std::string text = post ? "POST " : "GET ";
    if (path.empty() || path[0] != '/') {
        text += '/';
    }
    text += escapeRequestTarget(path);
    text += " HTTP/1.1\r\nHost: ";
    text += hostField(getHost(), getPort());
    text += "\r\nUser-Agent: ";
    text += userAgent;
    text += "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n";
    if (post) {
        text += "Content-Length: ";
        text += std::to_string(bodyLength);
        text += "\r\n";
    }
    for (const auto& [name, value] : requestHeaders) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

bool CHttpSocket::sendRequestText(const std::string& path, const uint8_t* body, size_t bodyLength) {
    const std::string text = requestHead(path, body != nullptr, bodyLength);
    if (text.empty()) {
        return true;
    }
    size_t total = text.size() + (body != nullptr ? bodyLength : 0);
    Block block = std::make_unique<uint8_t[]>(total);
    std::memcpy(block.get(), text.data(), text.size());
    if (body != nullptr && bodyLength != 0) {
        std::memcpy(block.get() + text.size(), body, bodyLength);
    }
    if (send(std::move(block), total)) {
        return true;
    }
    lastRequestWasPost = body != nullptr;
    requestPath = path.empty() || path[0] != '/' ? "/" + path : path;
    return false;
}

bool CHttpSocket::sendRequestBlocks(const std::string& path, std::vector<std::pair<Block, size_t>> body) {
    redirects = 0;
    size_t length = 0;
    for (const auto& [block, size] : body) {
        length += size;
    }
    const std::string text = requestHead(path, true, length);
    if (text.empty()) {
        return true;
    }
    Block head = std::make_unique_for_overwrite<uint8_t[]>(text.size());
    std::memcpy(head.get(), text.data(), text.size());
    if (send(std::move(head), text.size())) {
        return true;
    }
    for (auto& [block, size] : body) {
        if (size != 0 && send(std::move(block), size)) {
            return true;
        }
    }
    lastRequestWasPost = true;
    requestPath = path.empty() || path[0] != '/' ? "/" + path : path;
    return false;
}

void CHttpSocket::setDownloadFile(const std::string& path, EFileBase base, bool onlyWhenOk, size_t maxBytes,
                                  std::shared_ptr<IDownloadCheck> check, TFollowLink followLink) {
    downloadPath = path;
    downloadBase = base;
    downloadOnlyWhenOk = onlyWhenOk;
    downloadLimit = maxBytes;
    downloadCheck = std::move(check);
    downloadFollowLink = std::move(followLink);
}

std::unique_ptr<CAtomicFile> CHttpSocket::takeFinishedDownload() {
    return std::move(finishedDownload);
}

bool CHttpSocket::failResponse(int location) {
    setError(location, 0);
    resetResponse(0);
    return true;
}

size_t CHttpSocket::getHeldBytes() const {
    return receivedBlockSize + headerText.capacity() + chunkSizeLine.capacity() + bodyCapacity;
}

void CHttpSocket::resetResponse(int keep) {
    if (downloadFile != nullptr) {
        // A partly written download never replaces anything.
        downloadFile->abandon();
        downloadFile.reset();
    }
    state = keep > 0 ? EState::HeaderBlock : EState::Idle;
    headerText.clear();
    responseHeaders.clear();
    contentLength = 0;
    receivedCount = 0;
    chunkSize = 0;
    chunkSizeLine.clear();
    // The texts give their memory back: one answer's long header must not stay for the next.
    std::string().swap(headerText);
    std::string().swap(chunkSizeLine);
    skippedBytes = 0;
    chunkFraming = 0;
    interimAnswers = 0;
    bodyBuffer.reset();
    bodyCapacity = 0;
    bodyTotal = 0;
    downloadedBytes = 0;
    if (keep == 0 || remaining == 0) {
        // A kept-alive connection holds no block between answers.
        receivedBlock.reset();
        receivedBlockSize = 0;
        needMore = true;
        current = nullptr;
        remaining = 0;
    } else {
        needMore = false;
    }
}

bool CHttpSocket::reserveBody(size_t needed) {
    if (needed > kMaxMemoryBody) {
        return true;
    }
    if (needed + 1 <= bodyCapacity) {
        return false;
    }
    // Doubling keeps the copies few; a counted body gets its whole size at once.
    size_t capacity = std::max(needed + 1, std::min(bodyCapacity * 2, kMaxMemoryBody + 1));
    if (state == EState::CountedBody) {
        capacity = std::min(capacity, std::max<size_t>(needed, contentLength) + 1);
    }
    Block grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (bodyTotal != 0) {
        std::memcpy(grown.get(), bodyBuffer.get(), bodyTotal);
    }
    bodyBuffer = std::move(grown);
    bodyCapacity = capacity;
    return false;
}

bool CHttpSocket::storeBody(const uint8_t* bytes, size_t length) {
    if (downloadPath.empty()) {
        if (length > kMaxMemoryBody - bodyTotal || reserveBody(bodyTotal + length)) {
            return true;
        }
        if (length != 0) {
            std::memcpy(bodyBuffer.get() + bodyTotal, bytes, length);
            bodyTotal += length;
        }
        return false;
    }
    if (downloadFile == nullptr) {
        auto file = std::make_unique<CAtomicFile>();
        if (file->open(downloadPath, encoding, downloadBase, downloadFollowLink)) {
            return true;
        }
        downloadFile = std::move(file);
    }
    if (length != 0 && downloadFile->write(bytes, length)) {
        return true;
    }
    if (downloadCheck != nullptr && length != 0) {
        downloadCheck->take(bytes, length);
    }
    downloadedBytes += length;
    return false;
}

bool CHttpSocket::countChunkFraming() {
    const size_t body = downloadPath.empty() ? bodyTotal : downloadedBytes;
    return ++chunkFraming > kChunkFramingAllowance + kChunkFramingPerBodyByte * body;
}

bool CHttpSocket::takeBody(size_t limit, size_t& counted, int partLocation, int wholeLocation) {
    size_t take = std::min(limit - counted, remaining);
    // Checked against what is kept, whatever the answer announced: a chunked body announces nothing.
    const size_t kept = downloadPath.empty() ? bodyTotal : downloadedBytes;
    if (take > getBodyLimit() - kept) {
        return failResponse(BodyTooLarge);
    }
    if (storeBody(current, take)) {
        return failResponse(take < remaining ? partLocation : wholeLocation);
    }
    current += take;
    remaining -= take;
    counted += take;
    needMore = remaining == 0;
    return false;
}

int CHttpSocket::parseHeaderBlock() {
    // A NUL byte would end the header text for whatever reads it as a C string: the lines after it would
    // be read one way here and another way there, and the framing among them taken for body.
    if (headerText.find('\0') != std::string::npos) {
        return HeaderHoldsNul;
    }
    const std::string& text = headerText;
    size_t lineEnd = text.find('\r');
    if (lineEnd == std::string::npos || lineEnd + 1 >= text.size() || text[lineEnd + 1] != '\n' ||
        !isStatusLine(std::string_view(text).substr(0, lineEnd))) {
        return BadStatusLine;
    }
    statusCode = atoi32(text.c_str() + 9);
    size_t pos = lineEnd + 2;
    while (pos < text.size() && text.compare(pos, 2, "\r\n") != 0) {
        size_t eol = text.find('\r', pos);
        size_t colon = text.find(':', pos);
        // A line that names no field, before the blank line, could hide a framing header behind it, or make
        // one of a name the server did not mean: the answer is malformed.
        if (colon == std::string::npos || (eol != std::string::npos && colon > eol)) {
            return BadHeaderName;
        }
        std::string name = lowerCaseText(text.substr(pos, colon - pos), kEncodingUtf8);
        if (name.empty()) {
            return EmptyHeaderName;
        }
        if (name.find_first_of(" \t") != std::string::npos) {
            return BadHeaderName;
        }
        size_t start = colon + 1;
        while (start < text.size() && isBlank(text[start])) {
            ++start;
        }
        size_t end = text.find('\r', start);
        if (end == std::string::npos || end + 1 >= text.size() || text[end + 1] != '\n') {
            return BadHeaderValue;
        }
        std::string value = text.substr(start, end - start);
        pos = end + 2;
        // The blanks around a framing value, or a location, are no part of it.
        if (name == "content-length" || name == "transfer-encoding" || name == "location") {
            while (!value.empty() && isBlank(value.back())) {
                value.pop_back();
            }
        }
        // A length or a coding folded over lines would be one its pieces join to, which the server may never
        // have meant: the body's framing must be the one it says.
        if (pos < text.size() && isBlank(text[pos])) {
            if (name == "content-length") {
                return BadContentLength;
            }
            if (name == "transfer-encoding") {
                return UnknownTransferCoding;
            }
            // Nor is a folded location one place to go: joined, its pieces lead where neither says.
            if (name == "location" && followsRedirect()) {
                return TwoLocations;
            }
        }
        // Folded lines continue the value.
        while (pos < text.size() && isBlank(text[pos])) {
            while (pos < text.size() && isBlank(text[pos])) {
                ++pos;
            }
            end = text.find('\r', pos);
            if (end == std::string::npos || end + 1 >= text.size() || text[end + 1] != '\n') {
                return BadHeaderValue;
            }
            value += text.substr(pos, end - pos);
            pos = end + 2;
        }
        // A length given twice is one length only when both say the same: joined, or either one taken,
        // they would make body bytes of framing or framing of body bytes.
        auto [entry, added] = responseHeaders.try_emplace(name, value);
        if (!added && name == "content-length") {
            if (entry->second != value) {
                return TwoLengths;
            }
        } else if (!added) {
            // Two locations are no one place either.
            if (name == "location" && followsRedirect()) {
                return TwoLocations;
            }
            entry->second += value;
        }
    }
    return 0;
}

bool CHttpSocket::followsRedirect() const {
    return !lastRequestWasPost &&
           (statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307);
}

bool CHttpSocket::startBody(bool& redirected) {
    redirected = false;
    if (followsRedirect() && responseHeaders.count("location") != 0) {
        redirected = true;
        return followRedirect();
    }
    auto length = responseHeaders.find("content-length");
    auto coding = responseHeaders.find("transfer-encoding");
    // Which of the two frames the body is the server's secret: taking either one could make data of the
    // other's framing.
    if (length != responseHeaders.end() && coding != responseHeaders.end()) {
        return failResponse(LengthAndCoding);
    }
    if (length != responseHeaders.end()) {
        uint64_t value = 0;
        if (!parseDigits(length->second, UINT32_MAX, value)) {
            return failResponse(BadContentLength);
        }
        // A body announced beyond its bound is refused before anything of it is kept.
        if (value > getBodyLimit() ||
            (downloadPath.empty() && reserveBody(std::min<size_t>(value, kMaxReceiveSize)))) {
            return failResponse(BodyTooLarge);
        }
        contentLength = static_cast<uint32_t>(value);
        receivedCount = 0;
        state = value == 0 ? EState::Complete : EState::CountedBody;
        return false;
    }
    if (coding != responseHeaders.end()) {
        if (coding->second != "chunked") {
            return failResponse(UnknownTransferCoding);
        }
        state = EState::ChunkSizeLine;
        scanner = WantCr;
        chunkSizeLine.clear();
        return false;
    }
    return failResponse(NoBodyLength);
}

bool CHttpSocket::followRedirect() {
    if (++redirects > kMaxRedirects) {
        return failResponse(TooManyRedirects);
    }
    // The location is a reference found in the answer to this request: "/path", "path", "?query" or
    // "//host/path" lead from here, and a "://" inside a path or query is no scheme's.
    const CUrl url = CUrl::ofRequest(getHost(), getPort(), requestPath).resolve(responseHeaders["location"]);
    // Only plain HTTP to a server: there is no TLS, and a location of another scheme (a file) is no server's
    // path.
    if (!url.isScheme("http") || url.getHost().empty()) {
        return failResponse(RedirectNotHttp);
    }
    if (!isUrlPortInRange(url.getPort())) {
        return failResponse(RedirectPortOutOfRange);
    }
    resetResponse(0);
    close();
    setHost(url.getHost());
    setPort(static_cast<uint16_t>(url.getPort() != 0 ? url.getPort() : 80));
    if (sendRequestText(url.getRequestPath(), nullptr, 0)) {
        return true;
    }
    // A blocking caller reads the answer next, so the request must be out first; a polling caller flushes
    // in its own steps and the frame never waits on a slow server.
    if (!isNonBlocking()) {
        while (getPendingSendSize() != 0) {
            pause(true);
            if (flushSendQueue()) {
                return true;
            }
        }
    }
    state = EState::Idle;
    return false;
}

bool CHttpSocket::completeResponse(Block& body, size_t& length) {
    if (!downloadPath.empty()) {
        if (downloadFile == nullptr) {
            return failResponse(NothingDownloaded);
        }
        length = downloadedBytes;
        if (!downloadOnlyWhenOk || statusCode == 200) {
            if (downloadCheck != nullptr && !downloadCheck->accepts()) {
                return failResponse(DownloadRefused);
            }
            if (keepingDownload) {
                // The commit that follows only renames: the bytes are on the disk already. A flush that
                // fails here fails that commit again, which tells.
                std::FILE* stream = downloadFile->getStream();
                ISystemServices* services = getSystemServices();
                if (stream != nullptr && std::fflush(stream) == 0 && services != nullptr) {
                    services->flushToDisk(stream);
                }
                keepingDownload = false;
                finishedDownload = std::move(downloadFile);
            } else if (downloadFile->commit()) {
                return failResponse(DownloadCommitFailed);
            }
        } else {
            downloadFile->abandon();
        }
        downloadFile.reset();
        downloadPath.clear();
        downloadCheck.reset();
        downloadFollowLink = nullptr;
    } else {
        if (reserveBody(bodyTotal)) {
            return failResponse(BodyTooLarge);
        }
        bodyBuffer[bodyTotal] = 0;
        body = std::move(bodyBuffer);
        bodyCapacity = 0;
        length = bodyTotal;
    }
    auto connection = responseHeaders.find("connection");
    bool closing =
        connection != responseHeaders.end() && lowerCaseText(connection->second, kEncodingUtf8) == "close";
    resetResponse(1);
    if (closing) {
        close();
    }
    return false;
}

bool CHttpSocket::receiveResponse(Block& body, size_t& length) {
    body.reset();
    if (state == EState::Idle) {
        resetResponse(0);
        state = EState::HeaderBlock;
    }
    if (needMore) {
        Block block;
        size_t received = 0;
        const size_t allocated = getReceiveSize() + 1;
        if (receive(block, received)) {
            resetResponse(0);
            return true;
        }
        if (getConnectState() == Disconnected) {
            // An answer shorter than it said is no answer, whatever its framing: a part of it could say
            // something else than the whole (a time, a file), and nothing tells the caller it is a part.
            return failResponse(PeerClosed);
        }
        if (block == nullptr) {
            return false;
        }
        // The body is copied out as it arrives, so the block read before this one is no longer needed.
        current = block.get();
        remaining = received;
        receivedBlock = std::move(block);
        receivedBlockSize = allocated;
        needMore = false;
    }
    for (;;) {
        switch (state) {
            case EState::Idle:
                return false;
            case EState::HeaderBlock: {
                if (headerText.empty()) {
                    scanner = WantCr;
                }
                while (remaining > 0 && scanner != End) {
                    if (headerText.size() >= kMaxHeaderBytes) {
                        return failResponse(HeaderBlockTooLong);
                    }
                    char c = static_cast<char>(*current++);
                    --remaining;
                    headerText += c;
                    scanner = nextHeaderScan(scanner, c);
                }
                if (scanner != End) {
                    needMore = true;
                    return false;
                }
                needMore = remaining == 0;
                int location = parseHeaderBlock();
                if (location != 0) {
                    return failResponse(location);
                }
                // An interim answer only says that the answer is coming (101 asks for another protocol,
                // which no request of ours offers): its headers go, and the next header block is read.
                if (statusCode >= 100 && statusCode < 200 && statusCode != 101) {
                    if (++interimAnswers > kMaxInterimAnswers) {
                        return failResponse(TooManyInterimAnswers);
                    }
                    headerText.clear();
                    responseHeaders.clear();
                    if (remaining == 0) {
                        return false;
                    }
                    break;
                }
                bool redirected = false;
                if (startBody(redirected)) {
                    return true;
                }
                if (redirected) {
                    return false;
                }
                if (state != EState::Complete && remaining == 0) {
                    needMore = true;
                    return false;
                }
                break;
            }
            case EState::CountedBody:
                if (takeBody(contentLength, receivedCount, StoreBodyEndFailed, StoreBodyPieceFailed)) {
                    return true;
                }
                if (receivedCount < contentLength) {
                    return false;
                }
                state = EState::Complete;
                break;
            case EState::ChunkSizeLine: {
                while (remaining > 0 && scanner != End) {
                    if (chunkSizeLine.size() >= kMaxChunkSizeLine) {
                        return failResponse(BadChunkSize);
                    }
                    if (countChunkFraming()) {
                        return failResponse(ChunkFramingTooLong);
                    }
                    char c = static_cast<char>(*current++);
                    --remaining;
                    chunkSizeLine += c;
                    scanner = nextLineScan(scanner, c);
                }
                if (scanner != End) {
                    needMore = true;
                    return false;
                }
                if (!parseChunkSize(chunkSizeLine, chunkSize)) {
                    return failResponse(BadChunkSize);
                }
                chunkSizeLine.clear();
                receivedCount = 0;
                state = EState::ChunkData;
                break;
            }
            case EState::ChunkData:
                if (chunkSize == 0) {
                    // The last chunk still makes the download file, so an empty body gives an empty file.
                    if (storeBody(nullptr, 0)) {
                        return failResponse(StoreChunkEndFailed);
                    }
                } else {
                    if (takeBody(chunkSize, receivedCount, StoreChunkEndFailed, StoreChunkPieceFailed)) {
                        return true;
                    }
                    if (receivedCount < chunkSize) {
                        return false;
                    }
                }
                // After the last chunk come trailer lines up to a blank line, none of which is kept.
                // The trailers' scanner starts as if a line had just ended, so CR LF at once is the blank
                // line.
                state = chunkSize != 0 ? EState::ChunkEnd : EState::Trailers;
                scanner = chunkSize != 0 ? WantCr : AfterCrLf;
                skippedBytes = 0;
                break;
            case EState::ChunkEnd:
                while (remaining > 0 && scanner != End) {
                    if (countChunkFraming()) {
                        return failResponse(ChunkFramingTooLong);
                    }
                    const int next = nextLineScan(scanner, static_cast<char>(*current++));
                    --remaining;
                    // Anything but the line end right after the data is data past the chunk's size: the body
                    // would not be the one the server framed.
                    if (next == WantCr) {
                        return failResponse(BadChunkEnd);
                    }
                    scanner = next;
                }
                if (scanner != End) {
                    needMore = true;
                    return false;
                }
                receivedCount = 0;
                chunkSize = 0;
                scanner = WantCr;
                state = EState::ChunkSizeLine;
                break;
            case EState::Trailers: {
                while (remaining > 0 && scanner != End) {
                    if (skippedBytes >= kMaxHeaderBytes) {
                        return failResponse(TrailersTooLong);
                    }
                    char c = static_cast<char>(*current++);
                    --remaining;
                    ++skippedBytes;
                    scanner = nextHeaderScan(scanner, c);
                }
                if (scanner != End) {
                    needMore = true;
                    return false;
                }
                state = EState::Complete;
                break;
            }
            case EState::Complete:
                return completeResponse(body, length);
        }
    }
}

}  // namespace velmora
