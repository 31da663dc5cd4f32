#pragma once

#include <string>
#include <string_view>

#include "foundation/CFileName.h"

namespace velmora {

// A URL, or a reference to one, read as RFC 3986 reads it: the scheme (letters first, then letters, digits,
// "+", "-" or "." up to a ":" that comes before any "/", "?" or "#"), the authority after "//" (user,
// host, port), the path, the query from "?" and the fragment from "#". A URL with a scheme or an authority
// has its "." and ".." segments removed; a relative reference keeps them until it is resolved against the
// URL it was found in. Delimiters are plain bytes: none of them is ever a byte of a multibyte character in
// the engine's encodings.
class CUrl : public CFileName {
public:
    explicit CUrl(const std::string& text);

    // A server's address as a script gives it: a URL, or a server name without a scheme and "//", with a
    // port, path and query if any ("example.com/x", "localhost:8080/x"), which names that server over http
    // as games have always written it. A URL that gives a scheme and a path without a server ("http:/x",
    // "file:///x") stays as it is and names no server.
    static CUrl ofAddress(const std::string& text);

    // The URL that a request for target (a path and query) to host and port asked for.
    static CUrl ofRequest(const std::string& host, int port, const std::string& target);

    // The URL that reference names when it is found in this one (RFC 3986 section 5.2): an absolute URL is
    // itself, "//host/path" keeps this scheme, "/path" this server, "path" goes beside this path, "?query"
    // replaces the query, "#fragment" and "" name this URL itself.
    CUrl resolve(const std::string& reference) const;

    // As written, without its ":"; empty for a relative reference.
    const std::string& getScheme() const { return scheme; }
    // Whether the scheme is name, in any letter case.
    bool isScheme(std::string_view name) const;
    bool hasAuthority() const { return authorityGiven; }
    // The host name, or the address between "[" and "]"; empty without an authority.
    const std::string& getHost() const { return host; }
    // The port digits read as a decimal number: 0 when the URL names none, -1 when they are no number, at
    // most INT32_MAX.
    int getPort() const;
    // With its "?" ("?" alone for an empty query); empty when there is none. The same for the fragment.
    const std::string& getQuery() const { return query; }
    const std::string& getFragment() const { return fragment; }
    // What a request line names: the path ("/" when empty) and the query. Never the fragment, which only
    // the engine reads.
    std::string getRequestPath() const;
    // The reference written back from its parts (RFC 3986 section 5.3).
    std::string getText() const;

private:
    void setAuthority(const std::string& text);
    void setPath(std::string text);

    std::string scheme;
    bool authorityGiven = false;
    std::string authority;
    std::string host;
    std::string port;
    std::string query;
    std::string fragment;
};

// The Host field of a request to host and port: an IPv6 address between brackets, followed by the port
// unless it is 80 (0 stands for 80).
std::string hostField(const std::string& host, int port);

}  // namespace velmora
