#include "net/CMimeMultiPart.h"

#include <ctime>

#include "foundation/CBinaryStream.h"
#include "foundation/CMemory.h"

namespace velmora {

std::string_view CMimeMultiPart::getBody() const {
    if (data != nullptr) {
        return std::string_view(reinterpret_cast<const char*>(data->getData()),
                                static_cast<size_t>(data->getSize()));
    }
    return bodyText;
}

std::string writeMultipart(CBinaryStream& stream, const std::vector<std::shared_ptr<CMimeMultiPart>>& parts) {
    std::string delimiter = "--" + std::to_string(static_cast<long long>(std::time(nullptr)));
    auto collides = [&parts](const std::string& candidate) {
        for (const auto& part : parts) {
            if (part->getBody().find(candidate) != std::string_view::npos ||
                part->getHeader().find(candidate) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const std::string base = delimiter;
    for (unsigned suffix = 1; collides(delimiter); ++suffix) {
        delimiter = base + "." + std::to_string(suffix);
    }
    static const char kLineEnd[] = "\r\n";
    for (const auto& part : parts) {
        std::string_view body = part->getBody();
        stream.write(delimiter.data(), delimiter.size());
        stream.write(kLineEnd, 2);
        stream.write(part->getHeader().data(), part->getHeader().size());
        stream.write("\r\n\r\n", 4);
        stream.write(body.data(), body.size());
        stream.write(kLineEnd, 2);
    }
    stream.write(delimiter.data(), delimiter.size());
    stream.write("--\r\n", 4);
    return delimiter.substr(2);
}

}  // namespace velmora
