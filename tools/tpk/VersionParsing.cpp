/*
 * Parses version text such as "1.2", "1.2.3" or "1.2rc3" by consuming it from the front: the
 * helpers shorten the view on a match, and anything left over at the end makes the text invalid.
 * version is set only on success.
 */
#include "tools/tpk/VersionParsing.h"

#include <cctype>

namespace {

bool takeNumber(std::string_view& text, unsigned& number)
{
    size_t digits = 0;
    number = 0;
    while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) {
        number = number * 10 + unsigned(text[digits] - '0');
        // Checked at each digit, so a long number cannot overflow: "256" goes 2, 25, 256 and
        // stops.
        if (number > 255)
            return false;
        ++digits;
    }
    text.remove_prefix(digits);
    return digits > 0;
}

bool takeWord(std::string_view& text, std::string_view word)
{
    if (text.substr(0, word.size()) != word)
        return false;
    text.remove_prefix(word.size());
    return true;
}

} // namespace

bool parseVersionText(std::string_view text, PackedVersion& version)
{
    unsigned major, minor, build = 0;
    if (!takeNumber(text, major) || !takeWord(text, ".") || !takeNumber(text, minor))
        return false;
    uint8_t kind = releaseFinal;
    if (takeWord(text, ".")) {
        if (!takeNumber(text, build))
            return false;
    } else if (!text.empty()) {
        if (takeWord(text, "alpha"))
            kind = releaseAlpha;
        else if (takeWord(text, "beta"))
            kind = releaseBeta;
        else if (takeWord(text, "rc"))
            kind = releaseCandidate;
        else
            return false;
        // The number after the word is optional: "1.2beta" has build 0, whereas "1.2." is refused
        // above.
        if (!text.empty() && !takeNumber(text, build))
            return false;
    }
    if (!text.empty())
        return false;
    version = packVersion(uint8_t(major), uint8_t(minor), kind, uint8_t(build));
    return true;
}
