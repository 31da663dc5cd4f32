#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/CHttpActor.h"

namespace velmora {

class CVelmora;
class ISurface;

// A connection of the debug server: it serves the script variables, a trace of the execution position,
// the image and glyph cache sizes, a glyph cache dump, files of its root folder below the game folder, and
// runs Lua code that a tool posts. Only requests made on this machine for this server are answered: the
// Host must be a loopback name and an Origin, when sent, this server's own; pages that change something
// or run code also need the per-run token (header "X-Velmora-Token" or query parameter "token").
class CDebugActor : public CHttpActor {
public:
    CDebugActor(std::unique_ptr<ISocket> socket, std::string peer, CVelmora* engine, std::string serverRoot,
                uint16_t port, std::string token);

    void onGet(const std::string& path) override;
    void onPost(const std::string& path, const uint8_t* body, size_t length) override;

private:
    bool isTrustedRequest() const;
    bool hasToken(const std::string& path) const;
    // An answer of the server's own (not a served file), which no browser may run anything in.
    void answer(const std::string& status, const std::string& body,
                const std::map<std::string, std::string>& headers = {});
    // Answers and returns true when the request may not be served.
    bool refused(const std::string& path);
    void answerFile(const std::string& path);

    CVelmora* engine;
    std::string serverRoot;
    uint16_t port;
    std::string token;
};

class CDebugActorFactory : public CActorFactory {
public:
    CDebugActorFactory(CVelmora* engine, std::string serverRoot, uint16_t port, std::string token);
    std::unique_ptr<CActor> create(std::unique_ptr<ISocket> socket, const std::string& peer) override;

    const std::string& getToken() const { return token; }
    // 32 hexadecimal digits from the system's random source.
    static std::string makeToken();

private:
    CVelmora* engine;
    std::string serverRoot;
    uint16_t port;
    std::string token;
};

// The pages' texts, apart from the connection.
namespace debugpages {

// "{", then per variable a line feed, a tab, "name": "value" (backslashes doubled, line feeds as \n),
// separated by commas, then a line feed, "}" and a line feed.
std::string formatVariables(const std::map<std::string, std::string>& variables, int encoding);
// The current position, then the call stack from the most recent call: "file(line): " per line.
std::string formatTrace(CVelmora& engine);
// The name and byte size of each image of an image cache list, by name.
std::vector<std::pair<std::string, size_t>> imageSizes(
    const std::unordered_map<std::string, std::shared_ptr<ISurface>>& images);
// Per list: "name,bytes," for each image, then the total; then the glyph pages' bytes.
std::string formatMemory(const std::vector<std::pair<std::string, size_t>>& inUse,
                         const std::vector<std::pair<std::string, size_t>>& retained, size_t glyphPageBytes);
// Whether a Host header value names this machine (localhost, 127.x.x.x, [::1]), with any port.
bool isLoopbackHost(const std::string& host);
// The game-folder path of the file a request names (root followed by the URL-decoded path), or false
// when the request names something outside the game folder.
bool servedFilePath(const std::string& root, const std::string& decodedPath, int encoding, std::string& out);
// The Content-Type of a served file: css, jpeg and png by extension; empty for everything else.
std::string contentTypeOf(const std::string& path, int encoding);

}  // namespace debugpages

}  // namespace velmora
