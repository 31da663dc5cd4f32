// URLs as RFC 3986 reads them: their parts, what a request for one names, and references resolved against a
// base, with the RFC's own examples.
#include <gtest/gtest.h>

#include <climits>

#include "foundation/CUrl.h"

namespace velmora {
namespace {

struct SPartsCase {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
    const char* requestPath;
};

TEST(CUrl, PartsAndTheRequestPath) {
    const SPartsCase cases[] = {
        {"xy://srv:8080/a/./b/../c?x=1#top", "xy", "srv", 8080, "/a/c", "?x=1", "#top", "/a/c?x=1"},
        {"xy://[::1]:81/p", "xy", "::1", 81, "/p", "", "", "/p"},
        {"xy://[::1]", "xy", "::1", 0, "", "", "", "/"},
        {"xy://srv", "xy", "srv", 0, "", "", "", "/"},
        {"http://h/p#frag", "http", "h", 0, "/p", "", "#frag", "/p"},
        {"http://h/p?q#a?b", "http", "h", 0, "/p", "?q", "#a?b", "/p?q"},
        {"http://h/p?#", "http", "h", 0, "/p", "?", "#", "/p?"},
        // The scheme is the one at the start; a "://" further on is a path's or a query's.
        {"http://h:18231?k=/v", "http", "h", 18231, "", "?k=/v", "", "/?k=/v"},
        {"/p?next=http://127.0.0.2:18231/x", "", "", 0, "/p", "?next=http://127.0.0.2:18231/x", "",
         "/p?next=http://127.0.0.2:18231/x"},
        {"/p/http://h/x", "", "", 0, "/p/http://h/x", "", "", "/p/http://h/x"},
        {"1x://h/p", "", "", 0, "1x://h/p", "", "", "/1x://h/p"},
        {"a+b-c.d://h/p", "a+b-c.d", "h", 0, "/p", "", "", "/p"},
        // Without "//" nothing names a server.
        {"host/x", "", "", 0, "host/x", "", "", "/host/x"},
        {"localhost:8080/x", "localhost", "", 0, "8080/x", "", "", "/8080/x"},
        {"http:/x", "http", "", 0, "/x", "", "", "/x"},
        {"//h:81/x", "", "h", 81, "/x", "", "", "/x"},
        // The user's part is no part of the host.
        {"http://user:pw@h:81/x", "http", "h", 81, "/x", "", "", "/x"},
        // A relative path keeps its dots until it is resolved.
        {"../g/./h", "", "", 0, "../g/./h", "", "", "/../g/./h"},
        {"", "", "", 0, "", "", "", "/"},
    };
    for (const SPartsCase& c : cases) {
        SCOPED_TRACE(c.text);
        const CUrl url(c.text);
        EXPECT_EQ(url.getScheme(), c.scheme);
        EXPECT_EQ(url.getHost(), c.host);
        EXPECT_EQ(url.getPort(), c.port);
        EXPECT_EQ(url.getPath(), c.path);
        EXPECT_EQ(url.getQuery(), c.query);
        EXPECT_EQ(url.getFragment(), c.fragment);
        EXPECT_EQ(url.getRequestPath(), c.requestPath);
    }
    EXPECT_EQ(CUrl("xy://srv/dir/file.txt").getFileName(), "file.txt");
    EXPECT_TRUE(CUrl("HTTPS://h/").isScheme("https"));
    EXPECT_FALSE(CUrl("https-x://h/").isScheme("https"));
}

// The port digits as a number: none is 0, anything but digits is -1, and a number past any port stays past.
TEST(CUrl, Ports) {
    const struct {
        const char* text;
        int port;
    } cases[] = {
        {"http://h/", 0},
        {"http://h:/", 0},
        {"http://h:0/", 0},
        {"http://h:80/", 80},
        {"http://h:65535/", 65535},
        {"http://h:65536/", 65536},
        {"http://h:-80/", -1},
        {"http://h:+80/", -1},
        {"http://h:8o/", -1},
        {"http://[::1]x/", -1},
        {"http://h:99999999999/", INT_MAX},
        {"http://h:1:2/", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CUrl(c.text).getPort(), c.port) << c.text;
    }
}

TEST(CUrl, HostField) {
    EXPECT_EQ(hostField("127.0.0.1", 18231), "127.0.0.1:18231");
    EXPECT_EQ(hostField("example.com", 80), "example.com");
    EXPECT_EQ(hostField("example.com", 0), "example.com");
    EXPECT_EQ(hostField("::1", 18231), "[::1]:18231");
    EXPECT_EQ(hostField("::1", 80), "[::1]");
    EXPECT_EQ(CUrl::ofRequest("::1", 8080, "/d/p?q").getText(), "http://[::1]:8080/d/p?q");
    EXPECT_EQ(CUrl::ofRequest("h", 80, "p").getText(), "http://h/p");
}

struct SResolveCase {
    const char* reference;
    const char* target;
};

// RFC 3986 section 5.4, against its base "http://a/b/c/d;p?q".
TEST(CUrl, ResolvesTheExamplesOfRfc3986) {
    const SResolveCase normal[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
    };
    const SResolveCase abnormal[] = {
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    const CUrl base("http://a/b/c/d;p?q");
    for (const SResolveCase& c : normal) {
        EXPECT_EQ(base.resolve(c.reference).getText(), c.target) << "normal: " << c.reference;
    }
    for (const SResolveCase& c : abnormal) {
        EXPECT_EQ(base.resolve(c.reference).getText(), c.target) << "abnormal: " << c.reference;
    }
}

// What a redirect's location names, from the request "GET /dir/page?q=1" to h:81: the server and the request
// line. A "://" inside the path or query names no server, an empty location is the request itself, a
// fragment keeps the query and never goes into the request.
TEST(CUrl, ResolvesLocationsAgainstTheRequest) {
    const SResolveCase cases[] = {
        {"/p?next=http://127.0.0.2:18231/x", "h:81 /p?next=http://127.0.0.2:18231/x"},
        {"/p/http://127.0.0.2:18231/x", "h:81 /p/http://127.0.0.2:18231/x"},
        {"", "h:81 /dir/page?q=1"},
        {"#frag", "h:81 /dir/page?q=1"},
        {"x#frag", "h:81 /dir/x"},
        {"?q=2", "h:81 /dir/page?q=2"},
        {"../x", "h:81 /x"},
        {"//g/x", "g:0 /x"},
        {"http://g:18231?k=/v", "g:18231 /?k=/v"},
        {"http://[::1]:18231/y#frag", "::1:18231 /y"},
    };
    const CUrl request = CUrl::ofRequest("h", 81, "/dir/page?q=1");
    for (const SResolveCase& c : cases) {
        const CUrl target = request.resolve(c.reference);
        EXPECT_EQ(target.getHost() + ":" + std::to_string(target.getPort()) + " " + target.getRequestPath(),
                  c.target)
            << c.reference;
    }
}

// A script's address: a server written without "http://" is that server over http; a URL that gives a path
// and no server stays without one.
TEST(CUrl, AddressesAsScriptsWriteThem) {
    const SResolveCase cases[] = {
        {"http://h:81/a?b#c", "http h:81 /a?b"},
        {"h/a", "http h:0 /a"},
        {"localhost:8080/a?k=http://g/x", "http localhost:8080 /a?k=http://g/x"},
        {"127.0.0.1:8080", "http 127.0.0.1:8080 /"},
        {"[::1]:8080/a", "http ::1:8080 /a"},
        {"//g/x", " g:0 /x"},
        {"http:/x", "http :0 /x"},
        {"file:///x", "file :0 /x"},
        {"", " :0 /"},
    };
    for (const SResolveCase& c : cases) {
        const CUrl url = CUrl::ofAddress(c.reference);
        EXPECT_EQ(url.getScheme() + " " + url.getHost() + ":" + std::to_string(url.getPort()) + " " +
                      url.getRequestPath(),
                  c.target)
            << c.reference;
    }
}

}  // namespace
}  // namespace velmora
