/*
 * Parses HTTP/1.1 requests for the actors built on CActor and queues their answers. Bytes go
 * through parse, a state machine advanced one character at a time whose state and partial fields
 * persist between calls, so a request may arrive split over any number of receives. onReceive and
 * handleUnhandledInput each let parse finish at most one request and keep the bytes after it in
 * unhandled. handleComplete counts the request and calls onGet or onPost, and sendResponse builds
 * the status line, headers and body into one queued block. Any true result asks the server to
 * close the connection.
 */
#include "net/CHttpActor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string formatHttpDate(std::time_t time) {
    using namespace std::chrono;
    const sys_seconds moment{seconds{static_cast<long long>(time)}};
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    // Seconds since midnight are split into hours, minutes and seconds: 3661 becomes 01:01:01.
    const hh_mm_ss<seconds> clock{moment - day};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %d %02d:%02d:%02d GMT",
                  kWeekdays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                  kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

CHttpActor::CHttpActor(std::unique_ptr<ISocket> socket, std::string peer)
    : CActor(std::move(socket), std::move(peer)) {}

CHttpActor::~CHttpActor() = default;

std::time_t CHttpActor::now() const {
    return std::time(nullptr);
}

void CHttpActor::clearRequest() {
    // Runs when a new request begins, so nothing from the one before carries over.
    method.clear();
    isPost = false;
    path.clear();
    version.clear();
    crSeen = false;
    line.clear();
    headerLines.clear();
    headers.clear();
    lengthKnown = false;
    contentLength = 0;
    body.clear();
}

bool CHttpActor::parseRequest(const uint8_t* bytes, size_t length) {
    size_t pos = 0;
    // Unlike onReceive, this handles every complete request in the bytes and keeps no remainder.
    return parse(bytes, length, pos, false);
}

bool CHttpActor::onReceive(const uint8_t* bytes, size_t length) {
    // Kept bytes are dropped here; the server reads new bytes only once none are left.
    unhandled.clear();
    return parseOne(bytes, length);
}

bool CHttpActor::handleUnhandledInput() {
    std::vector<uint8_t> input;
    // Swapped out first, because parseOne refills unhandled with whatever is still left.
    input.swap(unhandled);
    return parseOne(input.data(), input.size());
}

bool CHttpActor::parseOne(const uint8_t* bytes, size_t length) {
    size_t pos = 0;
    if (parse(bytes, length, pos, true)) {
        unhandled.clear();
        return true;
    }
    if (pos < length) {
        // A zero byte sets pos to length, so nothing after it is kept.
        unhandled.assign(bytes + pos, bytes + length);
    }
    return false;
}

bool CHttpActor::parse(const uint8_t* bytes, size_t length, size_t& pos, bool oneRequest) {
    for (;;) {
        // Complete is checked before the end and zero-byte test, so a POST body may hold zero
        // bytes, and a GET is answered even when its piece ends right after the blank line.
        if (state == Complete) {
            bool waiting = false;
            if (handleComplete(bytes, length, pos, waiting)) {
                return true;
            }
            // waiting means the body needs more bytes than this piece holds.
            if (waiting || oneRequest) {
                return false;
            }
            continue;
        }
        // Outside a body a zero byte ends what this piece says.
        if (pos >= length || bytes[pos] == 0) {
            pos = length;
            return false;
        }
        if (state == NewRequest) {
            clearRequest();
            state = Method;
        }
        const char c = static_cast<char>(bytes[pos++]);
        switch (state) {
            case Method:
                if (c != ' ') {
                    method += c;
                    if (method.size() > kMaxMethod) {
                        return true;
                    }
                    break;
                }
                // The method is upper-cased, so "get" and "Get" count as GET; any other method
                // closes the connection.
                method = upperCaseText(method, kEncodingUtf8);
                if (method == "GET") {
                    isPost = false;
                } else if (method == "POST") {
                    isPost = true;
                } else {
                    return true;
                }
                state = Target;
                break;
            case Target:
                if (c == ' ') {
                    state = Version;
                } else {
                    path += c;
                    if (path.size() > kMaxTarget) {
                        return true;
                    }
                }
                break;
            case Version:
                // A CR must be followed at once by LF; crSeen survives between pieces, so the CR
                // and LF may arrive separately.
                if (crSeen) {
                    if (c != '\n') {
                        return true;
                    }
                    crSeen = false;
                    state = HeaderLines;
                } else if (c == '\r') {
                    crSeen = true;
                } else {
                    version += c;
                    if (version.size() > kMaxVersion) {
                        return true;
                    }
                }
                break;
            case HeaderLines:
                if (crSeen) {
                    if (c != '\n') {
                        return true;
                    }
                    crSeen = false;
                    if (endHeaderLine()) {
                        return true;
                    }
                } else if (c == '\r') {
                    crSeen = true;
                } else {
                    line += c;
                    if (line.size() > kMaxHeaderLine) {
                        return true;
                    }
                }
                break;
            default:
                break;
        }
    }
}

