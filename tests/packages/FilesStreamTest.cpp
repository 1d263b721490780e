/*
 * Checks how a files part is inflated and how file entries are read. The first test wraps a zlib
 * stream in a package part, pulls it through the part reader in small chunks, and looks at both
 * the bytes and whether the stream ended properly. The second reads hand-built entries from
 * memory, cut at chosen bytes.
 */
#include "packages/format/FilesStream.h"

#include "base/MemoryStream.h"
#include "packages/format/FileEntry.h"
#include "tests/packages/PackageBytes.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace testpkg;

namespace {

// A negative windowBits makes zlib write raw deflate, without header or checksum. The output is
// sized by deflateBound, so one deflate call with Z_FINISH ends the stream.
std::string compressed(const std::string& bytes, int windowBits = 15)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(bytes.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Inflated {
    std::string bytes;
    bool complete;
};

// Inflates the data of one files part through a reader, the way the
// installer does.
Inflated inflatePart(const std::string& partData, const std::string& after = "")
{
    std::string bytes = file(part(4, partData) + after);
    MemorySource source(bytes);
    PartReader reader(source, true);
    reader.addWanted(4);
    EXPECT_EQ(reader.nextPart(), 4);
    FilesStream files(reader);
    Inflated result;
    char chunk[1000];
    ssize_t n;
    while ((n = files.read(chunk, sizeof chunk)) > 0)
        result.bytes.append(chunk, size_t(n));
    result.complete = files.complete();
    return result;
}

// The fixed seed gives the same bytes on every run, and they hardly compress, so the stream stays
// long enough to cut or damage inside.
std::string patterned(size_t n)
{
    std::string bytes(n, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    return bytes;
}

} // namespace

TEST(FilesStream, InflatesWholeStreamsAndStopsAtDamage)
{
    std::string plain = patterned(50000) + std::string(50000, 'z');
    std::string z = compressed(plain);

    Inflated whole = inflatePart(z, part(9, "after"));
    EXPECT_EQ(whole.bytes, plain);
    EXPECT_TRUE(whole.complete);

    // Bytes in the part after the zlib stream's end are not inflated.
    EXPECT_EQ(inflatePart(z + "trailing junk").bytes, plain);

    // Part 9 follows the cut stream: if reading ran past the end of part 4, its bytes would be
    // taken for more deflate data.
    Inflated cut = inflatePart(z.substr(0, z.size() / 2), part(9, std::string(100, 'x')));
    EXPECT_FALSE(cut.complete);
    EXPECT_LT(cut.bytes.size(), plain.size());
    EXPECT_EQ(cut.bytes, plain.substr(0, cut.bytes.size()));

    std::string damaged = z;
    damaged[damaged.size() / 3] ^= 0x55;
    EXPECT_FALSE(inflatePart(damaged).complete);

    // Raw deflate without the zlib header is not accepted.
    Inflated raw = inflatePart(compressed(plain, -15));
    EXPECT_TRUE(raw.bytes.empty());
    EXPECT_FALSE(raw.complete);

    EXPECT_TRUE(inflatePart("").bytes.empty());
}

TEST(FilesStream, EntriesEndAtAShortHeadAndBreakAtAShortName)
{
    // The head is 2 + 21 + 1 + 4 + 2 = 30 bytes, then come name and content; the cuts below count
    // from that.
    auto entry = [](uint16_t mode, uint8_t skip, const std::string& name, const std::string& content) {
        return le16(mode) + std::string(21, '\0') + char(skip) + le32(uint32_t(content.size())) + le16(uint16_t(name.size())) + name + content;
    };
    std::string entries = entry(0100644, 0, "a", "AAA") + entry(040755, 0, "dir", "") + entry(0100600, 1, "marked", "M")
                          + entry(0120777, 0, "link", "target");

    MemorySource source(entries);
    FileEntry file;
    std::vector<std::pair<std::string, bool>> seen;
    while (readFileEntry(source, file) == FileEntryRead::entry) {
        seen.emplace_back(file.name, file.written());
        ASSERT_TRUE(skipBytes(source, file.size));
    }
    std::vector<std::pair<std::string, bool>> expected = {{"a", true}, {"dir", false}, {"marked", false}, {"link", false}};
    EXPECT_EQ(seen, expected);

    // 33 bytes are the head and three of the name's six letters.
    std::string cutName = entry(0100644, 0, "abcdef", "").substr(0, 33);
    MemorySource cutSource(cutName);
    EXPECT_EQ(readFileEntry(cutSource, file), FileEntryRead::broken);
    // One byte short of a head counts as the end, not as damage.
    std::string head = entries.substr(0, 29);
    MemorySource shortHead(head);
    EXPECT_EQ(readFileEntry(shortHead, file), FileEntryRead::end);
    // 32 bytes hold the head, the name and one of three content bytes: the entry still reads, and
    // the shortage shows when its content is skipped.
    std::string content = entry(0100644, 0, "a", "AAA").substr(0, 32);
    MemorySource shortContent(content);
    ASSERT_EQ(readFileEntry(shortContent, file), FileEntryRead::entry);
    EXPECT_FALSE(skipBytes(shortContent, file.size));
}
