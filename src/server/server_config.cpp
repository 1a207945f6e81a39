/*
 * Turns the world server's command line into a ServerConfig. Each option is an entry with its
 * name, whether it takes a value, the words that describe a valid value, and a setter that writes
 * into the config and returns false for a value it rejects. parseServerOptions hands the entries
 * to parseCommandLine, then refuses inline passwords on a non-loopback address and fills in the
 * default world. The file also gives the usage text, the default count of reserved places and the
 * check of a password against a citizen's verifier.
 */
#include "server/server_config.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>

#include "crypto/primitives.h"
#include "platform/net.h"

#include "protocol/heartbeat.h"

namespace {

// The whole text must be the number: "12x", an empty string, a leading space or a value beyond
// long long all fail, as does one outside [low, high].
std::optional<long long> parseNumber(const std::string& text, long long low, long long high) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Sets `target` to a whole number from low to high.
template <typename Number>
std::function<bool(const std::string&)> numberInto(Number& target, long long low, long long high) {
    // The setter holds a reference to `target`, so the config it writes into must outlive the
    // parse; on a bad value the target is left as it was.
    return [&target, low, high](const std::string& text) {
        auto number = parseNumber(text, low, high);
        if (number) {
            target = static_cast<Number>(*number);
        }
        return number.has_value();
    };
}

// A decimal number such as "10" or "0.5" within [low, high].
std::optional<double> parseDecimal(const std::string& text, double low, double high) {
    // The fixed format takes no exponent, so "1e3" stops after the "1" and fails on the trailing
    // text.
    double value = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // Written as a negated range test so that a NaN, which fails every comparison, is rejected
    // too.
    if (ec != std::errc{} || end != text.data() + text.size() || !(value >= low && value <= high)) {
        return std::nullopt;
    }
    return value;
}

// "ADDRESS:PORT" or "PORT" (the address then stays as it is).
bool parseAddressPort(const std::string& text, std::string& address, int& port) {
    std::string::size_type colon = text.rfind(':');
    std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    auto number = parseNumber(portText, 0, 65535);
    if (!number) {
        return false;
    }
    // The address is changed only after the port parsed, so a bad value leaves both as they were.
    if (colon != std::string::npos) {
        address = text.substr(0, colon);
    }
    port = static_cast<int>(*number);
    return true;
}

bool parseListen(const std::string& text, ServerConfig& config) {
    return parseAddressPort(text, config.address, config.port);
}

// "NUMBER:PASSWORD" with a citizen number of at least 1, or
// "NUMBER:PASSWORD:bot" for a citizen that may log in as a bot.
bool parseCitizen(const std::string& text, ServerConfig& config) {
    // The first colon ends the number, so the password may hold colons of its own; only a trailing
    // ":bot" is taken as the mark.
    std::string::size_type colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    auto number = parseNumber(text.substr(0, colon), 1, 2147483647);
    if (!number) {
        return false;
    }
    const int citizen = static_cast<int>(*number);
    std::string password = text.substr(colon + 1);
    constexpr std::string_view BOT_MARK = ":bot";
    // "7:secret:bot" gives citizen 7 the password "secret" and marks it a bot; a password cannot
    // itself end in ":bot".
    const bool bot = password.size() >= BOT_MARK.size() &&
                     password.compare(password.size() - BOT_MARK.size(), BOT_MARK.size(),
                                      BOT_MARK) == 0;
    if (bot) {
        password.resize(password.size() - BOT_MARK.size());
        config.bots.insert(citizen);
    } else {
        // A citizen given again replaces the earlier password, and its bot mark follows the last
        // entry.
        config.bots.erase(citizen);
    }
    config.citizens[citizen] = password;
    return true;
}

// A rate of events a second, a decimal number from 0 (no limit) up.
std::function<bool(const std::string&)> rateInto(double& target) {
    return [&target](const std::string& value) {
        auto number = parseDecimal(value, 0, 1000000);
        // A rejected value leaves the target at 0, no limit, though the option as a whole fails.
        target = number.value_or(0);
        return number.has_value();
    };
}

bool parseExempt(const std::string& text, ServerConfig& config) {
    std::uint32_t address = 0;
    if (!net::parseIpv4(text, address)) {
        return false;
    }
    config.exempt.insert(address);
    return true;
}

// The shortest idle limit: the clients' quiet spell before a Ping, and time
// for the Ping to arrive.
constexpr long long MIN_IDLE_TIMEOUT_MS = wire::QUIET_BEFORE_PING_MS + 5000;
// The help text says 20000, so a change in the Ping timing has to reach these words too.
static_assert(MIN_IDLE_TIMEOUT_MS == 20000, "the option's words name it");

// Every option of the server, writing into `config`.
std::vector<OptionEntry> serverOptions(ServerConfig& config) {
    return {
        {"listen", true, "[ADDRESS:]PORT, a port from 0 to 65535",
         [&config](const std::string& value) { return parseListen(value, config); }},
        {"world", true, "a world name, not empty",
         [&config](const std::string& value) {
             config.worlds.insert(value);
             // An empty name makes the option fail.
             return !value.empty();
         }},
        {"citizen", true,
         "NUMBER:PASSWORD or NUMBER:PASSWORD:bot, a number from 1 to 2147483647",
         [&config](const std::string& value) { return parseCitizen(value, config); }},
        {"citizens", true, "a file name, given once",
         [&config](const std::string& value) {
             const bool first = config.citizensFile.empty();
             config.citizensFile = value;
             // A second --citizens fails, whatever its value, because the first one already filled
             // citizensFile.
             return first && !value.empty();
         }},
        {"hearing-range", true, "a number from 0 to 2147483647",
         numberInto(config.hearingRange, 0, 2147483647)},
        {"max-clients", true, "a number from 1 to 1000000",
         numberInto(config.maxClients, 1, 1000000)},
        {"reserved-places", true, "a number from 0 to 1000000",
         numberInto(config.reservedPlaces, 0, 1000000)},
        {"max-output", true, "a number of bytes from 65536 to 4294967296",
         numberInto(config.maxOutputBytes, 65536, 1LL << 32)},
        {"max-total-output", true, "a number of bytes from 65536 to 1099511627776",
         numberInto(config.maxTotalOutputBytes, 65536, 1LL << 40)},
        {"write-timeout", true, "a number of ms from 100 to 3600000",
         numberInto(config.writeTimeoutMs, 100, 3600000)},
        {"login-timeout", true, "a number of ms from 1 to 3600000",
         numberInto(config.loginTimeoutMs, 1, 3600000)},
        {"idle-timeout", true, "0 (off) or a number of ms from 20000 to 3600000",
         [&config](const std::string& value) {
             // Parsed over the whole range first, then 1 to 19999 is refused: "15000" is stored
             // but fails.
             auto number = parseNumber(value, 0, 3600000);
             config.idleTimeoutMs = static_cast<int>(number.value_or(0));
             return number && (*number == 0 || *number >= MIN_IDLE_TIMEOUT_MS);
         }},
        {"resume-window", true, "0 (no session is kept) or a number of seconds up to 86400",
         [&config](const std::string& value) {
             auto number = parseNumber(value, 0, 86400);
             // Seconds to milliseconds; 86400 s becomes 86,400,000 ms, within an int.
             config.resumeWindowMs = static_cast<int>(number.value_or(0) * 1000);
             return number.has_value();
         }},
        {"chat-rate", true, "lines per second, a decimal number from 0 to 1000000 (0: no limit)",
         rateInto(config.chatRate)},
        {"chat-burst", true, "a number from 1 to 1000000", numberInto(config.chatBurst, 1, 1000000)},
        {"move-rate", true, "moves per second, a decimal number from 0 to 1000000 (0: no limit)",
         rateInto(config.moves.rate)},
        {"move-burst", true, "a number from 1 to 1000000",
         numberInto(config.moves.burst, 1, 1000000)},
        {"enter-rate", true,
         "entries per second, a decimal number from 0 to 1000000 (0: no limit)",
         rateInto(config.entries.rate)},
        {"enter-burst", true, "a number from 1 to 1000000",
         numberInto(config.entries.burst, 1, 1000000)},
        {"address-share", true, "a number from 0 to 1000000 (0: no limit per address)",
         numberInto(config.addressShare, 0, 1000000)},
        {"address-connections", true, "a number from 0 to 1000000 (0: no limit)",
         numberInto(config.addressConnections, 0, 1000000)},
        {"connect-rate", true,
         "connections per second, a decimal number from 0 to 1000000 (0: no limit)",
         rateInto(config.connects.rate)},
        {"connect-burst", true, "a number from 1 to 1000000",
         numberInto(config.connects.burst, 1, 1000000)},
        {"login-attempts", true, "a number from 1 to 1000000",
         numberInto(config.loginAttempts, 1, 1000000)},
        {"allow-plain-passwords", false, "",
         [&config](const std::string&) {
             config.plainPasswords = true;
             return true;
         }},
        {"exempt", true, "an IPv4 address such as 127.0.0.1",
         [&config](const std::string& value) { return parseExempt(value, config); }},
        {"http", true, "[ADDRESS:]PORT for the live map, a port from 0 to 65535",
         [&config](const std::string& value) {
             // The live map is switched on even when the address that follows fails to parse; the
             // option then fails.
             config.http = true;
             return parseAddressPort(value, config.httpAddress, config.httpPort);
         }},
    };
}

}  // namespace

