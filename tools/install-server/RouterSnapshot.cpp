/*
 * Copies a session's state into a plain value and carries that value between processes as one
 * message. encodeSnapshot writes a fixed part and then four length-prefixed texts; decodeSnapshot
 * reads them back in the same order and refuses a message whose sizes do not add up. eachNumber
 * and the order of the four texts are the shared format, so both directions must change together.
 */
#include "tools/install-server/RouterSnapshot.h"

#include "base/Endian.h"
#include "tools/install-server/PeerText.h"

#include <algorithm>

namespace {

// The message, in this order: its kind, the hardware address, the phase
// and the result, the numbers (64 bits each, little-endian) and the texts,
// each after its 16-bit length.
constexpr size_t numberCount = 10;
constexpr size_t numbersAt = 1 + 6 + 2;
constexpr size_t fixedBytes = numbersAt + 8 * numberCount;
// With 10 numbers the fixed part is 9 + 80 = 89 bytes, and four texts of 128 bytes with their
// prefixes add 520: 609 at most.
static_assert(fixedBytes + 4 * (2 + maxPeerText) <= maxWorkerMessage);

void putText(std::vector<uint8_t>& out, const std::string& text)
{
    size_t length = std::min(text.size(), maxPeerText);
    uint8_t prefix[2];
    storeLe16(prefix, uint16_t(length));
    out.insert(out.end(), prefix, prefix + 2);
    out.insert(out.end(), text.begin(), text.begin() + ptrdiff_t(length));
}

bool takeText(const uint8_t*& at, const uint8_t* end, std::string& text)
{
    if (end - at < 2)
        return false;
    size_t length = loadLe16(at);
    at += 2;
    if (size_t(end - at) < length)
        return false;
    text.assign(reinterpret_cast<const char*>(at), length);
    at += length;
    return true;
}

// The numbers in their order on the wire.
template <typename Snapshot, typename Visit>
void eachNumber(Snapshot& s, Visit visit)
{
    // A field added here needs numberCount raised too, since that sizes the fixed part and each
    // visit moves 8 bytes on through it.
    visit(s.fileBytes);
    visit(s.fileSize);
    visit(s.filesDone);
    visit(s.filesTotal);
    visit(s.bytes);
    visit(s.bytesTotal);
    visit(s.resends);
    visit(s.started);
    visit(s.ended);
    visit(s.lastHeard);
}

} // namespace

const char* RouterSnapshot::state() const
{
    return result == ClientResult::none ? phaseName(phase) : resultName(result);
}

double RouterSnapshot::elapsedSeconds(int64_t nowMicros) const
{
    if (started == 0)
        return 0;
    // Started at 5000000 and still running at 7500000 gives 2.5; once ended is set, the value
    // stops growing.
    return double((ended ? ended : nowMicros) - started) / 1e6;
}

RouterSnapshot snapshotOf(const ClientSession& session)
{
    RouterSnapshot snapshot;
    snapshot.mac = session.mac();
    snapshot.label = session.label();
    snapshot.version = session.version();
    snapshot.release = session.release();
    snapshot.phase = session.phase();
    snapshot.result = session.result();
    // Outside the installing phase the file fields keep their empty defaults, even when the
    // session still has a current file.
    if (const ServedFile* file = session.currentFile(); file && session.phase() == ClientPhase::installing) {
        snapshot.file = file->name;
        snapshot.fileSize = file->size;
        snapshot.fileBytes = session.fileBytes();
    }
    snapshot.filesDone = session.filesDone();
    snapshot.bytes = session.totalBytes();
    if (const ServedList* list = session.files()) {
        snapshot.filesTotal = list->files.size();
        snapshot.bytesTotal = list->bytes;
    }
    snapshot.resends = session.resends();
    snapshot.started = session.started();
    snapshot.ended = session.ended();
    snapshot.lastHeard = session.lastHeard();
    return snapshot;
}

std::vector<uint8_t> encodeSnapshot(const RouterSnapshot& snapshot)
{
    std::vector<uint8_t> out(fixedBytes);
    out[0] = snapshotMessage;
    std::copy(snapshot.mac.begin(), snapshot.mac.end(), out.begin() + 1);
    out[7] = uint8_t(snapshot.phase);
    out[8] = uint8_t(snapshot.result);
    size_t at = numbersAt;
    eachNumber(snapshot, [&](auto number) {
        storeLe64(out.data() + at, uint64_t(number));
        at += 8;
    });
    for (const std::string* text : {&snapshot.label, &snapshot.version, &snapshot.release, &snapshot.file})
        putText(out, *text);
    return out;
}

bool decodeSnapshot(const uint8_t* bytes, size_t length, RouterSnapshot& snapshot)
{
    // The length is tested first, so the bytes read after it exist; a phase or result past the
    // last accepted value is refused before the cast to its enum.
    if (length < fixedBytes || bytes[0] != snapshotMessage || bytes[7] > uint8_t(ClientPhase::finished) ||
        bytes[8] > uint8_t(ClientResult::interrupted))
        return false;
    std::copy(bytes + 1, bytes + 7, snapshot.mac.begin());
    snapshot.phase = ClientPhase(bytes[7]);
    snapshot.result = ClientResult(bytes[8]);
    size_t at = numbersAt;
    eachNumber(snapshot, [&](auto& number) {
        // number is a reference here; adding 0 makes decltype give the plain type to cast to.
        number = decltype(number + 0)(loadLe64(bytes + at));
        at += 8;
    });
    const uint8_t* next = bytes + fixedBytes;
    const uint8_t* end = bytes + length;
    // Leftover bytes fail the message as well. On false the snapshot may already be partly
    // overwritten, so the caller must not use it.
    return takeText(next, end, snapshot.label) && takeText(next, end, snapshot.version) &&
           takeText(next, end, snapshot.release) && takeText(next, end, snapshot.file) && next == end;
}
