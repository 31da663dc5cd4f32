// Feeds arbitrary bytes, as a server's answer, to the HTTP client over the in-process network: in pieces
// whose size the first byte chooses, then the server closes. The second byte chooses GET or POST (so
// redirects are followed or not). Every answer must end, complete or failed, with a body no longer than
// the bytes that came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/CHttpSocket.h"
#include "platform/null/CNullSocketSystem.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t piece = data[0] == 0 ? size : data[0] % 128 + 1;
    const bool post = (data[1] & 1) != 0;
    CNullSocketSystem network;
    std::vector<SSocketAddress> addresses;
    network.resolve("server", "80", true, addresses);
    std::unique_ptr<ISocket> listener;
    network.createSocket(addresses.front(), listener);
    listener->bind(addresses.front());
    listener->listen(16);

    CHttpSocket client(network, "server", 80);
    client.setNonBlocking();
    static const uint8_t kBody[] = {'x'};
    if (post ? client.sendRequest("/", kBody, 1) : client.sendGet("/")) {
        std::abort();
    }
    client.flushSendQueue();
    std::unique_ptr<ISocket> connection;
    std::string peer;
    listener->accept(connection, peer);

    size_t fed = 0;
    bool ended = false;
    auto step = [&] {
        if (client.getPendingSendSize() != 0) {
            ended = client.flushSendQueue();
            return;
        }
        CHttpSocket::Block body;
        size_t length = 0;
        if (client.receiveResponse(body, length)) {
            ended = true;
        } else if (body != nullptr) {
            if (length > fed || body[length] != 0) {
                std::abort();
            }
            ended = true;
        }
    };
    for (size_t pos = 2; pos < size && !ended; pos += piece) {
        size_t length = size - pos < piece ? size - pos : piece;
        int error = 0;
        if (connection != nullptr && connection->send(data + pos, length, error) > 0) {
            fed += length;
        }
        step();
    }
    if (connection != nullptr) {
        connection->close();
    }
    // Whatever is left in the buffer is read, then the close ends the answer.
    for (int i = 0; i < 64 && !ended; ++i) {
        step();
    }
    return 0;
}
