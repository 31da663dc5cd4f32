#include <gtest/gtest.h>

#include "foundation/CFileName.h"
#include "foundation/CUrl.h"
#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

class CFileNameTest : public ::testing::Test {
protected:
    void TearDown() override { g_textEncoding = kEncodingShiftJis; }
};

struct SNameCase {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
    const char* withoutExtension;
};

TEST_F(CFileNameTest, SplitsDirectoryNameAndExtension) {
    g_textEncoding = kEncodingUtf8;
    const SNameCase cases[] = {
        {"data\\bg\\title.png", "data\\bg\\", "title.png", "png", "data\\bg\\title"},
        {"readme", "", "readme", "", "readme"},
        {"a.tar.gz", "", "a.tar.gz", "gz", "a.tar"},
        {"dir.d/file", "dir.d/", "file", "", "dir.d/file"},
        {".rc", "", ".rc", "rc", ""},
        {"x/", "x/", "", "", "x/"},
    };
    for (const SNameCase& c : cases) {
        CFileName name(c.path);
        EXPECT_EQ(name.getDirectory(), c.directory) << c.path;
        EXPECT_EQ(name.getFileName(), c.name) << c.path;
        EXPECT_EQ(name.getExtension(), c.extension) << c.path;
        EXPECT_EQ(name.getPathWithoutExtension(), c.withoutExtension) << c.path;
    }
}

TEST_F(CFileNameTest, TrailByteOfADoubleByteCharacterIsNoSeparator) {
    g_textEncoding = kEncodingShiftJis;
    CFileName name("\x95\x5C\\a.txt");
    EXPECT_EQ(name.getFileName(), "a.txt");
    EXPECT_EQ(name.getDirectory(), "\x95\x5C\\");
    CFileName whole("\x95\x5C.txt");
    EXPECT_EQ(whole.getFileName(), "\x95\x5C.txt");
    EXPECT_EQ(whole.getExtension(), "txt");
}

TEST_F(CFileNameTest, NormalizeDropsDotsAndParents) {
    CFileName name("");
    EXPECT_EQ(name.normalize("/a/./b/../c"), "/a/c");
    EXPECT_EQ(name.normalize("/a//b/"), "/a//b/");
    EXPECT_EQ(name.normalize("/../x"), "x");
    EXPECT_EQ(name.normalize("a/b/.."), "a/");
}

struct SUrlCase {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
};

TEST_F(CFileNameTest, UrlParts) {
    const SUrlCase cases[] = {
        {"xy://srv:8080/a/./b/../c?x=1#top", "xy://", "srv", 8080, "/a/c", "?x=1", "#top"},
        {"xy://[::1]:81/p", "xy://", "::1", 81, "/p", "", ""},
        {"xy://srv", "xy://", "srv", 0, "xy://srv", "", ""},
        {"http://h/p#frag", "http://", "h", 0, "/p", "", "#frag"},
        {"http://h/p?q#a?b", "http://", "h", 0, "/p", "?q", "#a?b"},
        {"host/x", "", "host", 0, "/x", "", ""},
    };
    for (const SUrlCase& c : cases) {
        CUrl url(c.text);
        EXPECT_EQ(url.getScheme(), c.scheme) << c.text;
        EXPECT_EQ(url.getHost(), c.host) << c.text;
        EXPECT_EQ(url.getPort(), c.port) << c.text;
        EXPECT_EQ(url.getPath(), c.path) << c.text;
        EXPECT_EQ(url.getQuery(), c.query) << c.text;
        EXPECT_EQ(url.getFragment(), c.fragment) << c.text;
    }
    EXPECT_EQ(CUrl("xy://srv:8080/a/./b/../c?x=1#top").getRequestPath(), "/a/c?x=1#top");
    EXPECT_EQ(CUrl("xy://srv/dir/file.txt").getFileName(), "file.txt");
}

}  // namespace
}  // namespace velmora
