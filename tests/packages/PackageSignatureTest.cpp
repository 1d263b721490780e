#include "packages/signature/PackageSignature.h"

#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "packages/format/FileEntry.h"
#include "packages/format/FilesStream.h"
#include "packages/format/PackageFileReader.h"
#include "packages/signature/PackagePublicKey.h"
#include "tests/packages/PackageBytes.h"
#include "tests/support/TestFiles.h"
#include "tools/tpk/SigningKey.h"

#include <gtest/gtest.h>

#include <random>

using namespace testpkg;

namespace {

// The bytes of a package whose signature part holds the block and then
// extra bytes; signed over everything from the last type-1 header on.
std::string signedPackage(const SigningKey& key, const std::string& parts, size_t extra = 0, size_t signedFrom = 0)
{
    // The part header is 2 bytes of type and 4 of length, and the length covers the 68-byte block
    // plus the extra bytes.
    std::string signatureHeader = le16(9) + le32(uint32_t(68 + extra));
    // The signature part's own header is signed, its contents are not. The 8-byte file header that
    // file() adds is outside the range too.
    std::string range = parts.substr(signedFrom) + signatureHeader;
    SignatureBlock block = signDigest(key, Sha1::of(range.data(), range.size()));
    return file(parts + signatureHeader + std::string(block.begin(), block.end()) + std::string(extra, 'x'));
}

// Reads to the signature part as the installer does and checks it.
bool verifies(const std::string& bytes, const CurveBytes& publicKey, bool digestOn = true)
{
    MemorySource source(bytes);
    PartReader reader(source, digestOn);
    for (int32_t type : {1, 4, 9})
        reader.addWanted(type);
    int32_t type;
    // Parts 1 and 4 are wanted but merely passed; their bytes still go into the digest. The loop
    // ends at part 9 or, with -1, when the parts run out.
    while ((type = reader.nextPart()) != -1 && type != 9) {
    }
    if (type != 9)
        return false;
    // A successful check must consume exactly the 68-byte block and leave extra bytes in the part
    // unread.
    uint32_t before = reader.remaining();
    bool ok = verifyPackageSignature(reader, publicKey);
    if (ok) {
        EXPECT_EQ(reader.remaining(), before - 68);
    }
    return ok;
}

// Part 7 is not in the wanted list and part 4 is not valid compressed data: verifying only digests
// the bytes and never unpacks them.
const std::string sampleParts = part(1, header("sample", 0x06286601, 99, true, 0)) + part(3, refList({{"system"}})) + part(7, "unknown")
                                + part(4, "not really zlib");

} // namespace

TEST(PackageSignature, TamperingAnywhereBeforeTheBlockFails)
{
    SigningKey key;
    ASSERT_TRUE(generateSigningKey(key));
    std::string good = signedPackage(key, sampleParts);
    ASSERT_TRUE(verifies(good, key.publicKey));
    // Without the running digest there is nothing to compare the block with, so even a good
    // package is refused.
    EXPECT_FALSE(verifies(good, key.publicKey, false));

    SigningKey other;
    ASSERT_TRUE(generateSigningKey(other));
    EXPECT_FALSE(verifies(good, other.publicKey));

    // Every byte from the first part header through the signature part's
    // header, and every byte of the block: its digest, r and v.
    for (size_t at = 8; at < good.size(); ++at) {
        std::string bad = good;
        bad[at] ^= 0x20;
        EXPECT_FALSE(verifies(bad, key.publicKey)) << "changed byte " << at;
    }

    // A signature part of 67 bytes.
    std::string cut = good.substr(0, good.size() - 1);
    // The length field lies behind the 8-byte file header, the sample parts and the 2-byte type of
    // the signature part.
    cut.replace(8 + sampleParts.size() + 2, 4, le32(67));
    // Bytes 4 to 7 of the file header hold the size of what follows the header, so they are
    // corrected to keep the file itself consistent.
    cut.replace(4, 4, le32(uint32_t(cut.size() - 8)));
    EXPECT_FALSE(verifies(cut, key.publicKey));
}

TEST(PackageSignature, BytesAfterTheBlockAndBeforeTheLastHeaderDoNotCount)
{
    SigningKey key;
    ASSERT_TRUE(generateSigningKey(key));
    std::string longer = signedPackage(key, sampleParts, 10);
    ASSERT_TRUE(verifies(longer, key.publicKey));
    // The third byte from the end is one of the ten filler bytes behind the block.
    longer[longer.size() - 3] ^= 0x7F;
    EXPECT_TRUE(verifies(longer, key.publicKey));

    // A type-1 part just before the signature part restarts the digest:
    // signed over that part and what follows, the package verifies, and the
    // bytes before it no longer matter.
    std::string late = part(1, header("late", 1));
    std::string restarted = signedPackage(key, sampleParts + late, 0, sampleParts.size());
    EXPECT_TRUE(verifies(restarted, key.publicKey));
    // The first part's data begins at 14, after 8 bytes of file header and 6 of part header, so
    // byte 20 lies inside it and before the restart.
    restarted[20] ^= 1;
    EXPECT_TRUE(verifies(restarted, key.publicKey));
    // Signed from the first part on, but the reader's digest began again at the late type 1 part,
    // so the two digests differ.
    EXPECT_FALSE(verifies(signedPackage(key, sampleParts + late), key.publicKey));
}

