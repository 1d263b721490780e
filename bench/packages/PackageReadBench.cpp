// Measures, on one package of about 400 MB with many files, contenders run
// in turn over rounds (min, median and max of each, ratios per round):
//  - the installer's reading of it (PartReader with the SHA-1 digest, the
//    files stream inflating every entry, the signature check);
//  - the strongest anchor: zlib inflating the files part in the reader's own
//    4096-byte steps in and out, plus this program's SHA-1 over every byte
//    of the package, both from memory; and the same work in one pass over
//    the file read in 4096-byte blocks;
//  - the earlier anchors: sha1sum over the file and zlib inflating into a
//    256 KiB buffer;
//  - one signature check beside two X25519 multiplications in libsodium.
// Every ratio is of seconds: below 1 the reader is the faster.

#include "base/Endian.h"
#include "base/FileStream.h"
#include "bench/support/Rounds.h"
#include "packages/format/FileEntry.h"
#include "packages/format/FilesStream.h"
#include "packages/format/PartReader.h"
#include "packages/format/Sha1.h"
#include "packages/signature/PackageSignature.h"
#include "tools/tpk/FilesPart.h"
#include "tools/tpk/PackageWriter.h"
#include "tools/tpk/SigningKey.h"

#include <sodium.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Files that compress about as well as a router system does: text-like runs
// of words, and blocks of noise.
void makeTree(const std::string& root, size_t megabytes)
{
    // The fixed seed gives the same files for the same size on every run, so results of separate
    // runs can be compared.
    std::mt19937_64 random(42);
    static const char* words[] = {"interface", "route", "address", "bridge", "firewall", "filter", "chain", "accept",
                                  "drop", "vlan", "ether1", "gateway", "dhcp", "server", "client", "lease", "0x1f",
                                  "/system", "package", "enable", "disable", "=", ";", "\n"};
    std::string chunk;
    // The argument sets the number of files, each of at least 150,000 bytes: 400 gives 4000 files
    // and some 600 MB before compression.
    size_t files = megabytes * 10;
    for (size_t i = 0; i < files; ++i) {
        // Files are dealt out over 37 folders; from the 38th file on, mkdir merely finds the
        // folder there, which is why its result is not looked at.
        std::string folder = root + "/d" + std::to_string(i % 37);
        mkdir(folder.c_str(), 0755);
        chunk.clear();
        // The size is tested only between blocks, so a file runs past 150,000 bytes by up to one
        // block of noise or words.
        while (chunk.size() < 150000) {
            if (random() % 3 == 0) {
                for (int k = 0; k < 512; ++k)
                    chunk.push_back(char(random()));
            } else {
                for (int k = 0; k < 200; ++k) {
                    chunk += words[random() % (sizeof words / sizeof *words)];
                    chunk += ' ';
                }
            }
        }
        FILE* out = fopen((folder + "/f" + std::to_string(i)).c_str(), "wb");
        fwrite(chunk.data(), 1, chunk.size(), out);
        fclose(out);
    }
}

double readLikeTheInstaller(const std::string& path, const CurveBytes& key, bool& verified)
{
    Clock::time_point start = Clock::now();
    InputFile input;
    // A file that does not open reads as a failed package: not verified.
    (void)input.open(path.c_str());
    PartReader reader(input.source(), true);
    for (int32_t type : {1, 4, 9})
        reader.addWanted(type);
    static uint8_t content[16384];
    verified = false;
    for (int32_t type = reader.nextPart(); type != -1; type = reader.nextPart()) {
        if (type == PartType::files) {
            FilesStream files(reader);
            FileEntry entry;
            while (readFileEntry(files, entry) == FileEntryRead::entry) {
                for (uint32_t left = entry.size; left > 0;) {
                    size_t want = left < sizeof content ? left : sizeof content;
                    if (files.readFull(content, want) != ssize_t(want))
                        return -1;
                    left -= uint32_t(want);
                }
            }
        } else if (type == PartType::signature) {
            verified = verifyPackageSignature(reader, key);
        }
    }
    return secondsSince(start);
}

