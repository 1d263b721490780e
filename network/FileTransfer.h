#pragma once

#include "network/LinkClock.h"
#include "network/NetInterface.h"
#include "network/PeerState.h"

#include <string>

// One file being fetched from the bound server, block by block.
struct FileTransfer {
    FileTransfer(LinkClock& linkClock, NetInterface& linkInterface, PeerState& linkState)
        : interface(linkInterface), state(linkState), clock(linkClock) {}

    std::string name;          // at most 79 characters
    int32_t size = 0;
    unsigned blockLength = 0;  // payload length of the current block
    unsigned position = 0;     // bytes of the current block handed out
    unsigned delivered = 0;    // bytes of the file handed out
    Frame frame{};             // the last frame received from the server
    NetInterface& interface;
    PeerState& state;
    LinkClock& clock;
};

// What asking for the next file gave.
enum class NextFile {
    offered,    // a FILE reply with a name that can travel and a size of 0 to 2^31 - 1
    listEnded,  // a reply that is no FILE: the server has no further file
    broken,     // a FILE reply that is not well formed, or an empty reply, which ends a file and never the list
    lost,       // no reply at all: the server is gone, which is not the end of the list
};

[[nodiscard]] NextFile openNextFile(FileTransfer& transfer);

// Copies up to maximum bytes of the file into the buffer: the count, 0 at
// the file's end, -1 when the server stopped answering or when the bytes
// do not add up to the size the server announced.
[[nodiscard]] int readFileData(FileTransfer& transfer, uint8_t* buffer, unsigned maximum);

// What the two read from the reply the exchange left in transfer.frame,
// apart from the exchange, so that a reply can be judged without a socket.
// The offer of the next file, name and size set when it is offered.
NextFile takeFileOffer(FileTransfer& transfer);
// The reply as the file's next block: its length, 0 when it ends the file
// whole, -1 when the file's bytes would not add up to its size.
int takeFileBlock(FileTransfer& transfer);
