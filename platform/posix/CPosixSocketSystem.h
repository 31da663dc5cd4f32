#pragma once

#include "platform/ISocket.h"

namespace velmora {

// BSD sockets. Sockets are close-on-exec, so programs the engine starts never inherit them, and writes
// use MSG_NOSIGNAL, so a peer that went away is an error rather than SIGPIPE. Waits use poll(), which has
// no limit on descriptor numbers.
class CPosixSocketSystem : public ISocketSystem {
public:
    CPosixSocketSystem();

    int resolve(const std::string& host, const std::string& service, bool passive,
                std::vector<SSocketAddress>& out) override;
    // A numeric address is taken at once; a name is looked up by getaddrinfo on a thread of its own.
    std::unique_ptr<IResolution> startResolve(const std::string& host, const std::string& service) override;
    int createSocket(const SSocketAddress& like, std::unique_ptr<ISocket>& out) override;
    int wait(std::vector<SSocketWait>& sockets, int timeoutMs, int& error) override;
};

}  // namespace velmora
