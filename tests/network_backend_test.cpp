#include "sdk/network_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "protocol/messages.h"
#include "sdk/world_sdk.h"
#include "server/world_server.h"
#include "support/scripted_sdk.h"
#include "support/test_avatar.h"

namespace {

// What the handlers saw, one entry per event: its type and the text it read.
struct Seen {
    int type;
    std::string text;
    int call;  // the SdkProcessEvents call that delivered it
};
std::vector<Seen> seen;
const char* lastChatText = nullptr;
int currentCall = 0;
NetworkBackend* active = nullptr;

void onArrived() {
    seen.push_back(
        {SDK_EVENT_AVATAR_ARRIVED, active->getString(SDK_ATTR_AVATAR_NAME), currentCall});
}
void onChat() {
    lastChatText = active->getString(SDK_ATTR_CHAT_MESSAGE);
    seen.push_back({SDK_EVENT_CHAT, lastChatText, currentCall});
}

}  // namespace

class NetworkBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig config;
        config.port = 0;
        config.citizens = {{1, "pw"}};
        config.bots = {1};
        server_ = std::make_unique<WorldServer>(config);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
        thread_ = std::thread([this] { server_->run(); });
        seen.clear();
        lastChatText = nullptr;
        currentCall = 0;
        active = &backend_;
        backend_.setEventHandler(SDK_EVENT_AVATAR_ARRIVED, onArrived);
        backend_.setEventHandler(SDK_EVENT_CHAT, onChat);
    }
    void TearDown() override {
        sdkUseBackend(nullptr);
        server_->stop();
        thread_.join();
        active = nullptr;
    }
    int port() const { return server_->port(); }
    void logInBot(const std::string& password = "pw") {
        backend_.setInt(SDK_ATTR_LOGIN_OWNER, 1);
        backend_.setString(SDK_ATTR_LOGIN_PASSWORD, password);
        backend_.setString(SDK_ATTR_LOGIN_NAME, "Bot");
        backend_.setBool(SDK_ATTR_LOGIN_HEAR_ALL, 1);
    }
    // Initialised, connected, logged in as the bot and in "welcome".
    void enterAsBot() {
        ASSERT_EQ(backend_.initialise(SDK_BUILD), SDK_OK);
        ASSERT_EQ(backend_.createInstance("127.0.0.1", port(), 0), SDK_OK);
        logInBot();
        ASSERT_EQ(backend_.login(), SDK_OK);
        ASSERT_EQ(backend_.enterWorld("welcome"), SDK_OK);
    }
    void process() {
        ++currentCall;
        backend_.processEvents(0);
    }

    NetworkBackend backend_;
    std::unique_ptr<WorldServer> server_;
    std::thread thread_;
};

TEST_F(NetworkBackendTest, EachStepReturnsItsReasonCode) {
    EXPECT_EQ(backend_.createInstance("127.0.0.1", port(), 0), SDK_RC_NOT_INITIALISED);
    EXPECT_EQ(backend_.initialise(92), SDK_RC_WRONG_BUILD);
    ASSERT_EQ(backend_.initialise(SDK_BUILD), SDK_OK);
    EXPECT_EQ(backend_.login(), SDK_RC_NO_INSTANCE);
    EXPECT_EQ(backend_.createInstance("127.0.0.1", 1, 0), SDK_RC_CONNECT_FAILED);
    EXPECT_EQ(backend_.createInstance("localhost", port(), 0), SDK_RC_BAD_ADDRESS);
    ASSERT_EQ(backend_.createInstance("127.0.0.1", port(), 0), SDK_OK);
    EXPECT_EQ(backend_.enterWorld("welcome"), SDK_RC_NOT_LOGGED_IN);
    logInBot("wrong");
    EXPECT_EQ(backend_.login(), SDK_RC_BAD_CREDENTIALS);
    logInBot();
    EXPECT_EQ(backend_.login(), SDK_OK);
    EXPECT_EQ(backend_.login(), SDK_RC_ALREADY_LOGGED_IN);
    EXPECT_EQ(backend_.commitState(), SDK_RC_NOT_IN_WORLD);
    EXPECT_EQ(backend_.sendConsoleMessage(5), SDK_RC_NOT_IN_WORLD);
    EXPECT_EQ(backend_.enterWorld("nowhere"), SDK_RC_NO_SUCH_WORLD);
    EXPECT_EQ(backend_.enterWorld("welcome"), SDK_OK);
    EXPECT_EQ(backend_.commitState(), SDK_OK);
    backend_.setString(SDK_ATTR_CONSOLE_MESSAGE, std::string(wire::MAX_CONSOLE_BYTES + 1, 'x'));
    EXPECT_EQ(backend_.sendConsoleMessage(5), SDK_RC_TEXT_TOO_LONG);
}

