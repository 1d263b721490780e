#include "packages/format/PartReader.h"

#include "base/MemoryStream.h"
#include "tests/packages/PackageBytes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testpkg;

namespace {

// A memory source that remembers how it was asked for bytes.
class WatchedSource final : public ByteSource {
public:
    explicit WatchedSource(std::string_view bytes) : memory_(bytes) {}
    ssize_t read(void* buffer, size_t size) override
    {
        // Records the size asked for, not the size returned, since the limit under test is on the
        // request.
        largestRead = std::max(largestRead, size);
        return memory_.read(buffer, size);
    }
    bool skipForward(uint64_t size) override
    {
        ++seeks;
        return memory_.skipForward(size);
    }
    size_t largestRead = 0;
    int seeks = 0;

private:
    MemorySource memory_;
};

Sha1Digest sha1(std::string_view bytes)
{
    return Sha1::of(bytes.data(), bytes.size());
}

} // namespace

TEST(PartReader, FileHeaderDecidesGoodOrFailed)
{
    std::string empty = file("");
    MemorySource source(empty);
    PartReader reader(source, true);
    EXPECT_FALSE(reader.failed());
    // The total includes the 8-byte file header, so a package without parts counts 8.
    EXPECT_EQ(reader.total(), 8u);
    EXPECT_EQ(reader.nextPart(), -1);
    // Running out of parts sets failed() here although nothing was cut, so after a -1 the flag
    // alone does not prove damage.
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.nextPart(), -1);

    std::string second = file("", unrecordedPackageMagic);
    MemorySource secondSource(second);
    EXPECT_FALSE(PartReader(secondSource, false).failed());

    // The first case has a magic one above 0xBAD0F11E; the second starts with the bytes of
    // 0xBAD0F11E but is one byte short of a full file header.
    for (std::string bad : {file("", 0xBAD0F11F), std::string("\x1e\xf1\xd0\xba\0\0\0", 7)}) {
        MemorySource badSource(bad);
        PartReader badReader(badSource, false);
        EXPECT_TRUE(badReader.failed());
        EXPECT_EQ(badReader.nextPart(), -1);
        EXPECT_EQ(badReader.partType(), -1);
    }
}

TEST(PartReader, StopsAtWantedTypesAndDigestsEverythingPassed)
{
    std::string parts = part(1, "head") + part(7, std::string(40000, 'u')) + part(4, "files") + part(9, "sig");
    std::string bytes = file(parts);
    MemorySource source(bytes);
    MemorySink copy;
    PartReader reader(source, true, &copy);
    reader.addWanted(1);
    reader.addWanted(9);

    ASSERT_EQ(reader.nextPart(), 1);
    // 8 bytes of file header and 6 of part header come before the data.
    EXPECT_EQ(reader.position(), 14u);
    EXPECT_EQ(reader.partLength(), 4u);
    // Only half of the part is read. The next nextPart() has to pass the other two bytes through
    // the digest and the copy as well.
    char two[2];
    EXPECT_EQ(reader.read(two, 2), 2u);
    EXPECT_EQ(reader.consumed(), 16u);
    // At this point the digest covers the parts up to and including the header of part 9, but not
    // its 3 data bytes.
    ASSERT_EQ(reader.nextPart(), 9);
    // The unknown part 7 and the unwanted files part were read through.
    EXPECT_EQ(reader.closeDigest(), sha1(std::string_view(parts).substr(0, parts.size() - 3)));
    char sig[8];
    // A read stops at the end of the part, even when the buffer has room for more.
    EXPECT_EQ(reader.read(sig, sizeof sig), 3u);
    EXPECT_EQ(reader.nextPart(), -1);
    EXPECT_FALSE(reader.copyFailed());
    EXPECT_EQ(copy.text(), bytes);
    // The end of the stream closed the digest over what followed the close.
    EXPECT_EQ(reader.digest(), sha1("sig"));
}

TEST(PartReader, SkipsBySeekingOnlyWithoutDigestOrCopy)
{
    std::string bytes = file(part(1, std::string(100000, 'x')) + part(9, "s"));
    for (bool digest : {false, true}) {
        WatchedSource source(bytes);
        PartReader reader(source, digest);
        reader.addWanted(9);
        EXPECT_EQ(reader.nextPart(), 9) << digest;
        // A seek would leave bytes out of the digest, so with the digest on the 100000 bytes are
        // read through, in requests no larger than skipStep.
        EXPECT_EQ(source.seeks, digest ? 0 : 1);
        EXPECT_LE(source.largestRead, PartReader::skipStep);
    }
}

TEST(PartReader, TypeOneHeaderRestartsTheDigest)
{
    // Parts of several of the aside digest's chunks, read in odd pieces and
    // skipped, with the digest closed between them.
    std::string large(300001, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4096);
    std::string first = part(1, "one") + part(3, large) + part(5, large);
    std::string second = part(1, "two") + part(3, large.substr(1000)) + part(9, "");
    std::string bytes = file(first + second);
    for (bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "digest aside" : "digest in turn");
        MemorySource source(bytes);
        PartReader reader(source, true);
        if (aside)
            reader.digestAside();
        reader.addWanted(3);
        reader.addWanted(9);
        ASSERT_EQ(reader.nextPart(), 3);
        std::string piece(4999, '\0');
        while (reader.read(piece.data(), piece.size()) > 0) {
        }
        ASSERT_EQ(reader.nextPart(), 3);
        ASSERT_EQ(reader.nextPart(), 9);
        EXPECT_TRUE(reader.digestReady());
        EXPECT_EQ(reader.digest(), sha1(first));
        EXPECT_EQ(reader.closeDigest(), sha1(second));
    }
}

TEST(PartReader, ShortDataFailsWhileAShortPartHeaderEndsTheStream)
{
    // A record longer than its part, then a skip over data that is missing.
    std::string bytes = file(part(1, "abc"));
    MemorySource source(bytes);
    PartReader reader(source, true);
    reader.addWanted(1);
    ASSERT_EQ(reader.nextPart(), 1);
    // The record needs 8 bytes but the part holds 3; a record is read whole or the reader fails.
    char record[8];
    EXPECT_FALSE(reader.readRecord(record, sizeof record));
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.partType(), -1);

    // Keeps the file header, part 1 with its 9 bytes, the 6-byte header of part 7 and 4 of its 10
    // data bytes.
    std::string cut = file(part(1, "abc") + part(7, "0123456789")).substr(0, 8 + 9 + 6 + 4);
    MemorySource cutSource(cut);
    PartReader cutReader(cutSource, true);
    cutReader.addWanted(1);
    cutReader.addWanted(9);
    ASSERT_EQ(cutReader.nextPart(), 1);
    EXPECT_EQ(cutReader.nextPart(), -1);
    EXPECT_TRUE(cutReader.failed());

    // The tail is too short for a 6-byte part header. It ends the stream and stays out of the
    // digest.
    std::string ragged = file(part(1, "abc") + "\x09\x00\x44");
    MemorySource raggedSource(ragged);
    PartReader raggedReader(raggedSource, true);
    raggedReader.addWanted(1);
    ASSERT_EQ(raggedReader.nextPart(), 1);
    EXPECT_EQ(raggedReader.nextPart(), -1);
    EXPECT_EQ(raggedReader.digest(), sha1(part(1, "abc")));
}
