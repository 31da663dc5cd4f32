#include "foundation/CUrl.h"

#include "foundation/Numbers.h"

namespace velmora {

CUrl::CUrl(const std::string& text) : CFileName(text) {
    size_t hostStart = text.find("://");
    if (hostStart == std::string::npos) {
        hostStart = 0;
    } else {
        hostStart += 3;
        scheme = text.substr(0, hostStart);
    }
    size_t pathStart = text.find('/', hostStart);
    host = text.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']', 1);
        if (close != std::string::npos) {
            if (close + 1 < host.size() && host[close + 1] == ':') {
                port = host.substr(close + 2);
            }
            host = host.substr(1, close - 1);
        }
    } else {
        size_t colon = host.find(':');
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            host.resize(colon);
        }
    }
    if (pathStart == std::string::npos) {
        return;
    }
    size_t q = text.find('?', pathStart);
    if (q == std::string::npos) {
        size_t h = text.find('#', pathStart);
        path = normalize(text.substr(pathStart, h == std::string::npos ? std::string::npos : h - pathStart));
        scan();
        if (h != std::string::npos) {
            fragment = text.substr(h);
        }
        return;
    }
    path = normalize(text.substr(pathStart, q - pathStart));
    scan();
    size_t h = text.rfind('#');
    if (h != std::string::npos && h >= q) {
        query = text.substr(q, h - q);
        fragment = text.substr(h);
    } else {
        query = text.substr(q);
    }
}

int CUrl::getPort() const {
    return port.empty() ? 0 : atoi32(port.c_str());
}

}  // namespace velmora
