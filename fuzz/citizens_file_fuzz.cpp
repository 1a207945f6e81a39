// Fuzz target: the citizens file's parser and the tool's edits of it. Any
// text is read or refused; a text read, with a citizen's line set or taken
// out, reads again with that one change and every other citizen as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "citizens/citizens_edit.h"
#include "fuzz_check.h"
#include "server/citizens_file.h"

namespace {

// The citizens of a text that must read; each number is in range and once.
std::vector<CitizenEntry> mustRead(const std::string& text) {
    std::string error;
    auto entries = parseCitizensText(text, "F", error);
    FUZZ_CHECK(entries.has_value());
    return *entries;
}

bool sameCitizens(const std::vector<CitizenEntry>& a, const std::vector<CitizenEntry>& b,
                  int except) {
    std::size_t j = 0;
    for (const CitizenEntry& entry : a) {
        if (entry.number == except) {
            continue;
        }
        while (j < b.size() && b[j].number == except) {
            ++j;
        }
        if (j == b.size() || b[j].number != entry.number || b[j].bot != entry.bot ||
            !(b[j].verifier == entry.verifier)) {
            return false;
        }
        ++j;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto entries = parseCitizensText(text, "F", error);
    if (!entries) {
        FUZZ_CHECK(error.rfind("F, line ", 0) == 0);
        return 0;
    }
    for (const CitizenEntry& entry : *entries) {
        FUZZ_CHECK(entry.number >= 1 && entry.line >= 1);
    }
    const int number = entries->empty() ? 5 : entries->back().number;
    static const scram::Verifier verifier = scram::makeVerifier("pw", "fuzzsalt", 1);

    const auto set = mustRead(withCitizenLine(text, *entries, number, citizenLine(number, verifier, true)));
    const CitizenEntry* added = findCitizen(set, number);
    FUZZ_CHECK(added != nullptr && added->bot && added->verifier == verifier);
    FUZZ_CHECK(set.size() == entries->size() + (findCitizen(*entries, number) ? 0 : 1));
    FUZZ_CHECK(sameCitizens(*entries, set, number));

    const auto removed = mustRead(withoutCitizen(text, *entries, number));
    FUZZ_CHECK(findCitizen(removed, number) == nullptr);
    FUZZ_CHECK(removed.size() + (findCitizen(*entries, number) ? 1 : 0) == entries->size());
    FUZZ_CHECK(sameCitizens(*entries, removed, number));
    return 0;
}
