#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/CActor.h"

namespace velmora {

// The actor of an HTTP/1.1 server connection. It parses requests from whatever pieces arrive, accepts GET
// and POST only, collects a POST body by its Content-Length and hands each complete request to onGet or
// onPost, one after another. It also writes responses onto the connection's send queue. A request that
// breaks the rules or the size limits below closes the connection without an answer, so that a peer can
// neither crash the parser nor make it hold memory without bound.
class CHttpActor : public CActor {
public:
    static constexpr size_t kMaxMethod = 16;
    static constexpr size_t kMaxTarget = 8 * 1024;
    static constexpr size_t kMaxVersion = 32;
    static constexpr size_t kMaxHeaderLine = 8 * 1024;
    static constexpr size_t kMaxHeaderLines = 100;
    static constexpr size_t kMaxBody = 16u * 1024 * 1024;
    // A peer that sends requests without reading the answers is cut off once this much waits.
    static constexpr size_t kMaxQueuedAnswers = 16u * 1024 * 1024;

    CHttpActor(std::unique_ptr<ISocket> socket, std::string peer);
    ~CHttpActor() override;

    // Handles the first request of the bytes and keeps the rest for handleUnhandledInput.
    bool onReceive(const uint8_t* bytes, size_t length) override;
    // Done once an answer said "Connection: close" and every answer has left, with no request waiting.
    bool isFinished() override { return closing && !hasPendingSend() && unhandled.empty(); }
    bool hasUnhandledInput() const override { return !unhandled.empty(); }
    bool handleUnhandledInput() override;
    virtual void sendOk(const uint8_t* body, size_t length);
    virtual void sendResponse(const std::string& status, const uint8_t* body, size_t length, bool keepAlive,
                              const std::map<std::string, std::string>& headers);
    virtual void sendResponse(const std::string& status, const uint8_t* body, size_t length, bool keepAlive);
    // path: the request target as received (leading slash and query included, not decoded).
    virtual void onGet(const std::string& path) = 0;
    // body: length bytes followed by a zero byte.
    virtual void onPost(const std::string& path, const uint8_t* body, size_t length) = 0;

    // Consumes a piece of the connection's bytes, every request in it; true refuses the request and closes
    // the connection.
    bool parseRequest(const uint8_t* bytes, size_t length);

    // Headers of the request being handled: lower-cased names.
    const std::map<std::string, std::string>& getRequestHeaders() const { return headers; }
    const std::string& getMethod() const { return method; }

protected:
    // The time the Date header shows; tests fix it.
    virtual std::time_t now() const;

private:
    enum EState { NewRequest, Method, Target, Version, HeaderLines, Complete };

    void clearRequest();
    // Parses from pos on, stopping after one complete request when oneRequest; pos ends where parsing
    // stopped (the length when a zero byte ended the piece). True refuses the request.
    bool parse(const uint8_t* bytes, size_t length, size_t& pos, bool oneRequest);
    // Parses the first request of the bytes and keeps what follows it.
    bool parseOne(const uint8_t* bytes, size_t length);
    // Ends the header line just read; true refuses the request.
    bool endHeaderLine();
    // Runs the complete request once its body is there; true refuses it.
    bool handleComplete(const uint8_t* bytes, size_t length, size_t& pos, bool& waiting);

    int state = NewRequest;
    std::string method;
    bool isPost = false;
    std::string path;
    std::string version;
    bool crSeen = false;
    std::string line;
    std::vector<std::string> headerLines;
    std::map<std::string, std::string> headers;
    bool lengthKnown = false;
    size_t contentLength = 0;
    std::vector<uint8_t> body;
    // The rest of a piece after a complete request, waiting for the server's next turn.
    std::vector<uint8_t> unhandled;
    // An answer without keep-alive was queued: the connection ends after the answers.
    bool closing = false;
};

// "Sun, 03 Mar 2024 09:05:07 GMT" for a time in seconds since 1970.
std::string formatHttpDate(std::time_t time);

}  // namespace velmora
