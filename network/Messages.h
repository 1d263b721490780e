#pragma once

#include "network/FrameHeader.h"

#include <cstdint>
#include <string>
#include <string_view>

// The payloads of the installation protocol: one encoder and one decoder of
// each message, shared by the installer and the installation server. Tags
// are the first four payload bytes; lines end with one line feed.
namespace tag {
inline constexpr std::string_view drivers = "DRVR";
inline constexpr std::string_view driverOffer = "OFDR";
inline constexpr std::string_view discover = "DSCV";
inline constexpr std::string_view offer = "OFFR";
inline constexpr std::string_view accept = "YACK";
inline constexpr std::string_view start = "STRT";
inline constexpr std::string_view retrieve = "RETR";
inline constexpr std::string_view file = "FILE";
inline constexpr std::string_view waitTerminate = "WTRM";
inline constexpr std::string_view terminate = "TERM";
} // namespace tag

// Offers longer than this in their text line are dropped.
inline constexpr size_t maxOfferText = 512;
// File names of a FILE reply are cut to this many characters.
inline constexpr size_t maxFileName = 79;

// Whether the payload of the frame (as long as its header says) begins with the tag.
bool payloadBeginsWith(const Frame& frame, std::string_view tag);

// Puts the bytes into the payload; the payload length.
size_t composePayload(Frame& frame, std::string_view bytes);

// "DRVR", line feed, the kernel release, a zero byte.
size_t composeDriverRequest(Frame& frame, std::string_view release);
[[nodiscard]] bool parseDriverRequest(const Frame& frame, std::string& release);

// Six lines and a zero byte: "DSCV", two text lines, the machine label,
// "i386" and the version text of version 0.
struct DiscoverRequest {
    std::string line2;
    std::string line3;
    std::string label;
    std::string architecture;
    std::string version;
};
size_t composeDiscover(Frame& frame, const DiscoverRequest& request);
[[nodiscard]] bool parseDiscover(const Frame& frame, DiscoverRequest& request);

// "YACK" and a line feed: the installer takes the offer.
size_t composeAccept(Frame& frame);

// "OFFR", the offer's text line, "keep" or any other text, each ended by a
// line feed. The decoder gives false for an offer to drop: a line feed
// missing after line 1 or 2, or a text line over 512 characters; keep is
// true only for a line 3 of "keep" ended by its line feed.
size_t composeOffer(Frame& frame, std::string_view text, bool keep);
[[nodiscard]] bool parseOffer(const Frame& frame, std::string& text, bool& keep);

// "FILE", the name, the decimal size, each ended by a line feed. The
// decoder gives false for a broken offer: a line feed missing, a name that
// cannot travel, or a size that is no number from 0 to 2^31 - 1 (leading
// blanks and a sign allowed, reading stops at the first other character).
// The name is cut to 79 characters after it was checked whole.
size_t composeFileOffer(Frame& frame, std::string_view name, int64_t size);
[[nodiscard]] bool parseFileOffer(const Frame& frame, std::string& name, int32_t& size);

// A file name is the bytes of its line, of the length it has there: a NUL
// or any other control byte would make it a different name once it is a
// path, so a name holding one cannot travel.
bool isTransferableFileName(std::string_view name);

// A file of the installation exchange whose name is shorter than 32
// characters, longer than 4 and ends in ".scr" is a configuration script
// written into the target; any other file is a package.
bool isConfigurationScriptName(std::string_view name);
