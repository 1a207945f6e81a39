/*
 * Checks how parseServerOptions turns a command line into a ServerConfig. The cases cover the
 * defaults with no arguments, each option in both the two-word and the --name=value form, and the
 * refusals that return an empty optional with a message in the error string. One overload also
 * reports a help or version request through a CommandLineRequest. A --citizen that carries a
 * password is accepted only while the listen address is a loopback one, but a --citizens file may
 * be named once on any address. Each check parses afresh; the refusal loops clear the shared error
 * string so each message is known to be new.
 */
#include "server/server_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// An empty argument list still gives a complete configuration: one world, and no citizens, bots or
// exempt addresses.
TEST(ServerConfig, DefaultsHostWelcomeOnTheBotsPort) {
    std::string error;
    std::optional<ServerConfig> config = parseServerOptions({}, error);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->address, "127.0.0.1");
    EXPECT_EQ(config->port, 6670);
    EXPECT_EQ(config->worlds, std::set<std::string>({"welcome"}));
    EXPECT_EQ(config->hearingRange, 20000);
    EXPECT_TRUE(config->citizens.empty());
    // The product is 268435456 bytes.
    EXPECT_EQ(config->maxTotalOutputBytes, 256u * 1024 * 1024);
    EXPECT_EQ(config->loginTimeoutMs, 10000);
    EXPECT_EQ(config->idleTimeoutMs, 30000);
    EXPECT_EQ(config->chatRate, 10);
    EXPECT_EQ(config->chatBurst, 20);
    EXPECT_EQ(config->reserved(), 256u);  // a sixteenth of 4096
    EXPECT_TRUE(config->bots.empty());
    EXPECT_TRUE(config->exempt.empty());
}

