// Any datagrams as the server's replies while the client fetches files.
// Frame acceptance decides which ones count; the accepted ones are taken as
// file offers and data blocks the way openNextFile and readFileData take
// them. Nothing may crash, an accepted frame must be the exchange's next
// one, and no file may hand out more bytes than it was offered with or end
// with fewer.
//
// Input: chunks of a selector byte, a 2-byte length and a datagram (as
// received, header first). The selector's low six bits and one are how many
// bytes the client takes at a time; its top bit, that the client sends its
// next request before the datagram arrives, as it does after each reply.
//
// Run: build/fuzz/fuzz/exchange/fuzz_exchange fuzz/exchange/corpus

#include "fuzz/support/FileChunks.h"
#include "network/FileTransfer.h"
#include "network/PeerState.h"

#include <cstring>

namespace {

const MacAddress client = {0x02, 0, 0, 0x1A, 0x2B, 0x3C};
const MacAddress server = {0x02, 0, 0, 0, 0, 0x99};

void need(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Hands out the current block in pieces of at most maximum bytes, as
// readFileData does.
void drainBlock(FileTransfer& transfer, unsigned maximum)
{
    while (transfer.position < transfer.blockLength) {
        unsigned count = transfer.blockLength - transfer.position;
        count = count < maximum ? count : maximum;
        transfer.position += count;
        transfer.delivered += count;
    }
    need(transfer.delivered <= unsigned(transfer.size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As after STRT: two frames sent, three accepted.
    PeerState state{2, 3, client, server};
    NetInterface interface;
    FileTransfer transfer(systemClock(), interface, state);
    bool inFile = false;
    for (const FileChunk& chunk : fileChunks(data, size)) {
        if (chunk.selector & 0x80) {
            Frame request{};
            fillHeader(state, request, 4);
        }
        // Received into the transfer's frame, where the exchange leaves a reply.
        Frame& frame = transfer.frame;
        size_t length = chunk.content.size() < frame.size() ? chunk.content.size() : frame.size();
        memcpy(frame.data(), chunk.content.data(), length);
        uint32_t received = state.received;
        if (!acceptFrame(state, frame, ssize_t(length)))
            continue;
        FrameHeader header = decodeFrameHeader(frame);
        need(state.received == received + 1 && header.sequence == uint16_t(state.received));
        need(header.acknowledgement <= state.sent && frameHeaderSize + header.length == length);
        need(header.source == server && header.destination == client);
        if (!inFile) {
            transfer.delivered = transfer.position = transfer.blockLength = 0;
            NextFile next = takeFileOffer(transfer);
            if (next != NextFile::offered)
                return 0;
            need(transfer.size >= 0 && transfer.name.size() <= 79);
            inFile = true;
            continue;
        }
        int block = takeFileBlock(transfer);
        if (block < 0)
            return 0;
        if (block == 0) {
            need(transfer.delivered == unsigned(transfer.size));
            inFile = false;
            continue;
        }
        drainBlock(transfer, (chunk.selector & 0x3F) + 1u);
    }
    return 0;
}
