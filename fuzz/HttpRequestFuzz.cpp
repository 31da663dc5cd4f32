// Feeds arbitrary bytes to the debug server's request parser in pieces whose size the first byte
// chooses, as a peer on the network would send them, and checks what reaches the handlers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/CHttpActor.h"

namespace {

class CFuzzActor : public velmora::CHttpActor {
public:
    CFuzzActor() : CHttpActor(nullptr, "127.0.0.1") {}

    void onGet(const std::string& path) override {
        check(path.size() <= kMaxTarget);
        sendResponse("200", reinterpret_cast<const uint8_t*>(path.data()), path.size(), false,
                     getRequestHeaders());
    }
    void onPost(const std::string& path, const uint8_t* body, size_t length) override {
        check(path.size() <= kMaxTarget && length <= kMaxBody && body[length] == 0);
        sendOk(body, length);
    }

private:
    static void check(bool holds) {
        if (!holds) {
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t piece = data[0] == 0 ? size : data[0] % 64 + 1;
    CFuzzActor actor;
    for (size_t pos = 1; pos < size; pos += piece) {
        size_t length = size - pos < piece ? size - pos : piece;
        if (actor.parseRequest(data + pos, length)) {
            break;
        }
    }
    return 0;
}
