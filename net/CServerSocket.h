#pragma once

namespace velmora {

// The debug HTTP server. Not built yet: the engine never makes one.
class CServerSocket {
public:
    virtual ~CServerSocket() = default;
    void poll() {}
};

}  // namespace velmora
