// The texts of the debug server's pages, and the checks on what a request may name.
#include <algorithm>
#include <filesystem>

#include "foundation/CFileName.h"
#include "foundation/FilePaths.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "graphics/ISurface.h"
#include "net/CDebugActor.h"
#include "script/CVelmora.h"

namespace velmora::debugpages {

namespace {

bool isIpv4Loopback(const std::string& name) {
    std::vector<std::string> parts;
    splitText(name.c_str(), parts, ".", kEncodingUtf8);
    if (parts.size() != 4 || parts[0] != "127") {
        return false;
    }
    for (const std::string& part : parts) {
        // The digit and length checks come first, so std::stoi only ever sees one to three digits
        // and cannot throw or overflow.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255) {
            return false;
        }
    }
    return true;
}

// Maps a caret to the source line of the block it points at in the engine's script cache; an
// uncached file or an index outside its blocks gives 0.
int lineAt(CVelmora& engine, const CVelmora::CCaret& caret) {
    auto script = engine.scriptCache.find(caret.file);
    if (script == engine.scriptCache.end() || caret.index < 0 ||
        static_cast<size_t>(caret.index) >= script->second.size()) {
        // Past the last block (a script that ran to its end): no line to show.
        return 0;
    }
    return script->second[static_cast<size_t>(caret.index)].line;
}

}  // namespace

// Writes the values as "name": "value" pairs, one per line, in the map's sorted key order; an
// empty map gives "{\n}\n".
std::string formatVariables(const std::map<std::string, std::string>& variables, int encoding) {
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : variables) {
        if (!first) {
            text += ',';
        }
        first = false;
        // Backslashes are doubled before newlines become "\n". In the other order the backslash
        // added for a newline would be doubled too. A value a\b followed by a newline comes out as
        // a\\b\n.
        std::string escaped = replaceAll(value, "\\", "\\\\", encoding);
        escaped = replaceAll(escaped, "\n", "\\n", encoding);
        text += "\n\t\"" + name + "\": \"" + escaped + "\"";
    }
    return text + "\n}\n";
}

// Puts the current caret first, then the call stack from its last entry back to its first, each as
// "file(line): " on its own line.
std::string formatTrace(CVelmora& engine) {
    std::string text =
        engine.getCaret().file + "(" + std::to_string(lineAt(engine, engine.getCaret())) + "): \n";
    const auto& stack = engine.getCallStack();
    for (auto caret = stack.rbegin(); caret != stack.rend(); ++caret) {
        text += caret->file + "(" + std::to_string(lineAt(engine, *caret)) + "): \n";
    }
    return text;
}

std::vector<std::pair<std::string, size_t>> imageSizes(
    const std::unordered_map<std::string, std::shared_ptr<ISurface>>& images) {
    std::vector<std::pair<std::string, size_t>> sizes;
    sizes.reserve(images.size());
    for (const auto& [name, surface] : images) {
        // A null surface is listed with 0 bytes rather than being left out.
        sizes.emplace_back(name, surface ? static_cast<size_t>(surface->getByteSize()) : 0);
    }
    // Sorting by name, then size, gives the page a fixed order, although the unordered map's
    // iteration order is not fixed.
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// Writes one line per list: "name,bytes," for each entry, then that list's total; a last line
// holds the glyph page bytes. For inUse {a,10},{b,20}, an empty retained list and 5 glyph bytes:
// "a,10,b,20,30\n0\n5\n".
std::string formatMemory(const std::vector<std::pair<std::string, size_t>>& inUse,
                         const std::vector<std::pair<std::string, size_t>>& retained, size_t glyphPageBytes) {
    std::string text;
    for (const auto* list : {&inUse, &retained}) {
        size_t total = 0;
        for (const auto& [name, bytes] : *list) {
            text += name + "," + std::to_string(bytes) + ",";
            total += bytes;
        }
        text += std::to_string(total) + "\n";
    }
    return text + std::to_string(glyphPageBytes) + "\n";
}

// Lower-cases the value and trims trailing spaces and tabs. It then accepts "[::1]", "localhost",
// "localhost." or a 127 IPv4 address, each with an optional ":port". "LOCALHOST:8080 " gives host
// "localhost" and port "8080", so it passes.
bool isLoopbackHost(const std::string& value) {
    std::string host = lowerCaseText(value, kEncodingUtf8);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) {
        host.pop_back();
    }
    std::string port;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return false;
            }
            port = rest.substr(1);
        }
        host = host.substr(1, close - 1);
        // Only the spelling "::1" is accepted; any other spelling of the loopback address is
        // refused.
        if (host != "::1") {
            return false;
        }
    } else {
        // The first colon splits off the port, so an unbracketed "::1" leaves an empty host and
        // fails.
        size_t colon = host.find(':');
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            host.resize(colon);
        }
        if (host != "localhost" && host != "localhost." && !isIpv4Loopback(host)) {
            return false;
        }
    }
    // An empty port, as in "localhost:", passes; otherwise the port must be one to five decimal
    // digits.
    return port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5;
}

