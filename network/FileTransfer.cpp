#include "network/FileTransfer.h"

#include "network/InstallLink.h"
#include "network/Messages.h"

#include <cstring>

namespace {

constexpr int64_t nextFileTimeoutMicros = 20000;
constexpr int64_t blockTimeoutMicros = 30000;
constexpr int retrieveTries = 300;

ssize_t retrieve(FileTransfer& transfer, int64_t timeoutMicros)
{
    Frame request{};
    fillHeader(transfer.state, request, composePayload(request, tag::retrieve));
    return exchange(transfer.clock, transfer.interface, transfer.state, request, transfer.frame, timeoutMicros, retrieveTries);
}

} // namespace

NextFile openNextFile(FileTransfer& transfer)
{
    transfer.delivered = 0;
    transfer.position = 0;
    transfer.size = 0;
    transfer.blockLength = 0;
    if (retrieve(transfer, nextFileTimeoutMicros) < 0)
        return NextFile::lost;
    return takeFileOffer(transfer);
}

NextFile takeFileOffer(FileTransfer& transfer)
{
    transfer.name.clear();
    transfer.size = 0;
    if (!payloadBeginsWith(transfer.frame, tag::file)) {
        // An empty payload is how a file ends: a server that sends one where
        // the next offer belongs has lost its place in the exchange.
        return decodeFrameHeader(transfer.frame).length == 0 ? NextFile::broken : NextFile::listEnded;
    }
    if (!parseFileOffer(transfer.frame, transfer.name, transfer.size)) {
        transfer.name.clear();
        transfer.size = 0;
        return NextFile::broken;
    }
    return NextFile::offered;
}

int readFileData(FileTransfer& transfer, uint8_t* buffer, unsigned maximum)
{
    if (transfer.position == transfer.blockLength) {
        if (retrieve(transfer, blockTimeoutMicros) < 0)
            return -1;
        int length = takeFileBlock(transfer);
        if (length <= 0)
            return length;
    }
    unsigned count = transfer.blockLength - transfer.position;
    if (count > maximum)
        count = maximum;
    memcpy(buffer, framePayload(transfer.frame) + transfer.position, count);
    transfer.position += count;
    transfer.delivered += count;
    return int(count);
}

int takeFileBlock(FileTransfer& transfer)
{
    transfer.blockLength = decodeFrameHeader(transfer.frame).length;
    transfer.position = 0;
    // A file is whole only when its bytes add up to the size it was offered
    // with; a cut or overlong file fails rather than passing for complete.
    if (transfer.blockLength == 0)
        return transfer.delivered == unsigned(transfer.size) ? 0 : -1;
    if (uint64_t(transfer.delivered) + transfer.blockLength > uint64_t(transfer.size)) {
        transfer.blockLength = 0;
        return -1;
    }
    return int(transfer.blockLength);
}
