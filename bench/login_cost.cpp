// What a login costs: the real world server as a child process, and logins
// made from this process over TCP one after another, each on a new
// connection (Hello, the login, then the close). Each run times LOGINS
// logins of each kind and reads the world's CPU time over them (/proc/PID):
//
//   tourist        Login with citizen 0 and no password: the floor, what
//                  any login costs whatever its credentials
//   plain          a citizen's Login with its password in clear (versions 1
//                  to 3, from this host only): the world derives the
//                  verifier from the password to compare it
//   proof          a citizen's login by proof (version 4): Authenticate,
//                  Challenge, Proof, the world's proof and its reply; the
//                  client derives the salted password afresh every time
//   proof, kept    the same with the salted password kept between logins,
//                  as the bot and the avatar client do when they reconnect
//
// Times are per login, as a ratio to the tourist's of the same run too.
//
//   tintbeacon_login_cost [LOGINS] [--runs R]   (200, 3)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "crypto/scram.h"
#include "protocol/monotonic_clock.h"
#include "real_world.h"
#include "client/proof_login.h"
#include "protocol/reason_codes.h"

namespace {

enum Kind { TOURIST, PLAIN, PROOF, PROOF_KEPT, KINDS };
constexpr const char* KIND_NAMES[KINDS] = {"tourist (floor)", "plain password",
                                           "proof, derived each time", "proof, derived once"};

struct Figures {
    double msPerLogin = 0;
    double worldUsPerLogin = 0;
};

// Logs in `logins` times; false when one fails.
bool timeLogins(const RealWorld& world, Kind kind, int logins, Figures& figures) {
    scram::SaltedPassword kept;
    const double cpuBefore = cpuSeconds(world.worldPid());
    const long long start = nowMs();
    for (int i = 0; i < logins; ++i) {
        WorldConnection connection;
        if (const int rc = connection.open("127.0.0.1", world.port(), 5000); rc != SDK_OK) {
            std::fprintf(stderr, "%s login %d: no connection: %d\n", KIND_NAMES[kind], i, rc);
            return false;
        }
        wire::Message login;
        login.type = wire::MessageType::Login;
        login.name = "Login" + std::to_string(i);
        if (kind != TOURIST) {
            login.citizen = RealWorld::SPEAKER_CITIZEN;
            login.password = RealWorld::SPEAKER_PASSWORD;
        }
        int session = 0;
        scram::SaltedPassword fresh;
        const int rc = kind == TOURIST || kind == PLAIN
                           ? connection.request(login, 5000, &session)
                           : logInTo(connection, login, kind == PROOF ? fresh : kept, 5000,
                                     &session);
        if (rc != SDK_OK) {
            std::fprintf(stderr, "%s login %d refused: %d\n", KIND_NAMES[kind], i, rc);
            return false;
        }
        connection.close();
    }
    const double elapsedMs = static_cast<double>(nowMs() - start);
    figures.msPerLogin = elapsedMs / logins;
    figures.worldUsPerLogin = (cpuSeconds(world.worldPid()) - cpuBefore) * 1e6 / logins;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int logins = 200;
    bench::Options options;
    std::string error;
    bool usage = !bench::takeOptions(argc, argv, options, error);
    if (!usage && argc > 2) {
        usage = true;
    } else if (!usage && argc == 2) {
        logins = std::atoi(argv[1]);
        usage = logins < 1;
    }
    if (usage) {
        return bench::usage(error, "tintbeacon_login_cost [LOGINS]");
    }
    bench::Report report(argv[0], options);
    std::vector<double> ms[KINDS], worldUs[KINDS], loads;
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
    std::printf("\n%d logins of each kind a run, each on a new connection; world CPU from "
                "/proc (clock ticks: a figure under ~50 us is noise)\n\n",
                logins);
    bench::Table table({"login", "ms per login", "x tourist's (same run)",
                        "world CPU per login (us)", "load at start"});
    for (int kind = 0; kind < KINDS; ++kind) {
        table.add({KIND_NAMES[kind], bench::formatSpread(ms[kind], 3),
                   bench::formatSpread(bench::ratios(ms[kind], ms[TOURIST]), 2),
                   bench::formatSpread(worldUs[kind], 0), report.loadCell(loads)});
    }
    table.print();
    report.finish({std::to_string(logins)});
    return 0;
}