std::optional<ServerConfig> parseServerOptions(const std::vector<std::string>& args,
                                               std::string& error, CommandLineRequest& request) {
    ServerConfig config;
    // The setters write into this local `config`, which outlives every call parseCommandLine makes
    // to them.
    auto parsed = parseCommandLine(args, serverOptions(config), error);
    if (!parsed) {
        return std::nullopt;
    }
    request = *parsed;
    std::uint32_t address = 0;
    // Checked only for a run, not for --help or --version, and only for a dotted IPv4 address
    // whose top eight bits are not 127; an address that does not parse skips the check.
    if (request == CommandLineRequest::Run && !config.citizens.empty() &&
        net::parseIpv4(config.address, address) && address >> 24 != 127) {
        error = "--citizen puts a password on the command line, where every local user can read "
                "it: it is for the demo and tests on a loopback address (127.x.x.x), not for "
                "listening on " + config.address + ": use --citizens FILE, whose lines "
                "tintbeacon-citizens FILE set NUMBER [--bot] makes";
        return std::nullopt;
    }
    // The default world is added after parsing, so any --world given replaces it rather than
    // joining it.
    if (config.worlds.empty()) {
        config.worlds.insert("welcome");
    }
    return config;
}

std::optional<ServerConfig> parseServerOptions(const std::vector<std::string>& args,
                                               std::string& error) {
    CommandLineRequest request = CommandLineRequest::Run;
    // For callers that do not ask what was requested; the request is dropped.
    return parseServerOptions(args, error, request);
}

