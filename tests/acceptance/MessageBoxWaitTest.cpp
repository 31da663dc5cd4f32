// A message box waits for a click only where one can come, on a real X display: the display is asked first
// on a connection of its own, and one that does not answer (a server that never replies, one that is not
// there) gets no box; a box that a request to end closes before it was drawn is no failure (which would
// bring SDL's own box, deaf to requests to end). Skipped when no X display can be opened.
#include <SDL.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/CPlatformFactory.h"
#include "platform/posix/QuitSignals.h"
#include "platform/sdl/CSdlMessageBox.h"
#include "platform/sdl/X11DisplayAnswer.h"

namespace velmora {
namespace {

// A TCP display on the loopback address: a listening socket that never answers (the kernel takes the
// connection and nobody reads it), or none at all.
class CSilentDisplay {
public:
    explicit CSilentDisplay(bool listening) {
        for (int number = 50; number < 400 && name.empty(); ++number) {
            socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(socket, 4) == 0) {
                name = "127.0.0.1:" + std::to_string(number);
            } else {
                close(socket);
                socket = -1;
            }
        }
        if (!listening && socket >= 0) {
            close(socket);
            socket = -1;
        }
    }
    ~CSilentDisplay() {
        if (socket >= 0) {
            close(socket);
        }
    }
    CSilentDisplay(const CSilentDisplay&) = delete;
    CSilentDisplay& operator=(const CSilentDisplay&) = delete;

    std::string name;

private:
    int socket = -1;
};

class MessageBoxWait : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        windows = CPlatformFactory::createWindowSystem();
        if (windows->initialize()) {
            GTEST_SKIP() << "no X display";
        }
        const char* display = std::getenv("DISPLAY");
        realDisplay = display != nullptr ? display : "";
    }
    void TearDown() override {
        if (windows) {
            setenv("DISPLAY", realDisplay.c_str(), 1);
            windows->shutdown();
        }
    }

    std::unique_ptr<IWindowSystem> windows;
    std::string realDisplay;
};

TEST_F(MessageBoxWait, OnlyADisplayThatAnswersGetsABox) {
    EXPECT_TRUE(doesDisplayAnswer(nullptr, 30000)) << "the test's own display answers";
    for (const bool listening : {true, false}) {
        CSilentDisplay silent(listening);
        ASSERT_FALSE(silent.name.empty()) << "no free loopback port for a display";
        setenv("DISPLAY", silent.name.c_str(), 1);
        EXPECT_FALSE(doesDisplayAnswer(nullptr, 300))
            << (listening ? "a server that never answers" : "no server");
        setenv("DISPLAY", realDisplay.c_str(), 1);
    }
}

TEST_F(MessageBoxWait, ABoxClosedByARequestBeforeItWasDrawnIsNoFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handlers and the request are the process's: a process of its own.
    const auto closedAtOnce = [] {
        catchQuitSignals();
        std::raise(SIGTERM);
        const bool failed = CSdlMessageBox::show("Nobody will read this.", "Test", 0, nullptr, [] {});
        _exit(failed ? 1 : 0);
    };
    EXPECT_EXIT(closedAtOnce(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
