#pragma once

#include <string>
#include <string_view>

// Text that came from a peer (a label, a version, a kernel release, a line
// of dnsmasq's log), made safe for a log line or a terminal: a byte outside
// printable ASCII becomes \xHH and the backslash itself \\, so that no peer
// can start a line of its own or send the terminal an escape sequence.
std::string printable(std::string_view text);

// The same text as a JSON string with its quotes. Bytes outside printable
// ASCII are written as \u00HH, so that the document stays valid UTF-8
// whatever a peer sent and every byte can be read back.
std::string jsonText(std::string_view text);

// The same text for an HTML element or attribute.
std::string htmlText(std::string_view text);

// At most this many bytes of a peer's text are kept.
inline constexpr size_t maxPeerText = 128;
std::string keptPeerText(std::string_view text);
