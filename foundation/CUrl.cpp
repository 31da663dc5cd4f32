/*
 * Parses a URL or relative reference into scheme, authority, path, query and fragment, and builds
 * further URLs from those parts. The constructor splits the text left to right: setAuthority
 * derives host and port, and setPath stores the path and then calls the inherited scan. resolve
 * merges a reference with this URL and removes dot segments. getText joins the stored parts back
 * together.
 */
#include "foundation/CUrl.h"

#include <cstdint>

#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The output's last segment goes, with the "/" before it.
void dropLastSegment(std::string& output) {
    // Without any slash the output empties; "/a/b" becomes "/a".
    const size_t slash = output.rfind('/');
    output.resize(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4: "." and ".." segments are taken away, a ".." with the segment before it.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        // Leading "../" and "./" are dropped unchanged; they only arise at the start of a relative
        // input.
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Only two bytes go, so the "/" stays to begin the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            // Tracing "/a/b/../c": output reaches "/a/b", then "/../c" leaves "/c" and drops "/b",
            // and the result is "/a/c".
            input.remove_prefix(3);
            dropLastSegment(output);
        } else if (input == "/..") {
            input = "/";
            dropLastSegment(output);
        } else if (input == "." || input == "..") {
            input = std::string_view();
        } else {
            // The search starts at 1, so a leading "/" is appended with its segment.
            const size_t end = input.find('/', 1);
            output.append(input.substr(0, end));
            input.remove_prefix(end == std::string_view::npos ? input.size() : end);
        }
    }
    return output;
}

}  // namespace

CUrl::CUrl(const std::string& text) : CFileName(std::string()) {
    backslashIsSeparator = false;
    size_t pos = 0;
    // A scheme needs a leading letter and a run of scheme characters ending in ":". In "a/b:c" the
    // "/" stops the run, so there is none, while "localhost:8080" yields the scheme "localhost".
    if (!text.empty() && isLetter(text[0])) {
        size_t end = 1;
        while (end < text.size() && isSchemeCharacter(text[end])) {
            ++end;
        }
        if (end < text.size() && text[end] == ':') {
            scheme = text.substr(0, end);
            pos = end + 1;
        }
    }
    if (text.compare(pos, 2, "//") == 0) {
        // The authority ends at the first "/", "?" or "#", or at the end of the text.
        const size_t end = std::min(text.find_first_of("/?#", pos + 2), text.size());
        setAuthority(text.substr(pos + 2, end - pos - 2));
        pos = end;
    }
    const size_t pathEnd = std::min(text.find_first_of("?#", pos), text.size());
    std::string written = text.substr(pos, pathEnd - pos);
    pos = pathEnd;
    // The query keeps its "?" and the fragment its "#"; either is empty when absent.
    if (pos < text.size() && text[pos] == '?') {
        const size_t end = std::min(text.find('#', pos), text.size());
        query = text.substr(pos, end - pos);
        pos = end;
    }
    fragment = text.substr(pos);
    // A relative path keeps its dots until it is resolved: "../g" is another place than "g".
    setPath(scheme.empty() && !authorityGiven ? std::move(written) : removeDotSegments(written));
}

CUrl CUrl::ofAddress(const std::string& text) {
    CUrl url(text);
    // "localhost:8080/x" reads as the scheme "localhost" with the path "8080/x": a scheme of a URL that
    // names a place is followed by a path ("/..."), never by a port's digits.
    const bool namesPlace =
        url.authorityGiven || (!url.scheme.empty() && text.compare(url.scheme.size() + 1, 1, "/") == 0);
    return namesPlace || text.empty() ? url : CUrl("http://" + text);
}

CUrl CUrl::ofRequest(const std::string& host, int port, const std::string& target) {
    return CUrl("http://" + hostField(host, port) + (target.empty() || target[0] != '/' ? "/" : "") + target);
}

CUrl CUrl::resolve(const std::string& reference) const {
    CUrl target(reference);
    // The constructor has already removed the dot segments of an absolute reference.
    if (!target.scheme.empty()) {
        return target;
    }
    target.scheme = scheme;
    if (target.authorityGiven) {
        return target;
    }
    target.authorityGiven = authorityGiven;
    target.authority = authority;
    target.host = host;
    target.port = port;
    // An empty path takes this URL's path, and this query unless the reference gives one. The
    // fragment always comes from the reference.
    if (target.path.empty()) {
        if (target.query.empty()) {
            target.query = query;
        }
        target.setPath(path);
    } else if (target.path[0] == '/') {
        target.setPath(removeDotSegments(target.path));
    } else if (authorityGiven && path.empty()) {
        // A base with an authority but an empty path counts as "/" when merged.
        target.setPath(removeDotSegments("/" + target.path));
    } else {
        // Base "/a/b" and "../c" merge to "/a/../c" and then "/c". A base without "/" gives npos +
        // 1 = 0, which is an empty prefix.
        target.setPath(removeDotSegments(path.substr(0, path.rfind('/') + 1) + target.path));
    }
    return target;
}

// Only the scheme is lower-cased, so name must be given in lower case to match.
bool CUrl::isScheme(std::string_view name) const {
    return lowerCaseText(scheme, kEncodingUtf8) == name;
}

int CUrl::getPort() const {
    if (port.empty()) {
        return 0;
    }
    // A port such as "8o" gives -1. An empty port (as in "host:") returns 0 above.
    if (port.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    uint64_t value = 0;
    // When parseDigits fails on the all-digit text, the result is INT32_MAX.
    return parseDigits(port, INT32_MAX, value) ? static_cast<int>(value) : INT32_MAX;
}

std::string CUrl::getRequestPath() const {
    return (path.empty() || path[0] != '/' ? "/" : "") + path + query;
}

std::string CUrl::getText() const {
    std::string text;
    if (!scheme.empty()) {
        text += scheme + ":";
    }
    if (authorityGiven) {
        text += "//" + authority;
    }
    return text + path + query + fragment;
}

void CUrl::setAuthority(const std::string& text) {
    authorityGiven = true;
    authority = text;
    // The user's part is never sent: the host is what follows its "@".
    const size_t at = text.rfind('@');
    // The last "@" separates the user part, so an "@" inside it does not cut the host.
    const std::string hostAndPort = at == std::string::npos ? text : text.substr(at + 1);
    if (!hostAndPort.empty() && hostAndPort[0] == '[') {
        const size_t close = hostAndPort.find(']');
        // Without "]" the whole text becomes the host and the port stays as it was.
        if (close == std::string::npos) {
            host = hostAndPort;
            return;
        }
        host = hostAndPort.substr(1, close - 1);
        // Anything but ":" after the address is no port.
        const std::string rest = hostAndPort.substr(close + 1);
        // "[::1]x" gives the port "x", which getPort reports as -1.
        port = rest.starts_with(":") ? rest.substr(1) : rest;
        return;
    }
    // "host:80" gives the port "80". "host" leaves the port empty.
    const size_t colon = hostAndPort.find(':');
    host = hostAndPort.substr(0, colon);
    if (colon != std::string::npos) {
        port = hostAndPort.substr(colon + 1);
    }
}

void CUrl::setPath(std::string text) {
    path = std::move(text);
    scan();
}

std::string hostField(const std::string& host, int port) {
    // Any host containing ":" is taken as an IPv6 address and bracketed.
    std::string field = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 0 && port != 80) {
        field += ":" + std::to_string(port);
    }
    return field;
}

}  // namespace velmora