// The files part's compressed bytes, found by walking the part headers.
std::string filesPartData(const std::string& path)
{
    FILE* in = fopen(path.c_str(), "rb");
    std::string data;
    uint8_t header[8];
    if (fread(header, 1, 8, in) != 8)
        return data;
    // After the 8 bytes that open the file, each part has a 6-byte header, the type in the first
    // two bytes and the content's length in the next four. Other parts are skipped by that length.
    // A files part that is cut short gives an empty string, for which plainInflate returns -1.
    while (fread(header, 1, 6, in) == 6) {
        uint32_t length = loadLe32(header + 2);
        if (loadLe16(header) == PartType::files) {
            data.resize(length);
            if (fread(data.data(), 1, length, in) != length)
                data.clear();
            break;
        }
        fseek(in, long(length), SEEK_CUR);
    }
    fclose(in);
    return data;
}

// Inflates from memory, at most inputStep bytes in and outputSize bytes out
// per call.
double plainInflate(const std::string& compressed, size_t inputStep, size_t outputSize)
{
    Clock::time_point start = Clock::now();
    z_stream z{};
    inflateInit(&z);
    // Has to hold the largest outputSize passed in, which is the 256 KiB (1 << 18) of one
    // contender in main.
    static uint8_t out[1 << 18];
    const Bytef* next = reinterpret_cast<const Bytef*>(compressed.data());
    size_t left = compressed.size();
    int result = Z_OK;
    while (result == Z_OK) {
        // Input is refilled only once inflate has used it up; while the output buffer is the
        // limit, further calls go on with the same input.
        if (z.avail_in == 0) {
            size_t step = std::min(left, inputStep);
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = uInt(step);
            next += step;
            left -= step;
        }
        z.next_out = out;
        z.avail_out = uInt(outputSize);
        result = inflate(&z, Z_NO_FLUSH);
        // To zlib this means only that the call could make no progress, not that the data is bad.
        // It is passed over while input is left; with none left it ends the loop, and a stream cut
        // short gives -1 instead of a time.
        if (result == Z_BUF_ERROR && left > 0)
            result = Z_OK;
    }
    inflateEnd(&z);
    return result == Z_STREAM_END ? secondsSince(start) : -1;
}