bool CHttpActor::endHeaderLine() {
    // A blank line ends the header block. Each collected line is split at its first colon into a
    // lower-cased name and a value with leading blanks skipped. A later duplicate replaces an
    // earlier one, and a line with no colon is stored whole under its own lower-cased text.
    if (line.empty()) {
        for (const std::string& text : headerLines) {
            size_t colon = text.find(':');
            if (colon == std::string::npos) {
                headers[lowerCaseText(text, kEncodingUtf8)] = text;
                continue;
            }
            size_t start = colon + 1;
            while (start < text.size() && isBlank(text[start])) {
                ++start;
            }
            headers[lowerCaseText(text.substr(0, colon), kEncodingUtf8)] = text.substr(start);
        }
        state = Complete;
        return false;
    }
    if (isBlank(line[0])) {
        // A folded line continues the one before; there is none to continue before the first header.
        if (headerLines.empty()) {
            return true;
        }
        size_t start = 0;
        while (start < line.size() && isBlank(line[start])) {
            ++start;
        }
        // Example: "X-A: one" followed by " two" gives "X-A: onetwo".
        headerLines.back().append(line, start, std::string::npos);
        if (headerLines.back().size() > kMaxHeaderLine) {
            return true;
        }
    } else {
        if (headerLines.size() >= kMaxHeaderLines) {
            return true;
        }
        headerLines.push_back(line);
    }
    line.clear();
    return false;
}

bool CHttpActor::handleComplete(const uint8_t* bytes, size_t length, size_t& pos, bool& waiting) {
    if (!isPost) {
        state = NewRequest;
        countRequest();
        onGet(path);
        // A peer that pipelines requests without reading the answers is closed once the queued
        // answers exceed kMaxQueuedAnswers bytes.
        return getPendingSendSize() > kMaxQueuedAnswers;
    }
    if (!lengthKnown) {
        auto found = headers.find("content-length");
        uint64_t declared = 0;
        // A POST without a Content-Length, or with one that parseDigits rejects against kMaxBody,
        // closes the connection.
        if (found == headers.end() || !parseDigits(found->second, kMaxBody, declared)) {
            return true;
        }
        contentLength = static_cast<size_t>(declared);
        lengthKnown = true;
        body.clear();
    }
    // Only the missing part of the body is taken, so later bytes stay for the next request; with
    // contentLength 10, 4 bytes stored and 20 left in the piece, 6 are taken.
    size_t take = std::min(length - pos, contentLength - body.size());
    body.insert(body.end(), bytes + pos, bytes + pos + take);
    pos += take;
    if (body.size() < contentLength) {
        waiting = true;
        return false;
    }
    // The zero after the body lets onPost read it as a C string; the length passed excludes it.
    body.push_back(0);
    state = NewRequest;
    countRequest();
    onPost(path, body.data(), contentLength);
    body.clear();
    return getPendingSendSize() > kMaxQueuedAnswers;
}

void CHttpActor::sendOk(const uint8_t* bodyBytes, size_t length) {
    sendResponse("200 OK", bodyBytes, length, true);
}

void CHttpActor::sendResponse(const std::string& status, const uint8_t* bodyBytes, size_t length,
                              bool keepAlive) {
    sendResponse(status, bodyBytes, length, keepAlive, {});
}

void CHttpActor::sendResponse(const std::string& status, const uint8_t* bodyBytes, size_t length,
                              bool keepAlive, const std::map<std::string, std::string>& extraHeaders) {
    std::string headerText;
    bool hasType = false;
    for (const auto& [name, value] : extraHeaders) {
        headerText += name + ": " + value + "\r\n";
        // Names are compared lower-cased, so a caller's "content-type" also suppresses the default
        // below.
        hasType = hasType || lowerCaseText(name, kEncodingUtf8) == "content-type";
    }
    if (!hasType) {
        headerText += "Content-Type: text/html\r\n";
    }
    std::string head = "HTTP/1.1 " + status + "\r\nDate: " + formatHttpDate(now()) +
                       "\r\nConnection: " + (keepAlive ? "Keep-Alive" : "close") +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\n" + headerText + "\r\n";
    Block block = std::make_unique<uint8_t[]>(head.size() + length);
    std::memcpy(block.get(), head.data(), head.size());
    if (length != 0) {
        std::memcpy(block.get() + head.size(), bodyBytes, length);
    }
    queueSend(std::move(block), head.size() + length);
    // Once any answer asks to close, closing stays set.
    closing = closing || !keepAlive;
}

}  // namespace velmora