TEST(PackageSignature, PublicKeyIsReadModuloP)
{
    SigningKey key;
    ASSERT_TRUE(generateSigningKey(key));
    std::string good = signedPackage(key, sampleParts);
    // key + p as a 256-bit number: the same field element, with bit 255 set
    // for all but the smallest keys.
    const uint8_t p[32] = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
    CurveBytes plusP;
    unsigned carry = 0;
    // Adds the little-endian numbers byte by byte. A key byte of 0x20 plus 0xed gives 0x10d: 0x0d
    // is stored and 1 is carried.
    for (int i = 0; i < 32; ++i) {
        carry += key.publicKey[i] + p[i];
        plusP[i] = uint8_t(carry);
        carry >>= 8;
    }
    ASSERT_EQ(carry, 0u);
    // With bit 255 set the test can tell reduction from masking: clearing that bit would leave key
    // - 19, a different field element.
    ASSERT_TRUE(plusP[31] & 0x80);
    EXPECT_TRUE(verifies(good, plusP));
}

TEST(PackageSignature, ManyRandomDigestsSignedAndChecked)
{
    SigningKey key;
    ASSERT_TRUE(generateSigningKey(key));
    // A fixed seed gives the same digests in each run.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        Sha1Digest digest;
        for (uint8_t& b : digest)
            b = uint8_t(random());
        SignatureBlock block = signDigest(key, digest);
        ASSERT_TRUE(signatureHolds(digest, block.data(), key.publicKey)) << i;
        // Flips one bit among bytes 36 to 67, the last 32 of the block.
        block[36 + random() % 32] ^= uint8_t(1 << (random() % 8));
        EXPECT_FALSE(signatureHolds(digest, block.data(), key.publicKey)) << i;
    }
}

TEST(PackageSignature, PackagesMadeByTpkReadBackAndVerify)
{
    TemporaryDirectory dir;
    ASSERT_EQ(runCommand("mkdir -p " + shellQuote(dir / "tree/etc") + " " + shellQuote(dir / "tree/bin")).exitCode, 0);
    ASSERT_TRUE(writeFile(dir / "tree/etc/motd", "welcome\n"));
    ASSERT_TRUE(writeFile(dir / "tree/bin/run", std::string(70000, 'r')));
    // Mode 0751 is 489 in decimal, the form in which it appears in the expected file list below.
    ASSERT_EQ(runCommand("chmod 0751 " + shellQuote(dir / "tree/bin/run")).exitCode, 0);
    ASSERT_TRUE(writeFile(dir / "payload", "PAYLOAD"));
    CommandResult built = runCommand(
        shellQuote(builtProgram("tpk")) + " build --out " + shellQuote(dir / "p.tpk") + " --name routing --version 6.41rc2"
        + " --arch x86_64 --description 'Dynamic routing' --depends 'system>=6.40' --depends 'ppp<=6.41' --conflicts 'old>=1.0<=2.0'"
        + " --provides ospf@3 --provides bgp --boot --no-meta --payload " + shellQuote(dir / "payload") + " " + shellQuote(dir / "tree"));
    ASSERT_EQ(built.exitCode, 0) << built.output;

    PackageEntry entry;
    ASSERT_TRUE(readPackageFile(entry, dir / "p.tpk"));
    EXPECT_EQ(entry.fullName(), "routing-6.41rc2");
    EXPECT_EQ(entry.architecture, "x86_64");
    EXPECT_EQ(entry.description, "Dynamic routing");
    EXPECT_EQ(entry.flags, 3u);
    EXPECT_TRUE(entry.hasPayload);
    ASSERT_EQ(entry.dependencies.size(), 2u);
    EXPECT_EQ(entry.dependencies[0].name, "system");
    // A packed version holds major, minor, a letter and a number in one byte each: 6.40 is 0x06,
    // 0x28, 0x66 for 'f' and 0x00.
    EXPECT_EQ(entry.dependencies[0].minVersion, 0x06286600u);
    EXPECT_EQ(entry.dependencies[1].maxVersion, 0x06296600u);
    ASSERT_EQ(entry.conflicts.size(), 1u);
    EXPECT_EQ(entry.conflicts[0].minVersion, 0x01006600u);
    EXPECT_EQ(entry.conflicts[0].maxVersion, 0x02006600u);
    ASSERT_EQ(entry.provides.size(), 2u);
    EXPECT_EQ(entry.provides[0].flags, 3);
    EXPECT_EQ(entry.provides[1].name, "bgp");

    // The installer's own reading: files, then the signature with the key
    // this build trusts.
    InputFile input;
    ASSERT_TRUE(input.open((dir / "p.tpk").c_str()));
    PartReader reader(input.source(), true);
    for (int32_t type : {1, 4, 9})
        reader.addWanted(type);
    ASSERT_EQ(reader.nextPart(), 1);
    ASSERT_EQ(reader.nextPart(), 4);
    std::vector<std::string> files;
    {
        // The stream draws on the reader's current part, so it gets its own block and is finished
        // before the reader moves on to part 9.
        FilesStream stream(reader);
        FileEntry file;
        while (readFileEntry(stream, file) == FileEntryRead::entry) {
            std::string content(file.size, '\0');
            // The contents follow their entry in the stream and must be read in full before the
            // next entry can be parsed.
            ASSERT_EQ(stream.readFull(content.data(), content.size()), ssize_t(content.size()));
            files.push_back(file.name + " " + std::to_string(file.mode & 07777) + " " + std::to_string(content.size()));
        }
        EXPECT_TRUE(stream.complete());
    }
    EXPECT_EQ(files, (std::vector<std::string>{"bin/run 489 70000", "etc/motd " + std::to_string(0644) + " 8"}));
    ASSERT_EQ(reader.nextPart(), 9);
    EXPECT_TRUE(verifyPackageSignature(reader));
    EXPECT_EQ(reader.nextPart(), -1);
}