TEST_F(NetworkBackendTest, DeliversInOrderWithOneChatLinePerCall) {
    ASSERT_NO_FATAL_FAILURE(enterAsBot());
    TestAvatar speaker;
    ASSERT_EQ(speaker.join(port(), "Speaker"), SDK_OK);
    for (const char* line : {"one", "two", "three"}) {
        speaker.say(line);
    }
    speaker.sync();
    for (int i = 0; i < 50 && seen.size() < 4; ++i) {
        process();
        // The text read in the handler is still readable after the call.
        if (lastChatText != nullptr) {
            EXPECT_EQ(std::string(lastChatText), seen.back().text);
        }
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, "Speaker");
    EXPECT_EQ(seen[1].text, "one");
    EXPECT_EQ(seen[2].text, "two");
    EXPECT_EQ(seen[3].text, "three");
    EXPECT_LT(seen[1].call, seen[2].call);
    EXPECT_LT(seen[2].call, seen[3].call);
}

// Lines that arrive together are a backlog: what is sent while it is worked
// through leaves in batches, and the last of it as soon as the backlog is
// done, with nothing lost or reordered.
TEST_F(NetworkBackendTest, WhatABacklogSendsLeavesInOrderOnceItIsDone) {
    ASSERT_NO_FATAL_FAILURE(enterAsBot());
    TestAvatar speaker, listener;
    ASSERT_EQ(speaker.join(port(), "Speaker"), SDK_OK);
    ASSERT_EQ(listener.join(port(), "Listener"), SDK_OK);
    std::vector<std::string> said;
    for (int i = 0; i < 20; ++i) {  // the world's burst of lines: none refused
        said.push_back("line " + std::to_string(i));
        speaker.say(said.back());
    }
    speaker.sync();
    std::size_t looked = 0, relayed = 0;
    for (int i = 0; i < 200 && (relayed < said.size() || backend_.queuedEvents() != 0); ++i) {
        process();
        for (; looked < seen.size(); ++looked) {
            if (seen[looked].type == SDK_EVENT_CHAT) {
                backend_.setString(SDK_ATTR_CONSOLE_MESSAGE, seen[looked].text);
                EXPECT_EQ(backend_.sendConsoleMessage(listener.session()), SDK_OK);
                ++relayed;
            }
        }
    }
    process();  // nothing more to deliver: what waits is sent
    listener.waitFor([&](const wire::Message& m) {
        return m.type == wire::MessageType::ConsoleMessage && m.text == said.back();
    });
    std::vector<std::string> got;
    for (const wire::Message& m : listener.receivedOfType(wire::MessageType::ConsoleMessage)) {
        got.push_back(m.text);
    }
    EXPECT_EQ(got, said);
}

