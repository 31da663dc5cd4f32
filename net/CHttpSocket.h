#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/FilePaths.h"
#include "net/CClientSocket.h"

namespace velmora {

// Looks at a download's body as it arrives and tells at the end whether it may replace the file (a save
// server's copy must be a save of the file's kind).
class IDownloadCheck {
public:
    virtual ~IDownloadCheck() = default;
    virtual void take(const uint8_t* bytes, size_t length) = 0;
    // After the whole body: true when it may replace the file.
    virtual bool accepts() = 0;
};

// An HTTP/1.1 client on one connection: it writes GET and POST requests and reads the answer one step per
// call, with a counted (Content-Length) or chunked body, redirects of GET requests and the server closing
// the connection. The body is collected in memory or written to a download file. One object can carry
// several requests over a kept-alive connection, one after another.
class CHttpSocket : public CClientSocket {
public:
    // Failure locations of this class (socket error 0); the socket's own are CClientSocket's.
    enum EHttpLocation : int {
        UnsafeRequest = 90,           // a header, the host or the user agent holds a line break
        PeerClosed = 165,             // the server closed the connection before the answer was whole
        BadStatusLine = 235,          // no "HTTP/x.y", a space and three digits, ended by CR LF
        HeaderBlockTooLong = 240,     // the header block passed kMaxHeaderBytes
        TooManyInterimAnswers = 245,  // more than kMaxInterimAnswers interim answers came before the answer
        EmptyHeaderName = 255,
        BadHeaderName = 256,   // a header line without a colon, or a blank in its name
        HeaderHoldsNul = 257,  // a NUL byte anywhere in the header block
        BadHeaderValue = 269,  // a header value is not ended by CR LF
        UnknownTransferCoding = 323,
        NoBodyLength = 333,      // neither Content-Length nor chunked coding
        LengthAndCoding = 334,   // both Content-Length and Transfer-Encoding: the body has two framings
        BadContentLength = 343,  // Content-Length is not an unsigned 32-bit decimal number, or folded
        TwoLengths = 344,        // Content-Length given twice with different values
        StoreBodyEndFailed = 353,
        StoreBodyPieceFailed = 368,
        BodyTooLarge = 380,         // a body would pass its bound: kMaxMemoryBody, or the download's
        BadChunkSize = 415,         // a chunk size line without digits, too long or too large
        ChunkFramingTooLong = 416,  // the chunk size lines and line ends passed their allowance
        BadChunkEnd = 418,          // a chunk's data is not followed by CR LF: it runs past its size
        TrailersTooLong = 419,      // the trailer lines after the last chunk passed kMaxHeaderBytes
        StoreChunkEndFailed = 426,
        StoreChunkPieceFailed = 441,
        NothingDownloaded = 522,     // a download completed without any data (no file was made)
        DownloadCommitFailed = 530,  // the finished download could not replace the file
        DownloadRefused = 531,       // the download's check refused the whole body
        TooManyRedirects = 540,
        RedirectNotHttp = 541,         // the location is of another scheme than http (there is no TLS)
        RedirectPortOutOfRange = 542,  // the location names a port outside 1 to 65535
        TwoLocations = 543,            // a redirect gives its location twice, or folds it over lines
    };

    static constexpr size_t kMaxHeaderBytes = 64 * 1024;
    // Interim answers (1xx but 101: "100 Continue", "103 Early Hints") passed over before an answer; a server
    // that sends more keeps a request going on nothing but them.
    static constexpr int kMaxInterimAnswers = 32;
    static constexpr size_t kMaxMemoryBody = 64u * 1024 * 1024;
    // A download's bound unless its caller gives a smaller one: a script's download ("httpget" with a
    // "filename") writes no more than this into the game folder.
    static constexpr size_t kMaxDownloadBytes = size_t{1} << 30;
    static constexpr size_t kMaxChunkSizeLine = 1024;
    // The chunk size lines (with their extensions) and the line ends after chunk data of one answer may
    // take this many bytes, and kChunkFramingPerBodyByte more for every body byte received, so that a
    // server cannot keep a request running on framing around a trickle of body. The smallest chunks, with
    // their sizes padded to eight digits, need 12 bytes per body byte.
    static constexpr size_t kChunkFramingAllowance = 64 * 1024;
    static constexpr size_t kChunkFramingPerBodyByte = 16;
    static constexpr int kMaxRedirects = 10;

    // A port of 0 means 80.
    CHttpSocket(ISocketSystem& sockets, const std::string& host, uint16_t port);
    ~CHttpSocket() override;

