#include "flows/FeedInstallChild.h"

#include "packages/child/InstallChild.h"
#include "packages/format/PackageFileReader.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr size_t transferBlockSize = 4096;
// Enough of the file's start for the header with the package's name.
constexpr size_t nameBytes = 256;

void say(const FeedMessages& messages, const char* text)
{
    if (!text)
        return;
    fputs(text, messages.channel);
    fputc('\n', messages.channel);
    fflush(messages.channel);
}

} // namespace

FeedOutcome feedInstallChild(ByteSource& source, const NameSet& nameSet, const FeedMessages& messages, bool quiet, bool systemMode)
{
    InstallChild child = startInstallChild(nameSet, systemMode, quiet);
    if (!child) {
        say(messages, messages.notStarted);
        return {};
    }
    std::string start;
    uint8_t block[transferBlockSize];
    for (;;) {
        ssize_t count = source.read(block, sizeof block);
        if (count < 0) {
            int status = child.finish();
            say(messages, messages.readFailed);
            return {false, status, packageFullName(start)};
        }
        if (count == 0)
            break;
        start.append(reinterpret_cast<const char*>(block), std::min(size_t(count), nameBytes - start.size()));
        if (!child.stream().write(block, size_t(count)).good()) {
            say(messages, messages.writeFailed);
            return {false, child.finish(), packageFullName(start)};
        }
    }
    return {true, child.finish(), packageFullName(start)};
}
