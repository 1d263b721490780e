#include "network/Messages.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The view points into the frame, so it is valid only while the frame lives and keeps its bytes.
// The length comes from the header, which acceptFrame has matched against the datagram for
// received frames.
std::string_view payloadText(const Frame& frame)
{
    size_t length = frameDatagramLength(frame) - frameHeaderSize;
    return {reinterpret_cast<const char*>(framePayload(frame)), length};
}

// Splits off the next line; false when no line feed ends it.
bool takeLine(std::string_view& rest, std::string_view& line)
{
    // Without a line feed, both rest and line stay as they were.
    size_t end = rest.find('\n');
    if (end == std::string_view::npos)
        return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

// The text lines of a message, each followed by a line feed.
template <typename... Lines>
std::string joinLines(const Lines&... lines)
{
    std::string text;
    ((text.append(lines), text.push_back('\n')), ...);
    return text;
}

// Composes text and a terminating zero byte, which the length counts.
size_t composeText(Frame& frame, const std::string& text)
{
    // c_str() guarantees a zero after the text: "DRVR", a line feed and a release of "5.4" make 9
    // bytes.
    return composePayload(frame, std::string_view(text.c_str(), text.size() + 1));
}

} // namespace

bool payloadBeginsWith(const Frame& frame, std::string_view tag)
{
    // substr shortens itself to the payload, so one shorter than the tag compares unequal instead
    // of reading past its end.
    return payloadText(frame).substr(0, tag.size()) == tag;
}

size_t composePayload(Frame& frame, std::string_view bytes)
{
    // At most 4096 - 20 = 4076 bytes fit; the rest is cut off, and the returned length tells how
    // many were kept.
    size_t length = std::min(bytes.size(), maxPayload);
    memcpy(framePayload(frame), bytes.data(), length);
    return length;
}

size_t composeDriverRequest(Frame& frame, std::string_view release)
{
    return composeText(frame, std::string(tag::drivers) + '\n' + std::string(release));
}

bool parseDriverRequest(const Frame& frame, std::string& release)
{
    std::string_view rest = payloadText(frame), line;
    if (!takeLine(rest, line) || line != tag::drivers)
        return false;
    // If there is no zero byte, find gives npos and the whole remainder is taken.
    release = std::string(rest.substr(0, rest.find('\0')));
    return true;
}

size_t composeDiscover(Frame& frame, const DiscoverRequest& request)
{
    return composeText(frame, joinLines(tag::discover, request.line2, request.line3, request.label, request.architecture,
                                        request.version));
}

bool parseDiscover(const Frame& frame, DiscoverRequest& request)
{
    std::string_view rest = payloadText(frame), lines[6];
    // All six lines must be complete before request is touched; the closing zero byte is left over
    // in rest.
    for (std::string_view& line : lines)
        if (!takeLine(rest, line))
            return false;
    if (lines[0] != tag::discover)
        return false;
    request = {std::string(lines[1]), std::string(lines[2]), std::string(lines[3]), std::string(lines[4]), std::string(lines[5])};
    return true;
}

size_t composeOffer(Frame& frame, std::string_view text, bool keep)
{
    // The text must not contain a line feed, or parseOffer would take what follows it for the keep
    // line.
    return composePayload(frame, joinLines(tag::offer, text, keep ? "keep" : "reset"));
}

size_t composeAccept(Frame& frame)
{
    return composePayload(frame, joinLines(tag::accept));
}

bool parseOffer(const Frame& frame, std::string& text, bool& keep)
{
    std::string_view rest = payloadText(frame), first, second, third;
    // The first line is split off but not compared, so the caller tells the message by its tag
    // beforehand.
    if (!takeLine(rest, first) || !takeLine(rest, second) || second.size() > maxOfferText)
        return false;
    text = std::string(second);
    // A missing or unfinished third line still makes a valid offer, with keep false.
    keep = takeLine(rest, third) && third == "keep";
    return true;
}

size_t composeFileOffer(Frame& frame, std::string_view name, int64_t size)
{
    return composePayload(frame, joinLines(tag::file, name, std::to_string(size)));
}

bool parseFileOffer(const Frame& frame, std::string& name, int32_t& size)
{
    std::string_view rest = payloadText(frame), first, second, third;
    if (!takeLine(rest, first) || !takeLine(rest, second) || !takeLine(rest, third))
        return false;
    if (!isTransferableFileName(second))
        return false;
    std::string sizeText(third);
    const char* digits = sizeText.c_str() + strspn(sizeText.c_str(), " \t\v\f\r");
    digits += *digits == '+' || *digits == '-';
    if (!isdigit(static_cast<unsigned char>(*digits)))
        return false;
    // Saturates far beyond 32 bits, so that no size wraps into the range.
    long long value = strtoll(sizeText.c_str(), nullptr, 10);
    if (value < 0 || value > INT32_MAX)
        return false;
    name = std::string(second.substr(0, maxFileName));
    size = int32_t(value);
    return true;
}

bool isTransferableFileName(std::string_view name)
{
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool isConfigurationScriptName(std::string_view name)
{
    // Lengths 5 to 31 pass, so "a.scr" fits but ".scr" alone does not.
    return name.size() < 32 && name.size() > 4 && name.ends_with(".scr");
}
