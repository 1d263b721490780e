#include "tools/install-server/IsoTime.h"

#include <cstdio>
#include <ctime>

std::string isoTime(int64_t micros)
{
    if (micros <= 0)
        return "null";
    time_t seconds = time_t(micros / 1000000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
             utc.tm_hour, utc.tm_min, utc.tm_sec, int(micros % 1000000 / 1000));
    return text;
}

std::string isoTimeText(int64_t micros)
{
    std::string quoted = isoTime(micros);
    return micros <= 0 ? "-" : quoted.substr(1, quoted.size() - 2);
}
