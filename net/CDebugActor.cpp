/*
 * Answers the debug server's HTTP requests. onGet and onPost first pass refused, which checks Host
 * and Origin through isTrustedRequest and needs a leading slash. They then route by the first path
 * segment to the engine's variables, trace, image and glyph sizes, a font cache dump, Lua code, or
 * a file below serverRoot. Actions that write files or run code also pass hasToken, which compares
 * the per-run token without stopping early. Built-in pages go out through answer with headers that
 * forbid type guessing and scripts; files go out through sendResponse with their own type, and
 * every answer asks the connection to close.
 */
#include "net/CDebugActor.h"

#include <cstdio>
#include <random>

#include "foundation/CVelmoraPackFile.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/CSurfaceManager.h"
#include "lua/CLua.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/FontCacheDump.h"
#include "text/GlyphCache.h"

namespace velmora {

namespace {

const char kForbidden[] = "403 Forbidden";
const char kNotFound[] = "404 Not Found";
const char kBadRequest[] = "400 Bad Request";
const char kPagePolicy[] = "default-src 'none'; script-src 'none'; form-action 'none'; sandbox";

// Compares without stopping at the first difference, so the time taken does not tell how much matched.
bool sameSecret(const std::string& given, const std::string& secret) {
    // Lengths are compared first, so only the length can show in the timing; an empty secret
    // matches nothing.
    if (given.size() != secret.size() || secret.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return difference == 0;
}

std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> segments;
    // The leading slash, which refused requires, is skipped, so "/var/x" splits into "var" and
    // "x".
    splitText(path.empty() ? "" : path.c_str() + 1, segments, "/", kEncodingUtf8);
    return segments;
}

std::string withoutQuery(const std::string& path) {
    // Without a '?', find gives npos and the whole path is kept.
    return path.substr(0, path.find('?'));
}

}  // namespace

CDebugActor::CDebugActor(std::unique_ptr<ISocket> socket, std::string peer, CVelmora* engine,
                         std::string serverRoot, uint16_t port, std::string token)
    : CHttpActor(std::move(socket), std::move(peer)),
      engine(engine),
      serverRoot(std::move(serverRoot)),
      port(port),
      token(std::move(token)) {}

bool CDebugActor::isTrustedRequest() const {
    const auto& headers = getRequestHeaders();
    auto host = headers.find("host");
    if (host == headers.end() || !debugpages::isLoopbackHost(host->second)) {
        return false;
    }
    auto origin = headers.find("origin");
    if (origin == headers.end()) {
        return true;
    }
    // A page of another site may make the browser send requests here; only this server's own pages may.
    std::string text = lowerCaseText(origin->second, kEncodingUtf8);
    const std::string scheme = "http://";
    if (text.compare(0, scheme.size(), scheme) != 0) {
        return false;
    }
    text.erase(0, scheme.size());
    size_t colon = text.rfind(':');
    // The port is taken after the last colon; a ']' after that colon means a bracketed host with
    // no port, as in "[::1]", which is refused.
    if (colon == std::string::npos || text.find(']', colon) != std::string::npos) {
        return false;
    }
    // A configured port of 0 is replaced by the socket's local port.
    int ownPort = port != 0 ? port : (getSocket() != nullptr ? getSocket()->getLocalPort() : 0);
    return text.substr(colon + 1) == std::to_string(ownPort) && debugpages::isLoopbackHost(text);
}

bool CDebugActor::hasToken(const std::string& path) const {
    const auto& headers = getRequestHeaders();
    auto header = headers.find("x-velmora-token");
    // A header, when present, decides alone; the query is read only without it.
    if (header != headers.end()) {
        return sameSecret(header->second, token);
    }
    size_t query = path.find('?');
    if (query == std::string::npos) {
        return false;
    }
    std::vector<std::string> pairs;
    splitText(path.c_str() + query + 1, pairs, "&", kEncodingUtf8);
    for (const std::string& pair : pairs) {
        // The first "token=" pair decides; its value is URL-decoded before the comparison.
        if (pair.compare(0, 6, "token=") == 0) {
            return sameSecret(urlDecode(pair.substr(6)), token);
        }
    }
    return false;
}

void CDebugActor::answer(const std::string& status, const std::string& body,
                         const std::map<std::string, std::string>& headers) {
    // The pages show script values unescaped as HTML: a browser must neither guess another type nor run
    // anything a value holds.
    std::map<std::string, std::string> all = headers;
    // Set after copying, so a caller's headers cannot override these two.
    all["X-Content-Type-Options"] = "nosniff";
    all["Content-Security-Policy"] = kPagePolicy;
    sendResponse(status, reinterpret_cast<const uint8_t*>(body.data()), body.size(), false, all);
}

bool CDebugActor::refused(const std::string& path) {
    if (!isTrustedRequest()) {
        answer("403", kForbidden);
        return true;
    }
    // The target is read below the root: without its slash it would run on into the root's name.
    if (path.empty() || path[0] != '/') {
        answer("400", kBadRequest);
        return true;
    }
    return false;
}

void CDebugActor::onGet(const std::string& path) {
    if (refused(path)) {
        return;
    }
    // The query is no part of the name asked for ("page.html?v=2" is "page.html"); only the token is read
    // from it.
    const std::string name = withoutQuery(path);
    const std::vector<std::string> segments = segmentsOf(name);
    const std::string& first = segments.front();
    if (first == "var") {
        if (segments.size() == 1) {
            std::map<std::string, std::string> variables;
            // Without a name, all variables are listed; with one, only that variable's text or
            // "undefined".
            engine->getVariables().copyTo(variables);
            answer("200", debugpages::formatVariables(variables, engine->textEncoding));
        } else {
            CVariant* value = engine->getVariables().find(segments[1]);
            answer("200", value != nullptr ? value->getText() : std::string("undefined"));
        }
        return;
    }
    if (first == "trace") {
        answer("200", debugpages::formatTrace(*engine));
        return;
    }
    if (first == "memory_layer") {
        CSurfaceManager& images = *engine->getStage().getSurfaceManager();
        answer("200", debugpages::formatMemory(debugpages::imageSizes(images.surfacesInUse()),
                                               debugpages::imageSizes(images.retainedSurfaces()),
                                               static_cast<size_t>(getGlyphPageBytes())));
        return;
    }
    if (first == "font_cache") {
        // Writes files, so it needs the token.
        if (!hasToken(path)) {
            answer("403", kForbidden);
            return;
        }
        // The dump goes to the relative folder "_font_cache/", and the answer body is empty.
        saveFontCache("_font_cache/", engine->textEncoding);
        answer("200", "");
        return;
    }
    // Every other first segment is taken as a file name, without the query.
    answerFile(name);
}

void CDebugActor::onPost(const std::string& path, const uint8_t* body, size_t) {
    if (refused(path)) {
        return;
    }
    const std::vector<std::string> segments = segmentsOf(withoutQuery(path));
    // A POST to anything but "lua" gets an empty 200 with no token check.
    if (segments.front() != "lua") {
        answer("200", "");
        return;
    }
    if (!hasToken(path)) {
        answer("403", kForbidden);
        return;
    }
    CLua& lua = engine->getLua();
    // The chunk runs first; the named function only when the chunk ran.
    if (lua.doString(reinterpret_cast<const char*>(body))) {
        answer("200", lua.resultText);
        return;
    }
    lua.resultText.clear();
    // A second segment names a function to call after the chunk, as in POST "/lua/update"; its
    // result text becomes the answer.
    if (segments.size() >= 2 && !segments[1].empty()) {
        lua.call(segments[1], nullptr);
    }
    answer("200", lua.resultText);
}

void CDebugActor::answerFile(const std::string& path) {
    std::string decoded = urlDecode(path);
    if (decoded.empty()) {
        // Examples: "" becomes "/index.html" and "/docs/" becomes "/docs/index.html"; the query is
        // already gone.
        decoded = "/index.html";
    } else if (decoded.back() == '/') {
        decoded += "index.html";
    }
    std::string gamePath;
    CVelmoraPackFile file;
    // A path outside the game folder and a nonzero result of open both answer 404.
    if (!debugpages::servedFilePath(serverRoot, decoded, engine->textEncoding, gamePath) ||
        file.open(gamePath.c_str())) {
        answer("404", kNotFound);
        return;
    }
    std::string body;
    char buffer[64 * 1024];
    unsigned n;
    // The file is read in 64 KiB pieces until read returns 0.
    while ((n = file.read(buffer, sizeof buffer)) > 0) {
        body.append(buffer, n);
    }
    std::map<std::string, std::string> headers;
    std::string type = debugpages::contentTypeOf(decoded, engine->textEncoding);
    // Without a known type, the text/html default of sendResponse applies.
    if (!type.empty()) {
        headers["Content-Type"] = type;
    }
    // The author's own files (a debugger page with its scripts) go out as they are.
    sendResponse("200", reinterpret_cast<const uint8_t*>(body.data()), body.size(), false, headers);
}

CDebugActorFactory::CDebugActorFactory(CVelmora* engine, std::string serverRoot, uint16_t port,
                                       std::string token)
    : engine(engine), serverRoot(std::move(serverRoot)), port(port), token(std::move(token)) {}

std::unique_ptr<CActor> CDebugActorFactory::create(std::unique_ptr<ISocket> socket, const std::string& peer) {
    return std::make_unique<CDebugActor>(std::move(socket), peer, engine, serverRoot, port, token);
}

std::string CDebugActorFactory::makeToken() {
    std::random_device random;
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        // Each draw is printed as at least eight hexadecimal digits, zero-padded.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        text += part;
    }
    return text;
}

}  // namespace velmora
