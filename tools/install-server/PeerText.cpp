/*
 * Makes text from a peer fit for three outputs by escaping it one byte at a time, so a multi-byte
 * UTF-8 character comes out as several escapes. htmlText works on what printable returns, while
 * jsonText starts from the raw bytes, and keptPeerText cuts without escaping.
 */
#include "tools/install-server/PeerText.h"

namespace {

bool plainAscii(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

// The byte's two hexadecimal digits after the escape's prefix.
void appendHex(std::string& out, const char* prefix, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += prefix;
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char byte : text) {
        if (byte == '\\')
            out += "\\\\";
        else if (plainAscii(byte))
            out += char(byte);
        else
            appendHex(out, "\\x", byte);
    }
    return out;
}

std::string jsonText(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char byte : text) {
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += char(byte);
        } else if (plainAscii(byte)) {
            out += char(byte);
        } else {
            appendHex(out, "\\u00", byte);
        }
    }
    return out + "\"";
}

std::string htmlText(std::string_view text)
{
    std::string out;
    // An escape made by printable holds none of the five characters below, so this second pass
    // cannot alter it.
    for (unsigned char byte : printable(text)) {
        switch (byte) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += char(byte);
        }
    }
    return out;
}

std::string keptPeerText(std::string_view text)
{
    return std::string(text.substr(0, maxPeerText));
}