// One long command line sets every option, and then each bad option is fed alone and must be
// refused with a non-empty message.
TEST(ServerConfig, OptionsAreReadOrRefused) {
    std::string error;
    // The two forms are mixed, and --world and --citizen repeat. Worlds gather into a set, and
    // citizens are looked up by their number.
    std::optional<ServerConfig> config = parseServerOptions({"--listen",
                                                             "127.0.0.2:0",
                                                             "--world",
                                                             "a b",
                                                             "--world",
                                                             "lobby",
                                                             "--citizen",
                                                             "7:p:w",
                                                             "--hearing-range",
                                                             "5",
                                                             "--max-clients",
                                                             "3",
                                                             "--max-output",
                                                             "65536",
                                                             "--max-total-output",
                                                             "1048576",
                                                             "--login-timeout",
                                                             "250",
                                                             "--idle-timeout",
                                                             "20000",
                                                             "--chat-rate",
                                                             "0.5",
                                                             "--chat-burst",
                                                             "4",
                                                             "--citizen",
                                                             "1:relay:bot",
                                                             "--citizen=2::bot",
                                                             "--move-rate=0.5",
                                                             "--enter-burst=9",
                                                             "--address-share=0",
                                                             "--address-connections=5",
                                                             "--connect-rate=3",
                                                             "--login-attempts=2",
                                                             "--reserved-places=0",
                                                             "--write-timeout=100",
                                                             "--exempt=127.0.0.9"},
                                                            error);
    ASSERT_TRUE(config.has_value()) << error;
    EXPECT_EQ(config->address, "127.0.0.2");
    // Port 0 is accepted here, unlike the out-of-range and non-numeric ports refused below.
    EXPECT_EQ(config->port, 0);
    EXPECT_EQ(config->worlds, std::set<std::string>({"a b", "lobby"}));
    // Only a trailing bot field marks a bot. Any other colon stays in the password, so 7:p:w opens
    // with p:w, and 2::bot has an empty password.
    EXPECT_TRUE(config->citizens.at(7).opens("p:w"));
    EXPECT_EQ(config->hearingRange, 5);
    EXPECT_EQ(config->maxClients, 3u);
    EXPECT_EQ(config->maxOutputBytes, 65536u);
    EXPECT_EQ(config->maxTotalOutputBytes, 1048576u);
    EXPECT_EQ(config->loginTimeoutMs, 250);
    EXPECT_EQ(config->idleTimeoutMs, 20000);
    // 0.5 is exact in binary, so comparing the doubles with EXPECT_EQ is reliable.
    EXPECT_EQ(config->chatRate, 0.5);
    EXPECT_EQ(config->chatBurst, 4);
    EXPECT_TRUE(config->citizens.at(1).opens("relay"));
    EXPECT_TRUE(config->citizens.at(2).opens(""));
    EXPECT_EQ(config->bots, (std::set<int>{1, 2}));  // 7's password merely holds a colon
    // The move, entry and connect limits are grouped values with a rate and a burst, set by
    // --move-rate, --enter-burst and --connect-rate.
    EXPECT_EQ(config->moves.rate, 0.5);
    EXPECT_EQ(config->entries.burst, 9);
    EXPECT_EQ(config->addressShare, 0);
    EXPECT_EQ(config->addressConnections, 5u);
    EXPECT_EQ(config->connects.rate, 3);
    EXPECT_EQ(config->loginAttempts, 2);
    EXPECT_EQ(config->reserved(), 0u);
    EXPECT_EQ(config->writeTimeoutMs, 100);
    // The exempt address is kept as a 32-bit number, with the first dotted part in the top byte.
    EXPECT_EQ(config->exempt, (std::set<std::uint32_t>{0x7f000009}));
    std::string ignored;
    // Zero is allowed for the chat rate and the idle timeout, though a negative rate and a short
    // nonzero idle timeout are refused below. The arrow assumes these parses succeed.
    EXPECT_EQ(parseServerOptions({"--chat-rate", "0"}, ignored)->chatRate, 0);
    EXPECT_EQ(parseServerOptions({"--idle-timeout", "0"}, ignored)->idleTimeoutMs, 0);

    // Each entry is a whole command line that must fail on its own: a flag with no value, a port
    // past 65535, text that is partly or not at all a number, nan, zero where at least one is
    // needed, and an unknown option.
    const std::vector<std::vector<std::string>> refused = {
        {"--listen"},
        {"--listen", "127.0.0.1:70000"},
        {"--listen", "127.0.0.1:x"},
        {"--world", ""},
        {"--citizen", "7"},
        {"--citizen", "0:pw"},
        {"--citizen", "-3:pw"},
        {"--hearing-range", "-1"},
        {"--max-clients", "0"},
        {"--max-output", "10"},
        {"--max-total-output", "10"},
        {"--login-timeout", "0"},
        // Shorter than the clients' quiet spell before a Ping.
        {"--idle-timeout", "19999"},
        {"--chat-rate", "-1"},
        {"--chat-rate", "fast"},
        {"--chat-rate", "nan"},
        {"--chat-rate", "2x"},
        {"--chat-burst", "0"},
        {"--exempt", "localhost"},
        {"--login-attempts", "0"},
        {"--write-timeout", "99"},
        {"--move-rate", "-1"},
        {"--unknown", "1"},
    };
    // The error is cleared first, so EXPECT_FALSE(error.empty()) proves that this refusal wrote a
    // message.
    for (const auto& args : refused) {
        error.clear();
        EXPECT_FALSE(parseServerOptions(args, error).has_value()) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

// The request starts as Help to show that a plain run overwrites it with Run.
TEST(ServerConfig, ValuesAfterAnEqualsSignAndHelpOrVersionAnywhere) {
    std::string error;
    CommandLineRequest request = CommandLineRequest::Help;
    // Only the first equals sign splits the name from the value, so the citizen's password keeps
    // a=b.
    auto config = parseServerOptions({"--citizen=7:a=b", "--listen=0", "--hearing-range", "9"},
                                     error, request);
    ASSERT_TRUE(config.has_value()) << error;
    EXPECT_EQ(request, CommandLineRequest::Run);
    EXPECT_TRUE(config->citizens.at(7).opens("a=b"));
    EXPECT_EQ(config->port, 0);
    EXPECT_EQ(config->hearingRange, 9);

    // --help or --version at any position still gives a configuration. With --version, even
    // --max-clients=0, refused elsewhere, yields a value.
    ASSERT_TRUE(parseServerOptions({"--listen", "0", "--help"}, error, request).has_value());
    EXPECT_EQ(request, CommandLineRequest::Help);
    ASSERT_TRUE(parseServerOptions({"--max-clients=0", "--version"}, error, request).has_value());
    EXPECT_EQ(request, CommandLineRequest::Version);

    // The message names the option, quotes the value and states the accepted range, matched here
    // character for character.
    EXPECT_FALSE(parseServerOptions({"--max-clients=x"}, error, request).has_value());
    EXPECT_EQ(error, "bad value for --max-clients: \"x\" (expected a number from 1 to 1000000)");
}

// The map listener is off unless --http is given, and its address defaults to loopback.
TEST(ServerConfig, TheLiveMapIsOffUnlessAskedForAndOnLoopbackByDefault) {
    std::string error;
    auto plain = parseServerOptions({"--listen", "0"}, error);
    ASSERT_TRUE(plain.has_value()) << error;
    EXPECT_FALSE(plain->http);

    struct Case {
        std::vector<std::string> args;
        std::string address;
        int port;
    };
    // A bare number is a port on the loopback default, and address:port replaces both. A later
    // --listen does not change the map's address.
    const std::vector<Case> accepted = {
        {{"--http", "8080"}, "127.0.0.1", 8080},
        {{"--http", "0"}, "127.0.0.1", 0},
        {{"--http=0.0.0.0:65535"}, "0.0.0.0", 65535},
        {{"--http", "127.0.0.2:0", "--listen", "10.0.0.1:7"}, "127.0.0.2", 0},
    };
    for (const Case& c : accepted) {
        auto config = parseServerOptions(c.args, error);
        ASSERT_TRUE(config.has_value()) << c.args[0] << ": " << error;
        EXPECT_TRUE(config->http);
        EXPECT_EQ(config->httpAddress, c.address);
        EXPECT_EQ(config->httpPort, c.port);
    }
    // The map's address leaves the world's own alone.
    EXPECT_EQ(parseServerOptions({"--http", "127.0.0.9:1"}, error)->address, "127.0.0.1");

    // Refusals cover a missing or empty value, a port past 65535, an empty port after the colon, a
    // negative or non-numeric port, and a second colon. Each message must mention http.
    const std::vector<std::vector<std::string>> refused = {
        {"--http"}, {"--http", ""}, {"--http", "65536"}, {"--http", "127.0.0.1:"},
        {"--http", "-1"}, {"--http", "port"}, {"--http", "1:2:x"},
    };
    for (const auto& args : refused) {
        error.clear();
        EXPECT_FALSE(parseServerOptions(args, error).has_value()) << args.back();
        EXPECT_NE(error.find("http"), std::string::npos) << error;
    }
}

// Each case gets its own error string. An empty refusal means the parse must succeed, and since
// find of an empty string returns 0, the second check then always passes.
TEST(ServerConfig, PasswordsOnTheCommandLineOnlyOnLoopbackAndTheCitizensFileOnce) {
    const std::string loopbackOnly = "is for the demo and tests on a loopback address";
    struct Case {
        std::vector<std::string> args;
        std::string refusal;  // part of the error; empty when accepted
    };
    const std::vector<Case> cases = {
        {{"--citizen", "1:pw:bot"}, ""},  // the default address is 127.0.0.1
        {{"--listen", "127.0.0.2:0", "--citizen", "1:pw"}, ""},
        {{"--listen", "127.255.255.254:1", "--citizen", "1:pw"}, ""},
        {{"--listen", "0.0.0.0:6670", "--citizen", "1:pw"}, loopbackOnly},
        {{"--citizen", "1:pw", "--listen", "10.0.0.1:0"}, loopbackOnly},
        {{"--listen", "128.0.0.1:0", "--citizen", "1:pw"}, loopbackOnly},
        // The file carries no password: any address will do.
        {{"--listen", "0.0.0.0:0", "--citizens", "/etc/tintbeacon/citizens"}, ""},
        {{"--citizens", "a", "--citizens", "b"}, "bad value for --citizens: \"b\""},
        {{"--citizens", ""}, "bad value for --citizens"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto config = parseServerOptions(c.args, error);
        EXPECT_EQ(config.has_value(), c.refusal.empty()) << c.args[0] << " " << c.args[1] << ": " << error;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        // Loopback refusals must also point to the file option and to the command that sets a
        // number in that file.
        if (c.refusal == loopbackOnly) {
            EXPECT_NE(error.find("use --citizens FILE"), std::string::npos) << error;
            EXPECT_NE(error.find("tintbeacon-citizens FILE set NUMBER"), std::string::npos);
        }
    }
    std::string error;
    // With both options given, the config keeps the file path and only the one citizen from the
    // command line.
    const auto config = parseServerOptions({"--citizens=/x/c", "--citizen=2:p"}, error);
    ASSERT_TRUE(config.has_value()) << error;
    EXPECT_EQ(config->citizensFile, "/x/c");
    EXPECT_EQ(config->citizens.size(), 1u);  // the file is read by the world, not the options
    // --help still answers, whatever the address.
    CommandLineRequest request = CommandLineRequest::Run;
    // --help still answers, although the wildcard address combined with a password would otherwise
    // be refused.
    EXPECT_TRUE(
        parseServerOptions({"--listen", "0.0.0.0:1", "--citizen", "1:p", "--help"}, error, request));
    EXPECT_EQ(request, CommandLineRequest::Help);
}
