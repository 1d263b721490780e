#include "tools/install-server/RouterSnapshot.h"

#include "base/Endian.h"

#include <algorithm>

namespace {

// The message, in this order: the hardware address, the phase, the numbers
// (64 bits each, little-endian) and the texts, each after its 16-bit length.
constexpr size_t numberCount = 4;
constexpr size_t fixedBytes = 6 + 1 + 8 * numberCount;

void putText(std::vector<uint8_t>& out, const std::string& text)
{
    size_t length = std::min<size_t>(text.size(), 65535);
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

} // namespace

RouterSnapshot snapshotOf(const ClientSession& session)
{
    RouterSnapshot snapshot;
    snapshot.mac = session.mac();
    snapshot.label = session.label();
    snapshot.release = session.release();
    snapshot.phase = session.phase();
    if (const ServedFile* file = session.currentFile()) {
        snapshot.file = file->name;
        snapshot.fileSize = file->size;
        snapshot.fileBytes = session.fileBytes();
    }
    snapshot.filesDone = session.filesDone();
    snapshot.bytes = session.totalBytes();
    return snapshot;
}

std::vector<uint8_t> encodeSnapshot(const RouterSnapshot& snapshot)
{
    std::vector<uint8_t> out(fixedBytes);
    std::copy(snapshot.mac.begin(), snapshot.mac.end(), out.begin());
    out[6] = uint8_t(snapshot.phase);
    const uint64_t numbers[numberCount] = {snapshot.fileBytes, snapshot.fileSize, snapshot.filesDone, snapshot.bytes};
    for (size_t i = 0; i < numberCount; ++i)
        storeLe64(out.data() + 7 + 8 * i, numbers[i]);
    for (const std::string* text : {&snapshot.label, &snapshot.release, &snapshot.file})
        putText(out, *text);
    return out;
}

bool decodeSnapshot(const uint8_t* bytes, size_t length, RouterSnapshot& snapshot)
{
    if (length < fixedBytes || bytes[6] > uint8_t(ClientPhase::finished))
        return false;
    std::copy(bytes, bytes + 6, snapshot.mac.begin());
    snapshot.phase = ClientPhase(bytes[6]);
    uint64_t numbers[numberCount];
    for (size_t i = 0; i < numberCount; ++i)
        numbers[i] = loadLe64(bytes + 7 + 8 * i);
    snapshot.fileBytes = numbers[0];
    snapshot.fileSize = numbers[1];
    snapshot.filesDone = unsigned(numbers[2]);
    snapshot.bytes = numbers[3];
    const uint8_t* at = bytes + fixedBytes;
    const uint8_t* end = bytes + length;
    return takeText(at, end, snapshot.label) && takeText(at, end, snapshot.release) && takeText(at, end, snapshot.file) &&
           at == end;
}

unsigned finishedRouters(const RouterTable& table)
{
    return unsigned(std::count_if(table.begin(), table.end(),
                                  [](const auto& entry) { return entry.second.phase == ClientPhase::finished; }));
}