double ownSha1(const std::string& bytes)
{
    Clock::time_point start = Clock::now();
    Sha1 sha;
    // The last step takes what remains: 10,000 bytes are digested as 4096, 4096 and 1808.
    for (size_t at = 0; at < bytes.size(); at += 4096)
        sha.update(bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
    // Part of the measured work, since SHA-1 pads and digests its last block only here.
    sha.finish();
    return secondsSince(start);
}

// The least the reader must do in one pass: the file read in 4096-byte
// blocks, every byte digested, the files part inflated in 4096-byte steps.
double onePass(const std::string& path)
{
    Clock::time_point start = Clock::now();
    FILE* in = fopen(path.c_str(), "rb");
    if (!in)
        return -1;
    // Without a stdio buffer the blocks are read straight into block, at the size asked for, and
    // not copied a second time.
    setvbuf(in, nullptr, _IONBF, 0);
    Sha1 sha;
    z_stream z{};
    inflateInit(&z);
    static uint8_t block[4096], out[4096];
    uint8_t head[8];
    bool ended = false;
    if (fread(head, 1, 8, in) == 8) {
        // The opening bytes and the part headers are digested as well, so the digest covers the
        // same bytes as ownSha1 over the whole package.
        sha.update(head, 8);
        while (fread(head, 1, 6, in) == 6) {
            sha.update(head, 6);
            uint32_t left = loadLe32(head + 2);
            bool files = loadLe16(head) == PartType::files;
            while (left > 0) {
                size_t n = fread(block, 1, std::min<size_t>(left, sizeof block), in);
                if (n == 0)
                    break;
                left -= uint32_t(n);
                sha.update(block, n);
                z.next_in = block;
                // Parts other than the files part are digested only: with no input the loop below
                // does not run.
                z.avail_in = files ? uInt(n) : 0;
                // One block of input may inflate to several blocks of output, so inflate is called
                // until the input is used up. Once the stream has ended, bytes left in the part
                // are still digested but no longer inflated.
                while (z.avail_in > 0 && !ended) {
                    z.next_out = out;
                    z.avail_out = sizeof out;
                    int result = inflate(&z, Z_NO_FLUSH);
                    ended = result == Z_STREAM_END;
                    if (result != Z_OK && !ended)
                        left = 0;
                }
            }
        }
    }
    sha.finish();
    inflateEnd(&z);
    fclose(in);
    // A time counts only if the compressed stream was seen to its end; a package without a files
    // part gives -1 too.
    return ended ? secondsSince(start) : -1;
}

// The time includes starting a shell and the tool, a cost the contenders inside this process do
// not have.
double sha1sum(const std::string& path)
{
    Clock::time_point start = Clock::now();
    std::string command = "sha1sum '" + path + "' > /dev/null";
    return system(command.c_str()) == 0 ? secondsSince(start) : -1;
}

// Times a batch of signature checks against a batch of paired X25519 multiplications. Keys,
// digests and signatures are made beforehand, outside the measured time.
void benchmarkVerification(int rounds)
{
    SigningKey key;
    generateSigningKey(key);
    std::vector<std::pair<Sha1Digest, SignatureBlock>> signatures;
    std::mt19937 random(1);
    for (int i = 0; i < 64; ++i) {
        Sha1Digest digest;
        for (uint8_t& b : digest)
            b = uint8_t(random());
        signatures.emplace_back(digest, signDigest(key, digest));
    }
    uint8_t scalar[32], point[32], out[32];
    randombytes_buf(scalar, sizeof scalar);
    // Multiplying the base point by the scalar gives a valid point to start the multiplications
    // from.
    crypto_scalarmult_base(point, scalar);
    const int batch = 200;
    int good = 0, failures = 0;
    Rounds checks;
    checks.add("200 signature checks", [&] {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            // The 64 signatures are used in turn: a batch of 200 goes through them three times and
            // then takes the first 8 again.
            const auto& [digest, block] = signatures[size_t(i) % signatures.size()];
            // Adds up over all rounds, to be printed beside rounds * batch, which is 2000 for 10
            // rounds.
            good += signatureHolds(digest, block.data(), key.publicKey);
        }
        return secondsSince(start);
    });
    checks.add("200 x two X25519 (libsodium)", [&] {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            failures += crypto_scalarmult(out, scalar, point) != 0;
            // The second product goes back into point, so each multiplication works on the result
            // of the one before.
            failures += crypto_scalarmult(point, scalar, out) != 0;
        }
        return secondsSince(start);
    });
    checks.run(rounds);
    // The median is the time of a whole batch in seconds: 0.02 s over 200 checks is 100 us each.
    printf("signature check (%d of %d held%s): %.1f us each at the median\n", good, rounds * batch,
        failures ? "; some X25519 calls failed" : "", checks.median("200 signature checks") / batch * 1e6);
    checks.print(0);
    checks.printRatio("200 signature checks", {"200 x two X25519 (libsodium)"});
}

} // namespace

