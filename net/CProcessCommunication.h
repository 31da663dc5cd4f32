#pragma once

#include <cstddef>

namespace velmora {

// The channel to an outside debugger. Not built yet: the engine never opens one.
class CProcessCommunication {
public:
    virtual ~CProcessCommunication() = default;
    void send(const void*, size_t) {}
    void poll() {}
};

}  // namespace velmora
