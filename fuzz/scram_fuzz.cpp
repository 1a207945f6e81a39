// Fuzz target: the login exchange's parsers, on both sides, and verifiers
// read as text.
//
// The first byte chooses the side; the rest, cut at its first NUL, gives
// one or two messages:
//   0: the world's side: the client's first message, then its final one;
//   1: the client's side: the world's first message, then its final one
//      (the client's nonce is "fuzznonce1234567");
//   2: a verifier as text.
// Checked: nothing a peer sends makes either side believe the other proved
// anything (random bytes cannot hold a valid proof), the world answers only
// a first message of the right form, and a verifier read back is written
// as the same text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/scram.h"
#include "fuzz_check.h"

namespace {

const scram::Verifier& pencil() {
    static const scram::Verifier verifier =
        scram::makeVerifier("pencil", "saltsaltsaltsalt", scram::DEFAULT_ITERATIONS);
    return verifier;
}

// Past a few thousand iterations a run would be slow, not different.
bool asksLittleWork(const std::string& serverFirst) {
    const std::size_t at = serverFirst.find(",i=");
    return at == std::string::npos || serverFirst.size() - at - 3 <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string first = rest.substr(0, nul);
    const std::string second = nul == std::string::npos ? "" : rest.substr(nul + 1);
    switch (data[0] % 3) {
        case 0: {
            scram::ServerExchange world;
            if (world.start(first, pencil())) {
                FUZZ_CHECK(first.rfind("n,,n=,r=", 0) == 0);
                FUZZ_CHECK(world.firstMessage().rfind("r=" + first.substr(8), 0) == 0);
                FUZZ_CHECK(world.finish(second) != scram::ServerExchange::Outcome::Proven);
            }
            break;
        }
        case 1: {
            if (!asksLittleWork(first)) {
                break;
            }
            scram::ClientExchange client("pencil", "fuzznonce1234567");
            scram::SaltedPassword cache;
            std::string final;
            if (client.answer(first, cache, final) == scram::ClientExchange::Step::Done) {
                FUZZ_CHECK(first.rfind("r=fuzznonce1234567", 0) == 0);
                FUZZ_CHECK(final.rfind("c=biws,r=", 0) == 0);
            }
            FUZZ_CHECK(!client.worldProven(second));
            break;
        }
        default: {
            const auto verifier = scram::parseVerifier(first);
            if (verifier) {
                FUZZ_CHECK(scram::verifierText(*verifier) == first);
            }
            break;
        }
    }
    return 0;
}