const char* serverUsage() {
    return "usage: tintbeacon-world [--listen [ADDRESS:]PORT] [--world NAME]...\n"
           "                        [--citizens FILE] [--citizen NUMBER:PASSWORD[:bot]]...\n"
           "                        [--hearing-range UNITS]\n"
           "                        [--max-clients N] [--reserved-places N] [--max-output BYTES]\n"
           "                        [--max-total-output BYTES] [--write-timeout MS]\n"
           "                        [--login-timeout MS] [--login-attempts N] [--idle-timeout MS]\n"
           "                        [--resume-window SECONDS]\n"
           "                        [--chat-rate LINES_PER_S] [--chat-burst N]\n"
           "                        [--move-rate MOVES_PER_S] [--move-burst N]\n"
           "                        [--enter-rate ENTRIES_PER_S] [--enter-burst N]\n"
           "                        [--address-share N] [--address-connections N]\n"
           "                        [--connect-rate CONNECTIONS_PER_S] [--connect-burst N]\n"
           "                        [--exempt ADDRESS]... [--http [ADDRESS:]PORT]\n"
           "                        [--allow-plain-passwords]\n"
           "       tintbeacon-world --help | --version\n"
           "Options take their value as --option VALUE or --option=VALUE, in any order.\n"
           "defaults: --listen 127.0.0.1:6670 --world welcome --hearing-range 20000 "
           "--max-clients 4096\n"
           "          --reserved-places (a sixteenth of --max-clients) --max-output 4194304\n"
           "          --max-total-output 268435456 --write-timeout 10000 --login-timeout 10000\n"
           "          --login-attempts 3 --idle-timeout 30000 --resume-window 300 --chat-rate 10\n"
           "          --chat-burst 20 --move-rate 20 --move-burst 40\n"
           "          --enter-rate 0.2 --enter-burst 3 --address-share 4 "
           "--address-connections 16\n"
           "          --connect-rate 2 --connect-burst 16\n"
           "A rate of 0 switches that limit off; --address-share 0 switches off the limits per\n"
           "address, and --exempt spares one address all of them. --citizens names a file of\n"
           "citizens, one a line (NUMBER VERIFIER, or NUMBER VERIFIER bot), written with\n"
           "tintbeacon-citizens and reread on SIGHUP; --citizen (a password on the command\n"
           "line) is for the demo and tests, on a loopback address only. Only citizens\n"
           "marked bot may log in as bots. --idle-timeout 0 switches the idle limit off, and\n"
           "--resume-window 0 the keeping of sessions whose connection was lost.\n"
           "A citizen logs in by proving its password (protocol version 4); a password sent in\n"
           "clear (versions 1 to 3) is taken only from this host, unless\n"
           "--allow-plain-passwords lets anyone on the path between client and world read it.\n"
           "--http serves the live map (off by default; address 127.0.0.1 when only a port is "
           "given)\n";
}

std::size_t ServerConfig::reserved() const {
    // A negative count means none was given.
    if (reservedPlaces >= 0) {
        return static_cast<std::size_t>(reservedPlaces);
    }
    // A sixteenth of the client limit, at least one: 4096 clients reserve 256, 10 clients reserve
    // 1.
    return std::max<std::size_t>(1, maxClients / 16);
}

bool CitizenKey::opens(const std::string& password) const {
    // The password is run through the stored salt and iteration count, and the resulting stored
    // key is compared with the one on file through crypto::sameSecret.
    const scram::Verifier tried =
        scram::makeVerifier(password, verifier.salt, verifier.iterations);
    return crypto::sameSecret(tried.storedKey, verifier.storedKey);
}