    // The text encoding of the download file's path.
    virtual int getEncoding() const { return encoding; }
    virtual void setEncoding(int value) { encoding = value; }
    // Blocking requests (they wait until the answer is complete). True on failure.
    virtual bool get(const std::string& path, Block& body, size_t& length);
    virtual bool get(const std::string& path, Block& body);
    virtual bool request(const std::string& path, const uint8_t* body, size_t bodyLength, Block& out,
                         size_t& outLength);
    virtual bool post(const std::string& path, const uint8_t* body, size_t bodyLength, Block& out);
    // Queues the request (a POST when body is given, even an empty one) and flushes once. True on failure.
    virtual bool sendGet(const std::string& path);
    virtual bool sendRequest(const std::string& path, const uint8_t* body, size_t bodyLength);
    // A POST whose body is sent as these blocks one after another, each as it is (a file read into one of
    // them is never copied again). True on failure.
    bool sendRequestBlocks(const std::string& path, std::vector<std::pair<Block, size_t>> body);
    // Bytes held for the answer being read: received blocks, the header text, the line being read and the
    // body kept in memory.
    size_t getHeldBytes() const;
    // One step of reading the answer. The response is complete when a body block is handed out (the
    // body and a zero byte), or, for a download, when isDownloadPending turns false (length then holds
    // the file's size). Until then success with nothing handed out.
    virtual bool receiveResponse(Block& body, size_t& length);
    virtual int getStatusCode() const { return statusCode; }
    // Headers of the response being read: lower-cased names, values as received.
    virtual std::map<std::string, std::string> getResponseHeaders() const { return responseHeaders; }
    virtual void setRequestHeaders(const std::map<std::string, std::string>& headers) {
        requestHeaders = headers;
    }
    virtual void setUserAgent(const std::string& text) { userAgent = text; }
    // The next response's body goes to this file (in the socket's encoding, below base). The file is
    // written beside the old one and replaces it only when the whole body has arrived; with onlyWhenOk it
    // replaces it only after a 200 answer. A body that announces or brings more than maxBytes fails
    // (BodyTooLarge) and leaves nothing behind; so does one that check, when given, refuses at its end
    // (DownloadRefused). A link at path is written through only where followLink says so (CAtomicFile).
    virtual void setDownloadFile(const std::string& path, EFileBase base = EFileBase::Game,
                                 bool onlyWhenOk = false, size_t maxBytes = kMaxDownloadBytes,
                                 std::shared_ptr<IDownloadCheck> check = nullptr,
                                 TFollowLink followLink = nullptr);
    bool isDownloadPending() const { return !downloadPath.empty(); }
    // The next download that succeeds does not replace its file: it stays whole beside it, flushed to the
    // disk, for the caller to commit where nothing else can write the file in between (takeFinishedDownload).
    void keepFinishedDownload() { keepingDownload = true; }
    // The download kept so, once complete; null before, or when none was kept.
    std::unique_ptr<CAtomicFile> takeFinishedDownload();
    // The bound of the body being read: the download's, or kMaxMemoryBody.
    size_t getBodyLimit() const { return downloadPath.empty() ? kMaxMemoryBody : downloadLimit; }

    // keep 0: everything of the response goes; keep 1: the last received block stays, with any unread
    // bytes of it, as the start of the next response.
    void resetResponse(int keep);

protected:
    // Body bytes: into the download file or, in memory, as a piece of the received blocks. True on failure.
    bool storeBody(const uint8_t* bytes, size_t length);

private:
    enum class EState {
        Idle,
        HeaderBlock,
        CountedBody,
        ChunkSizeLine,
        ChunkData,
        ChunkEnd,
        Trailers,
        Complete
    };
    enum EScan { WantCr, AfterCr, AfterCrLf, AfterCrLfCr, End };

    bool sendRequestText(const std::string& path, const uint8_t* body, size_t bodyLength);
    // The request line and headers; empty (with the failure recorded) when a header could split the request.
    std::string requestHead(const std::string& path, bool post, size_t bodyLength);
    bool failResponse(int location);
    // Reads the header text into statusCode and responseHeaders; the failure location or 0.
    int parseHeaderBlock();
    // Whether the answer being read sends a GET elsewhere: 301, 302, 303 or 307 (with a location).
    bool followsRedirect() const;
    // After the headers: a redirect, the body's kind, or a failure. True on failure.
    bool startBody(bool& redirected);
    bool followRedirect();
    // Bytes of the current buffer up to limit, stored; true on failure (with the location set).
    bool takeBody(size_t limit, size_t& counted, int partLocation, int wholeLocation);
    bool completeResponse(Block& body, size_t& length);
    // Room for needed body bytes and a zero byte after them; true when the body would pass its limit.
    bool reserveBody(size_t needed);
    // Counts one byte of chunk framing; true when the answer's framing passes its allowance.
    bool countChunkFraming();

    int encoding;
    std::map<std::string, std::string> requestHeaders;
    std::string userAgent = "CHttpSocket/1.0 (Windows) Velmora Framework";
    bool lastRequestWasPost = false;
    // The path of the last request sent, against which a redirect's relative location is read.
    std::string requestPath = "/";
    int redirects = 0;

    EState state = EState::Idle;
    bool needMore = true;
    const uint8_t* current = nullptr;
    size_t remaining = 0;
    // The block the current buffer points into, with its allocated size; nothing refers to older ones.
    Block receivedBlock;
    size_t receivedBlockSize = 0;
    std::string headerText;
    int scanner = WantCr;
    int statusCode = 0;
    std::map<std::string, std::string> responseHeaders;
    uint32_t contentLength = 0;
    size_t receivedCount = 0;
    size_t chunkSize = 0;
    std::string chunkSizeLine;
    // Bytes of the trailers read so far.
    size_t skippedBytes = 0;
    // Chunk size lines and line ends after chunk data read in this answer.
    size_t chunkFraming = 0;
    // Interim answers passed over before this answer.
    int interimAnswers = 0;

    std::string downloadPath;
    EFileBase downloadBase = EFileBase::Game;
    bool downloadOnlyWhenOk = false;
    size_t downloadLimit = kMaxDownloadBytes;
    std::shared_ptr<IDownloadCheck> downloadCheck;
    TFollowLink downloadFollowLink;
    // A body kept in memory, copied out of the received blocks as it arrives so that nothing else of the
    // answer stays; handed out whole at completion.
    Block bodyBuffer;
    size_t bodyCapacity = 0;
    size_t bodyTotal = 0;
    std::unique_ptr<CAtomicFile> downloadFile;
    size_t downloadedBytes = 0;
    bool keepingDownload = false;
    std::unique_ptr<CAtomicFile> finishedDownload;
};

// Whether a URL's port (CUrl::getPort) names a port: 1 to 65535, or 0 for none (port 80).
inline bool isUrlPortInRange(int port) {
    return port >= 0 && port <= 65535;
}

}  // namespace velmora
