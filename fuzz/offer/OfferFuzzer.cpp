// Any bytes as the payload of a server's offer, and of the driver request
// and the discovery that the server reads from a client. None may crash or
// read past the payload, and an offer that is taken keeps to its limits.
//
// Run: build/fuzz/fuzz/offer/fuzz_offer fuzz/offer/corpus

#include "fuzz/support/FrameInput.h"
#include "network/Messages.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Frame frame = payloadFrame(data, size);
    std::string text;
    bool keep = false;
    if (parseOffer(frame, text, keep) && (text.size() > maxOfferText || text.find('\n') != std::string::npos))
        __builtin_trap();
    std::string release;
    (void)parseDriverRequest(frame, release);
    DiscoverRequest request;
    (void)parseDiscover(frame, request);
    return 0;
}
