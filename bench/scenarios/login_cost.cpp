// What a login costs the client and the world: a tourist's (the floor), a
// citizen's in clear, and by proof derived afresh or kept (see README.md).

#include <cstdio>
#include <string>
#include <vector>

#include "client/proof_login.h"
#include "crypto/scram.h"
#include "protocol/messages.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "scenario.h"
#include "world.h"

namespace {

// KINDS is the count and sizes the arrays. TOURIST is at index 0 and is the base of every ratio.
enum Kind { TOURIST, PLAIN, PROOF, PROOF_KEPT, KINDS };
constexpr const char* KIND_NAMES[KINDS] = {"tourist (floor)", "plain password",
                                           "proof, derived each time", "proof, derived once"};

// Wall time per login in ms, and the world's CPU per login in microseconds.
struct Figures {
    double msPerLogin = 0;
    double worldUsPerLogin = 0;
};

// Logs in `logins` times; false when one fails.
bool timeLogins(const RealWorld& world, Kind kind, int logins, Figures& figures) {
    // Declared outside the loop, so PROOF_KEPT derives the salted password on its first login and
    // reuses it for the rest.
    scram::SaltedPassword kept;
    // CPU and time cover the whole loop, including each connect and close.
    const double cpuBefore = cpuSeconds(world.worldPid());
    const long long start = nowMs();
    for (int i = 0; i < logins; ++i) {
        WorldConnection connection;
        if (const int rc = connection.open("127.0.0.1", world.port(), 5000); rc != SDK_OK) {
            std::fprintf(stderr, "%s login %d: no connection: %d\n", KIND_NAMES[kind], i, rc);
            return false;
        }
        const bool citizen = kind != TOURIST;
        // A tourist sends citizen 0 and an empty password. Names differ per login: "Login0",
        // "Login1", and so on.
        const wire::Credentials who = {.citizen = citizen ? RealWorld::SPEAKER_CITIZEN : 0,
                                       .password = citizen ? RealWorld::SPEAKER_PASSWORD : "",
                                       .name = "Login" + std::to_string(i)};
        int session = 0;
        // Declared inside the loop, so PROOF starts from an empty salted password on every login.
        scram::SaltedPassword fresh;
        // Tourist and plain logins send the login message directly. The proof kinds go through
        // logInTo with the chosen salted password.
        const int rc = kind == TOURIST || kind == PLAIN
                           ? connection.request(wire::login(who), 5000, &session)
                           : logInTo(connection, who, kind == PROOF ? fresh : kept, 5000, &session);
        if (rc != SDK_OK) {
            std::fprintf(stderr, "%s login %d refused: %d\n", KIND_NAMES[kind], i, rc);
            return false;
        }
        connection.close();
    }
    const double elapsedMs = static_cast<double>(nowMs() - start);
    // For example, 200 logins in 1000 ms gives 5 ms each.
    figures.msPerLogin = elapsedMs / logins;
    // For example, 0.02 CPU seconds over 200 logins gives 100 µs.
    figures.worldUsPerLogin = (cpuSeconds(world.worldPid()) - cpuBefore) * 1e6 / logins;
    return true;
}

int run(const Settings& settings, bench::Report& report) {
    const int logins = settings.rounds;
    std::vector<double> ms[KINDS], worldUs[KINDS], loads;
    // One case per run. All four kinds log in, in order, on the same world, so later kinds meet a
    // world that has already served the earlier ones.
    const int measured = report.measure(1, [&](int, std::size_t, double load) {
        RealWorld world;
        if (!world.start(64)) {
            std::fprintf(stderr, "the world or the bot did not start\n");
            return false;
        }
        for (int kind = 0; kind < KINDS; ++kind) {
            Figures figures;
            if (!timeLogins(world, static_cast<Kind>(kind), logins, figures)) {
                return false;
            }
            ms[kind].push_back(figures.msPerLogin);
            worldUs[kind].push_back(figures.worldUsPerLogin);
        }
        loads.push_back(load);
        return true;
    });
    if (measured != 0) {
        return measured;
    }
    std::printf(
        "\n%d logins of each kind a run, each on a new connection; world CPU from "
        "/proc (clock ticks: a figure under ~50 us is noise)\n\n",
        logins);
    bench::Table table({"login", "ms per login", "x tourist's (same run)",
                        "world CPU per login (us)", "load at start"});
    for (int kind = 0; kind < KINDS; ++kind) {
        // The ratio column divides each run's figure by the tourist figure from the same run.
        table.add({KIND_NAMES[kind], bench::formatSpread(ms[kind], 3),
                   bench::formatSpread(bench::ratios(ms[kind], ms[TOURIST]), 2),
                   bench::formatSpread(worldUs[kind], 0), report.loadCell(loads)});
    }
    table.print();
    report.finish(settings.command);
    return 0;
}

}  // namespace

const Scenario loginCostScenario = {
    "login-cost", "the time and world CPU of a login, in clear and by proof, beside a tourist's",
    "[--rounds LOGINS]   (200)", [](Settings& s) { s.rounds = 200; }, run};
