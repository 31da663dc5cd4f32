// The debug channel: its exchange on in-process objects, between two real processes on POSIX shared
// memory, and the engine's use of it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "NetTestSupport.h"
#include "net/CProcessCommunication.h"
#include "platform/null/CNullIpcSystem.h"
#include "platform/posix/CPosixIpcSystem.h"
#include "tests/script/EngineHarness.h"

namespace velmora {
namespace {

// The outside debugger's side: keeps every message and answers with a reply text.
class CTool : public CProcessCommunication {
public:
    CTool(IIpcSystem& system, const std::string& name, uint32_t size)
        : CProcessCommunication(system, name, size) {}
    std::vector<std::string> messages;
    std::string reply;

protected:
    // Keeps each request and overwrites it with the reply only when the reply is set and fits in
    // the capacity; otherwise the payload and length are left as they came.
    void onRequest(uint8_t* payload, uint32_t& length, uint32_t capacity) override {
        messages.emplace_back(reinterpret_cast<const char*>(payload), length);
        if (!reply.empty() && reply.size() <= capacity) {
            std::memcpy(payload, reply.data(), reply.size());
            length = static_cast<uint32_t>(reply.size());
        }
    }
};

// The engine's side, keeping the replies.
class CEngineSide : public CProcessCommunication {
public:
    // Passes a size of 0; this side opens the channel under a name the tool has already created.
    CEngineSide(IIpcSystem& system, const std::string& name) : CProcessCommunication(system, name, 0) {}
    std::vector<std::string> replies;

protected:
    void onReply(const uint8_t* payload, uint32_t length) override {
        replies.emplace_back(reinterpret_cast<const char*>(payload), length);
    }
};

// Sends the terminating zero too, so a text of n bytes travels as n+1 bytes; send returns false on
// success.
bool sendText(CProcessCommunication& side, const std::string& text) {
    return side.send(text.c_str(), text.size() + 1);
}

TEST(CProcessCommunication, OneMessageInFlightTheRestQueued) {
    CNullIpcSystem system;
    CTool tool(system, "Test", 256);
    CEngineSide engine(system, "Test");
    ASSERT_TRUE(tool.isValid());
    ASSERT_TRUE(engine.isValid());
    // The first message goes out at once and marks a reply as pending, so the next two sends are
    // queued.
    EXPECT_FALSE(sendText(engine, "0123456789"));
    EXPECT_TRUE(engine.isReplyPending());
    EXPECT_FALSE(sendText(engine, "second"));
    EXPECT_FALSE(sendText(engine, "third"));
    EXPECT_EQ(engine.getQueuedCount(), 2u);
    tool.reply = "ack";
    // poll, like send, returns false when nothing failed.
    EXPECT_FALSE(tool.poll());
    ASSERT_EQ(tool.messages.size(), 1u);
    EXPECT_EQ(tool.messages[0], std::string("0123456789\0", 11));  // 10 bytes of text travel as 11
    EXPECT_FALSE(engine.poll());                                   // sees the reply
    EXPECT_EQ(engine.replies, std::vector<std::string>{"ack"});
    // A new message goes at once, ahead of the older queued ones.
    EXPECT_FALSE(sendText(engine, "newest"));
    tool.poll();
    engine.poll();
    // Each round moves one message: the engine sends the next queued one, the tool answers, and
    // the engine takes the reply. Only two messages are left, so the extra rounds add nothing.
    for (int i = 0; i < 4; ++i) {
        engine.poll();  // sends one queued message
        tool.poll();
        engine.poll();  // takes its reply
    }
    ASSERT_EQ(tool.messages.size(), 4u);
    EXPECT_EQ(tool.messages[1], std::string("newest\0", 7));
    EXPECT_EQ(tool.messages[2], std::string("second\0", 7));
    EXPECT_EQ(tool.messages[3], std::string("third\0", 6));
}

TEST(CProcessCommunication, AMessageLongerThanTheViewIsCutAndKeepsItsZero) {
    CNullIpcSystem system;
    CTool tool(system, "Test", 12);
    CEngineSide engine(system, "Test");
    EXPECT_FALSE(sendText(engine, "a long log line"));
    tool.poll();
    ASSERT_EQ(tool.messages.size(), 1u);
    // With a 12-byte view the 16-byte message arrives as 8 bytes: 7 bytes of text, then a zero in
    // the last byte.
    EXPECT_EQ(tool.messages[0], std::string("a long \0", 8));
}

TEST(CProcessCommunication, MissingToolOrWrongSideFails) {
    CNullIpcSystem system;
    CEngineSide alone(system, "Nobody");
    EXPECT_FALSE(alone.isValid());
    // With no tool, send and poll both report failure by returning true.
    EXPECT_TRUE(sendText(alone, "x"));
    EXPECT_TRUE(alone.poll());
    // Starting the tool later changes nothing: the engine never looks again.
    CTool late(system, "Nobody", 64);
    EXPECT_TRUE(sendText(alone, "x"));
    late.poll();
    EXPECT_TRUE(late.messages.empty());
    // The side that created the channel is the one that answers, so its own send reports failure.
    EXPECT_TRUE(sendText(late, "x"));  // the creating side does not send
}

TEST(CProcessCommunication, AViewThatCannotBeMappedSendsNothing) {
    CNullIpcSystem system;
    CTool tool(system, "Test", 64);
    CEngineSide engine(system, "Test");
    // Mapping is made to fail after both sides are valid, so the failure comes from the send
    // itself and no reply is left pending.
    system.failMap = true;
    EXPECT_TRUE(sendText(engine, "x"));
    EXPECT_FALSE(engine.isReplyPending());
}

TEST(CProcessCommunication, AToolThatNeverAnswersDoesNotHoldTheLogForEver) {
    CNullIpcSystem system;
    CTool tool(system, "Test", 64);
    CEngineSide engine(system, "Test");
    // The tool never polls, so only the first message is ever in flight. The other 199 frames of
    // 65537 bytes each are subject to the queue limit.
    const std::string frameLog(64 * 1024, 'l');
    for (int frame = 0; frame < 200; ++frame) {
        sendText(engine, frameLog);
        engine.poll();
    }
    // Checks that the bytes kept in the queue stay within kMaxQueuedBytes, however many frames
    // were sent.
    EXPECT_LE(engine.getQueuedCount() * (frameLog.size() + 1), CProcessCommunication::kMaxQueuedBytes);
}

// The two sides in two processes: the test is the debugger, a forked child the engine.
TEST(CProcessCommunication, TwoProcessesExchangeMessages) {
    CPosixIpcSystem system;
    const std::string name =
        "VelmoraTest_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device()());
    CTool tool(system, name, 4096);
    ASSERT_TRUE(tool.isValid());
    tool.reply = "seen";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CPosixIpcSystem childSystem;
        CEngineSide engine(childSystem, name);
        // The child cannot use gtest assertions, so each kind of failure ORs its own value into
        // the exit status; the exit status is 0 only if every check passed.
        int status = engine.isValid() ? 0 : 10;
        for (const char* text : {"first", "second", "EXIT"}) {
            status |= sendText(engine, text) ? 20 : 0;
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Keeps polling until three replies have arrived and none is pending, giving up after 20
        // seconds.
        while ((engine.replies.size() < 3 || engine.isReplyPending()) &&
               std::chrono::steady_clock::now() < end) {
            engine.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        status |= engine.replies == std::vector<std::string>{"seen", "seen", "seen"} ? 0 : 40;
        _exit(status);
    }
    // The parent must keep polling to answer, because each of the child's messages waits for a
    // reply before the next one is sent.
    EXPECT_TRUE(testing::runUntil([&] {
        tool.poll();
        return tool.messages.size() == 3;
    }));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tool.messages, (std::vector<std::string>{std::string("first\0", 6), std::string("second\0", 7),
                                                       std::string("EXIT\0", 5)}));
}

// The engine forwards its log once per frame in debug mode 2 and says "EXIT" when it ends.
TEST(CProcessCommunication, EngineForwardsItsLogAndItsEnd) {
    auto system = std::make_shared<CNullIpcSystem>();
    CTool tool(*system, "Velmora_Debug", 64 * 1024);
    {
        // Debug mode 2 makes the engine forward its log once per frame, and debugprint puts the
        // "hello" line into that log.
        CEngineHarness game({{"main.iet", "[debug mode=2 level=3]\n[debugprint data=hello]\n[stop]\n"}});
        game.engine().setNetworkServices(CPlatformFactory::createSocketSystem(), system);
        ASSERT_FALSE(game.boot());
        game.step();
        game.step();
        tool.poll();
        ASSERT_FALSE(tool.messages.empty());
        const std::string& log = tool.messages.back();
        EXPECT_NE(log.find("main.iet(2): hello\n"), std::string::npos);
        EXPECT_EQ(log.back(), '\0');
        // Once the log has been forwarded, the engine's memory log is empty.
        EXPECT_TRUE(game.engine().getMemoryLog().empty());
        // The reply to the log must be taken first, so the "EXIT" sent when the engine is
        // destroyed is not left waiting behind it.
        game.step();  // takes the reply
    }
    tool.poll();
    EXPECT_EQ(tool.messages.back(), std::string("EXIT\0", 5));
}

TEST(CProcessCommunication, EngineStartedBeforeTheToolNeverSends) {
    auto system = std::make_shared<CNullIpcSystem>();
    std::unique_ptr<CTool> tool;
    {
        CEngineHarness game({{"main.iet", "[debug mode=2]\n[debugprint data=hello]\n[stop]\n"}});
        game.engine().setNetworkServices(CPlatformFactory::createSocketSystem(), system);
        ASSERT_FALSE(game.boot());
        game.step();
        // The tool appears only after the engine's first step, so the engine has already found no
        // channel.
        tool = std::make_unique<CTool>(*system, "Velmora_Debug", 4096);
        game.step();
        game.step();
        tool->poll();
    }
    tool->poll();
    // Neither the log nor "EXIT" arrives, because the engine does not look for the channel again.
    EXPECT_TRUE(tool->messages.empty());
}

}  // namespace
}  // namespace velmora
