/*
 * Builds multipart/form-data bodies. chooseMultipartDelimiter picks a delimiter that no part's
 * header or body, nor the extra bytes, contains. writeMultipart writes each part as the delimiter
 * line, its header, a blank line, its body and a line end, then closes with the delimiter and
 * "--".
 */
#include "net/CMimeMultiPart.h"

#include <ctime>

#include "foundation/CBinaryStream.h"
#include "foundation/CMemory.h"

namespace velmora {

std::string_view CMimeMultiPart::getBody() const {
    if (data != nullptr) {
        // When a part has data, those bytes are sent even if bodyText is also set. The view points
        // into the part's memory, so it is usable only while that memory is held.
        return std::string_view(reinterpret_cast<const char*>(data->getData()),
                                static_cast<size_t>(data->getSize()));
    }
    return bodyText;
}

std::string chooseMultipartDelimiter(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts,
                                     std::string_view more) {
    std::string delimiter = "--" + std::to_string(static_cast<long long>(std::time(nullptr)));
    // A delimiter found anywhere in a header, a body or more could end the body early when the
    // receiver splits it.
    auto collides = [&](const std::string& candidate) {
        if (more.find(candidate) != std::string_view::npos) {
            return true;
        }
        for (const auto& part : parts) {
            if (part->getBody().find(candidate) != std::string_view::npos ||
                part->getHeader().find(candidate) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const std::string base = delimiter;
    // When the time-based delimiter collides, the candidates become base.1, base.2 and so on. Each
    // is built from the unchanged base, so suffixes never pile up, until no part or extra text
    // holds it.
    for (unsigned suffix = 1; collides(delimiter); ++suffix) {
        delimiter = base + "." + std::to_string(suffix);
    }
    return delimiter;
}

std::string multipartPartStart(const std::string& delimiter, const std::string& header) {
    return delimiter + "\r\n" + header + "\r\n\r\n";
}

std::string writeMultipart(CBinaryStream& stream, const std::vector<std::shared_ptr<CMimeMultiPart>>& parts) {
    const std::string delimiter = chooseMultipartDelimiter(parts);
    for (const auto& part : parts) {
        const std::string start = multipartPartStart(delimiter, part->getHeader());
        std::string_view body = part->getBody();
        stream.write(start.data(), start.size());
        stream.write(body.data(), body.size());
        stream.write("\r\n", 2);
    }
    stream.write(delimiter.data(), delimiter.size());
    stream.write("--\r\n", 4);
    // Returns the bare boundary, without the two dashes that start every delimiter line.
    return delimiter.substr(2);
}

}  // namespace velmora
