/*
 * Converts text to numbers with the classic locale, so that results never depend on the process
 * locale. textToInt and textToReal read the way stream extraction does and turn a zero that did
 * not come from a plain zero text into -1, with isPlainZero deciding which zero texts count as
 * plain. leadingInt reads digits by hand and clamps instead of overflowing.
 */
#include "text/number_text.h"

#include <algorithm>
#include <climits>
#include <locale>
#include <sstream>

namespace {

// Every character must be '0' except the second, which must be '.': "", "0", "0." and "0.000"
// pass, while "00" fails at its second character and "-0" at its first.
bool isPlainZero(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char expected = i == 1 ? '.' : '0';
        if (text[i] != expected) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::int32_t textToInt(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    std::int32_t value = 0;
    if (!(stream >> value)) {
        value = 0;
    }
    if (value == 0 && text != "0") {
        return -1;
    }
    return value;
}

double textToReal(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    double value = 0.0;
    if (!(stream >> value)) {
        value = 0.0;
    }
    if (value == 0.0 && !isPlainZero(text)) {
        return -1.0;
    }
    return value;
}

// By hand rather than with strtol, whose white space follows the C locale.
std::int32_t leadingInt(const std::string& text) {
    // These are the six ASCII white space characters that the C locale's isspace accepts.
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) {
        return 0;
    }
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') {
        ++i;
    }
    // The cap is applied at each digit, so a long run such as "99999999999" stays at 2147483648
    // and never overflows.
    long long value = 0;  // the magnitude, held within INT_MAX + 1
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    // The cap of INT_MAX + 1 fits exactly when negated: "-3000000000" gives -2147483648, and
    // "3000000000" gives 2147483647.
    if (negative) {
        return static_cast<std::int32_t>(-value);
    }
    return static_cast<std::int32_t>(std::min(value, static_cast<long long>(INT_MAX)));
}
