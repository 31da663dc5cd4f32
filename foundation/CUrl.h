#pragma once

#include <string>

#include "foundation/CFileName.h"

namespace velmora {

// A URL split into scheme (with its "://"), host, port, path, query (with its "?") and fragment (with
// its "#"). The path is normalised; a URL without a path keeps the whole text as its path.
class CUrl : public CFileName {
public:
    explicit CUrl(const std::string& text);

    const std::string& getScheme() const { return scheme; }
    const std::string& getHost() const { return host; }
    // The port digits read as a decimal number; 0 when the URL names none.
    int getPort() const;
    const std::string& getQuery() const { return query; }
    const std::string& getFragment() const { return fragment; }
    std::string getRequestPath() const { return path + query + fragment; }

private:
    std::string scheme;
    std::string host;
    std::string port;
    std::string query;
    std::string fragment;
};

}  // namespace velmora
