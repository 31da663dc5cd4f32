#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ISocket.h"

namespace velmora {

// A network inside the process, for tests: host names resolve to the address names the test lists,
// sockets of this object connect to each other's listening sockets, and the test chooses what fails. No
// call ever waits: a wait reports what is ready now, and a blocking receive with nothing to read reports
// kSocketWouldBlock like a non-blocking one. The object must outlive its sockets.
class CNullSocketSystem : public ISocketSystem {
public:
    CNullSocketSystem();
    ~CNullSocketSystem() override;

    int resolve(const std::string& host, const std::string& service, bool passive,
                std::vector<SSocketAddress>& out) override;
    // Answers as resolve does, when first asked after holdResolutions is false.
    std::unique_ptr<IResolution> startResolve(const std::string& host, const std::string& service) override;
    int createSocket(const SSocketAddress& like, std::unique_ptr<ISocket>& out) override;
    int wait(std::vector<SSocketWait>& sockets, int timeoutMs, int& error) override;

    // Host name to its addresses, in resolver order. A host that is not listed resolves to itself; one
    // listed with no addresses fails with resolveError.
    std::map<std::string, std::vector<std::string>> hosts;
    int resolveError = -2;
    // While true, lookups started by startResolve do not answer (a name server that never replies).
    bool holdResolutions = false;
    // When not 0, one send moves at most this many bytes.
    size_t sendLimit = 0;
    // Bytes the network takes before sends would block (a full send buffer); each send uses it up.
    size_t sendBudget = SIZE_MAX;
    // The numeric address that accepted connections report as their peer.
    std::string peerAddress = "127.0.0.1";
    // When true, createSocket fails with this error.
    bool failCreate = false;
    int createError = static_cast<int>(std::errc::too_many_files_open);
    // Address names whose sockets cannot be made (a family the system lacks): createSocket fails with
    // createError for them.
    std::set<std::string> failCreateFor;
    // Counters the tests read.
    int resolveCalls = 0;
    int socketsCreated = 0;

    struct SNetwork;

private:
    std::shared_ptr<SNetwork> network;
};

}  // namespace velmora