// On success, out holds the request path as a game-relative path below root, with its leading
// separators removed.
bool servedFilePath(const std::string& root, const std::string& decodedPath, int encoding, std::string& out) {
    // The path is read below the root folder, so it must start a name of its own there.
    if (decodedPath.empty() || (decodedPath[0] != '/' && decodedPath[0] != '\\')) {
        return false;
    }
    std::string joined = root + decodedPath;
    if (joined.find('\0') != std::string::npos) {
        return false;
    }
    // Every byte that can separate is taken as a separator here, so no ".." slips through inside a
    // multibyte character.
    size_t start = 0;
    // The segment compare matches only a segment that is exactly "..": "/x/..a" passes, while
    // "/x/../y" and a trailing "/x/.." fail. Using <= lets the last segment be checked as well.
    while (start <= joined.size()) {
        size_t end = joined.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = joined.size();
        }
        if (joined.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    // Relative to the game folder, and never a magic path.
    size_t first = joined.find_first_not_of("/\\");
    if (first == std::string::npos) {
        return false;
    }
    joined.erase(0, first);
    if (joined[0] == ':') {
        return false;
    }
    // A symbolic link below the root must not lead out of it, nor the root out of the game folder.
    namespace fs = std::filesystem;
    std::string system;
    size_t prefix = 0;
    if (!toSystemPath(joined, encoding, EFileBase::Game, system, &prefix)) {
        return false;
    }
    std::error_code error;
    fs::path candidate(system);
    // When the path as spelled is not on disk, a case-insensitive match is tried before treating
    // the name as a pack-archive entry.
    if (!fs::exists(candidate, error)) {
        std::string found;
        if (!findPathIgnoringCase(system, prefix, found)) {
            // Not a loose file: pack archives hold game data only.
            out = joined;
            return true;
        }
        candidate = found;
    }
    const std::string gameFolder = CFileBases::getGameFolder();
    // An empty game folder means the current working directory serves as the base.
    fs::path base = gameFolder.empty() ? fs::current_path(error) : fs::path(gameFolder);
    fs::path realBase = fs::weakly_canonical(base, error);
    fs::path realRoot = realBase;
    const size_t rootStart = root.find_first_not_of("/\\");
    // realRoot starts as the base, so a root that is empty or made only of separators confines
    // files to the game folder itself.
    if (!error && rootStart != std::string::npos) {
        // The loose file exists, so its root folder does too, in some letter case.
        std::string rootSystem;
        size_t rootPrefix = 0;
        if (!toSystemPath(root.substr(rootStart), encoding, EFileBase::Game, rootSystem, &rootPrefix)) {
            return false;
        }
        std::string found;
        if (!fs::exists(rootSystem, error) && findPathIgnoringCase(rootSystem, rootPrefix, found)) {
            rootSystem = found;
        }
        realRoot = fs::weakly_canonical(rootSystem, error);
    }
    // Any filesystem error met earlier leaves realFile unresolved, and the request is refused.
    fs::path realFile = error ? fs::path() : fs::weakly_canonical(candidate, error);
    if (error) {
        return false;
    }
    // Both paths are canonical, so the relative path starts with ".." exactly when path lies above
    // folder. An equal path gives ".", which counts as inside; the realFile == realRoot test is
    // what keeps the root folder itself from being served.
    auto inside = [](const fs::path& path, const fs::path& folder) {
        fs::path relative = path.lexically_relative(folder);
        return !relative.empty() && *relative.begin() != "..";
    };
    if (!inside(realRoot, realBase) || !inside(realFile, realRoot) || realFile == realRoot) {
        return false;
    }
    out = joined;
    return true;
}

std::string contentTypeOf(const std::string& path, int encoding) {
    // Letter case is ignored; any other extension gives an empty string.
    std::string extension = lowerCaseText(CFileName(path).getExtension(), encoding);
    if (extension == "css") {
        return "text/css";
    }
    if (extension == "jpg" || extension == "jpeg") {
        return "image/jpeg";
    }
    if (extension == "png") {
        return "image/png";
    }
    return std::string();
}

}  // namespace velmora::debugpages