// bench_packages [MEGABYTES [ROUNDS]]   (default 400 MB, 5 rounds)
int main(int argc, char** argv)
{
    size_t megabytes = argc > 1 ? size_t(atol(argv[1])) : 400;
    int rounds = argc > 2 ? std::max(atoi(argv[2]), 1) : 5;
    const char* tmp = getenv("TMPDIR");
    // The process number keeps two runs at the same time out of each other's directory.
    std::string work = std::string(tmp ? tmp : "/tmp") + "/bench_packages." + std::to_string(getpid());
    mkdir(work.c_str(), 0700);
    std::string tree = work + "/tree", package = work + "/bench.tpk";
    mkdir(tree.c_str(), 0755);
    printf("making %zu MB of files and a package of them ...\n", megabytes);
    fflush(stdout);
    makeTree(tree, megabytes);
    SigningKey key;
    PackageWriter writer;
    // The order matters: the parts are written first, then the signature, then the package is
    // finished. The first step that fails skips the rest.
    if (!generateSigningKey(key) || !writer.open(package) || !writer.part(PartType::packageHeader, std::string(36, 'b'))
        || !writeFilesPart(writer, tree) || !writer.sign(key) || !writer.finish())
        return 1;
    // From here on only the package is read, so the tree need not take up disk space during the
    // measurements.
    system(("rm -rf '" + tree + "'").c_str());
    struct stat status;
    stat(package.c_str(), &status);
    double megabytesOfPackage = double(status.st_size) / 1e6;
    std::string compressed = filesPartData(package);
    // The package is held in memory so that the SHA-1 contender measures no file reading. A short
    // read empties the string, and that contender then reports -1.
    std::string whole(size_t(status.st_size), '\0');
    if (FILE* in = fopen(package.c_str(), "rb")) {
        if (fread(whole.data(), 1, whole.size(), in) != whole.size())
            whole.clear();
        fclose(in);
    }
    printf("package: %.1f MB, of which %.1f MB compressed files; %d rounds, MB/s of package bytes\n",
        megabytesOfPackage, double(compressed.size()) / 1e6, rounds);
    printMachineLoad("before");

    // Starts true and is combined with each reading's outcome, so a single signature that does not
    // hold spoils the whole run.
    bool verified = true;
    Rounds reading;
    reading.add("reader (digest, inflate, signature)", [&] {
        bool held = false;
        double seconds = readLikeTheInstaller(package, key.publicKey, held);
        verified = verified && held;
        return seconds;
    });
    reading.add("zlib inflate, 4096-byte steps", [&] { return plainInflate(compressed, 4096, 4096); });
    reading.add("SHA-1 of this program", [&] { return whole.empty() ? -1 : ownSha1(whole); });
    reading.add("one pass: read, SHA-1, inflate in 4096", [&] { return onePass(package); });
    // With the full length as the input step, all the input is handed over at once and only the
    // output buffer divides the work.
    reading.add("zlib inflate into 256 KiB", [&] { return plainInflate(compressed, compressed.size(), 1 << 18); });
    reading.add("sha1sum", [&] { return sha1sum(package); });
    sha1sum(package);  // into the page cache
    bool ran = reading.run(rounds);
    // Removed before the outcome is looked at, so that a failed measurement leaves no files behind
    // either. The checks below need nothing from disk.
    system(("rm -rf '" + work + "'").c_str());
    if (!ran || !verified) {
        fprintf(stderr, "a measurement failed (signature %s)\n", verified ? "held" : "did not hold");
        return 1;
    }
    reading.print(megabytesOfPackage);
    reading.printRatio("reader (digest, inflate, signature)",
        {"zlib inflate, 4096-byte steps", "SHA-1 of this program"}, "(goal <= 1.11: throughput >= 0.9)");
    reading.printRatio("reader (digest, inflate, signature)", {"one pass: read, SHA-1, inflate in 4096"});
    reading.printRatio("reader (digest, inflate, signature)", {"zlib inflate into 256 KiB", "sha1sum"},
        "(the earlier, weaker anchor)");
    reading.printRatio("sha1sum", {"SHA-1 of this program"});
    // At least 10 rounds, even where the package was read in fewer: the default of 5 becomes 10
    // here.
    benchmarkVerification(std::max(rounds, 10));
    printMachineLoad("after");
    return 0;
}
