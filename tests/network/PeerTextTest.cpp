// What a router sends reaches a log line, a terminal, a page or a JSON
// document only escaped: no byte of it can start a line, move the cursor,
// close a tag or end a string.

#include "tools/install-server/PeerText.h"

#include <gtest/gtest.h>

TEST(PeerText, EveryViewEscapesWhatAPeerSent)
{
    struct Case {
        std::string sent;
        const char* log;
        const char* json;
        const char* html;
    };
    const Case cases[] = {
        {"lab01", "lab01", "\"lab01\"", "lab01"},
        {"6.1\n12:00:00 forged", "6.1\\x0A12:00:00 forged", "\"6.1\\u000A12:00:00 forged\"", "6.1\\x0A12:00:00 forged"},
        {"red\x1b[31m", "red\\x1B[31m", "\"red\\u001B[31m\"", "red\\x1B[31m"},
        {"a\\b\"c", "a\\\\b\"c", "\"a\\\\b\\\"c\"", "a\\\\b&quot;c"},
        {"<script>x</script>&'", "<script>x</script>&'", "\"<script>x</script>&'\"",
         "&lt;script&gt;x&lt;/script&gt;&amp;&#39;"},
        {std::string("nul\0\xff", 5), "nul\\x00\\xFF", "\"nul\\u0000\\u00FF\"", "nul\\x00\\xFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.sent), c.log);
        EXPECT_EQ(jsonText(c.sent), c.json);
        EXPECT_EQ(htmlText(c.sent), c.html);
    }
    EXPECT_EQ(keptPeerText(std::string(5000, 'x')).size(), maxPeerText);
}