TEST_F(NetworkBackendTest, EachReceiverGetsTheColorAndTextInForceWhenItWasSent) {
    // The relay sets the same text before every receiver; only a change of
    // color or text may start a new console message. The calls go through
    // the SDK's functions, which answer the common case in line.
    TestAvatar a, b;
    ASSERT_EQ(a.join(port(), "A"), SDK_OK);
    ASSERT_EQ(b.join(port(), "B"), SDK_OK);
    ASSERT_NO_FATAL_FAILURE(enterAsBot());
    sdkUseBackend(&backend_);
    auto send = [&](int red, const std::string& text, int session) {
        SdkSetInt(SDK_ATTR_CONSOLE_RED, red);
        SdkSetInt(SDK_ATTR_CONSOLE_GREEN, 0);
        SdkSetInt(SDK_ATTR_CONSOLE_BLUE, 0);
        SdkSetString(SDK_ATTR_CONSOLE_MESSAGE, text);
        EXPECT_EQ(SdkSendConsoleMessage(session), SDK_OK);
    };
    send(10, "one", a.session());
    send(10, "one", b.session());
    send(20, "one", a.session());  // another color
    send(20, "two", b.session());  // another text
    send(20, "two", a.session());
    SdkSetString(SDK_ATTR_CONSOLE_MESSAGE, "bad\x01");
    EXPECT_EQ(SdkSendConsoleMessage(a.session()), SDK_RC_INVALID_TEXT);
    SdkSetString(SDK_ATTR_CONSOLE_MESSAGE, "bad\x01");  // unchanged, still refused
    EXPECT_EQ(SdkSendConsoleMessage(b.session()), SDK_RC_INVALID_TEXT);
    send(20, "three", a.session());
    process();  // written: the next receiver of the same text starts a new message
    send(20, "three", b.session());
    // Another backend in between takes its own calls; none reaches the world.
    ScriptedSdk other;
    sdkUseBackend(&other);
    SdkSetString(SDK_ATTR_CONSOLE_MESSAGE, "three");
    EXPECT_EQ(SdkSendConsoleMessage(a.session()), SDK_OK);
    EXPECT_EQ(other.callsStartingWith("SdkSendConsoleMessage").size(), 1U);
    sdkUseBackend(&backend_);
    send(20, "four", a.session());
    process();
    // What came before "four" is all there is.
    auto consoleTexts = [](TestAvatar& avatar, const std::string& last) {
        avatar.waitFor([&](const wire::Message& m) {
            return m.type == wire::MessageType::ConsoleMessage && m.text == last;
        });
        std::vector<std::string> texts;
        for (const wire::Message& m : avatar.receivedOfType(wire::MessageType::ConsoleMessage)) {
            texts.push_back(std::to_string(m.red) + " " + m.text);
        }
        return texts;
    };
    EXPECT_EQ(consoleTexts(a, "four"),
              (std::vector<std::string>{"10 one", "20 one", "20 two", "20 three", "20 four"}));
    EXPECT_EQ(consoleTexts(b, "three"), (std::vector<std::string>{"10 one", "20 two", "20 three"}));
}

// A socket someone else connected: the backend takes it only once
// initialised, and owns it from then on (a refusal closes it too).
TEST(NetworkBackendOnSocket, TakesAConnectedSocketAndOwnsIt) {
    for (bool initialised : {false, true}) {
        int ends[2];
        ASSERT_TRUE(net::socketPair(ends));
        const std::string bytes = wire::frameOf(wire::reply(wire::MessageType::Hello, 0));
        if (initialised) {
            ASSERT_EQ(net::send(ends[0], bytes.data(), bytes.size()),
                      static_cast<long>(bytes.size()));
        }
        {
            NetworkBackend backend;
            if (initialised) {
                ASSERT_EQ(backend.initialise(SDK_BUILD), SDK_OK);
            }
            EXPECT_EQ(backend.createInstanceOn(ends[1]),
                      initialised ? SDK_OK : SDK_RC_NOT_INITIALISED);
            EXPECT_EQ(backend.isConnected(), initialised);
        }
        // Gone with the backend at the latest: the world's end reads the end
        // of the stream (after the handshake, when one was sent).
        char buffer[64];
        long n;
        while ((n = net::receive(ends[0], buffer, sizeof buffer)) > 0) {
        }
        EXPECT_EQ(n, 0) << initialised;
        net::close(ends[0]);
    }
}
