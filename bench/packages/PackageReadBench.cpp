// Measures, in one run on one package of about 200 MB with many files:
//  - the installer's reading of it (PartReader with the SHA-1 digest, the
//    files stream inflating every entry, the signature check) in MB/s;
//  - sha1sum over the same file and a plain zlib inflate of its files part,
//    alone and added together, and the reader's throughput as a ratio of
//    them (the goal: at least 0.9 of inflate plus SHA-1);
//  - the time of one signature check in microseconds, beside two X25519
//    multiplications in libsodium, each the fastest of several batches.

#include "base/FileStream.h"
#include "base/Endian.h"
#include "packages/FileEntry.h"
#include "packages/FilesStream.h"
#include "packages/PackageSignature.h"
#include "packages/PartReader.h"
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
    std::mt19937_64 random(42);
    static const char* words[] = {"interface", "route", "address", "bridge", "firewall", "filter", "chain", "accept",
                                  "drop", "vlan", "ether1", "gateway", "dhcp", "server", "client", "lease", "0x1f",
                                  "/system", "package", "enable", "disable", "=", ";", "\n"};
    std::string chunk;
    size_t files = megabytes * 10;
    for (size_t i = 0; i < files; ++i) {
        std::string folder = root + "/d" + std::to_string(i % 37);
        mkdir(folder.c_str(), 0755);
        chunk.clear();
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
    input.open(path.c_str());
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

// Inflates from memory into an output buffer of the given size.
double plainInflate(const std::string& compressed, size_t outputSize)
{
    Clock::time_point start = Clock::now();
    z_stream z{};
    inflateInit(&z);
    static uint8_t out[1 << 18];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    int result;
    do {
        z.next_out = out;
        z.avail_out = uInt(outputSize);
        result = inflate(&z, Z_NO_FLUSH);
    } while (result == Z_OK);
    inflateEnd(&z);
    return result == Z_STREAM_END ? secondsSince(start) : -1;
}

double sha1sum(const std::string& path)
{
    Clock::time_point start = Clock::now();
    std::string command = "sha1sum '" + path + "' > /dev/null";
    return system(command.c_str()) == 0 ? secondsSince(start) : -1;
}

template <typename Run>
double best(int rounds, Run run)
{
    double fastest = 1e30;
    for (int i = 0; i < rounds; ++i) {
        double t = run();
        if (t < 0)
            return -1;
        fastest = std::min(fastest, t);
    }
    return fastest;
}

void benchmarkVerification()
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
    // Batches of both, taken in turn, so that a burst of load elsewhere on
    // the machine hits both alike; the fastest batch of each counts.
    uint8_t scalar[32], point[32], out[32];
    randombytes_buf(scalar, sizeof scalar);
    crypto_scalarmult_base(point, scalar);
    const int batches = 10, rounds = 200;
    int good = 0, failures = 0;
    double perCheck = 1e30, twoX25519 = 1e30;
    for (int batch = 0; batch < batches; ++batch) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            const auto& [digest, block] = signatures[size_t(i) % signatures.size()];
            good += signatureHolds(digest, block.data(), key.publicKey);
        }
        perCheck = std::min(perCheck, secondsSince(start) / rounds * 1e6);
        start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            failures += crypto_scalarmult(out, scalar, point) != 0;
            failures += crypto_scalarmult(point, scalar, out) != 0;
        }
        twoX25519 = std::min(twoX25519, secondsSince(start) / rounds * 1e6);
    }
    printf("signature check: %.1f us each (%d of %d held); two X25519 multiplications in libsodium: %.1f us%s; ratio %.2f"
           " (fastest of %d batches)\n",
           perCheck, good, batches * rounds, twoX25519, failures ? " (some failed)" : "", perCheck / twoX25519, batches);
}

} // namespace

int main(int argc, char** argv)
{
    size_t megabytes = argc > 1 ? size_t(atol(argv[1])) : 400;
    const char* tmp = getenv("TMPDIR");
    std::string work = std::string(tmp ? tmp : "/tmp") + "/bench_packages." + std::to_string(getpid());
    mkdir(work.c_str(), 0700);
    std::string tree = work + "/tree", package = work + "/bench.tpk";
    mkdir(tree.c_str(), 0755);
    printf("making %zu MB of files and a package of them ...\n", megabytes);
    fflush(stdout);
    makeTree(tree, megabytes);
    SigningKey key;
    PackageWriter writer;
    if (!generateSigningKey(key) || !writer.open(package) || !writer.part(PartType::packageHeader, std::string(36, 'b'))
        || !writeFilesPart(writer, tree) || !writer.sign(key) || !writer.finish())
        return 1;
    system(("rm -rf '" + tree + "'").c_str());
    struct stat status;
    stat(package.c_str(), &status);
    double megabytesOfPackage = double(status.st_size) / 1e6;
    std::string compressed = filesPartData(package);

    bool verified = false;
    sha1sum(package);  // into the page cache
    double reader = best(3, [&] { return readLikeTheInstaller(package, key.publicKey, verified); });
    double inflateOnly = best(3, [&] { return plainInflate(compressed, 1 << 18); });
    double inflateSmall = best(3, [&] { return plainInflate(compressed, FilesStream::bufferSize); });
    double sha1Tool = best(3, [&] { return sha1sum(package); });
    double ownSha1 = best(3, [&] {
        Clock::time_point start = Clock::now();
        Sha1::of(compressed.data(), compressed.size());
        return secondsSince(start) * double(status.st_size) / double(compressed.size());
    });
    system(("rm -rf '" + work + "'").c_str());
    if (reader < 0 || inflateOnly < 0 || inflateSmall < 0 || sha1Tool < 0 || !verified) {
        fprintf(stderr, "a measurement failed (signature %s)\n", verified ? "held" : "did not hold");
        return 1;
    }

    auto rate = [&](double seconds) { return megabytesOfPackage / seconds; };
    printf("package: %.1f MB, of which %.1f MB compressed files\n", megabytesOfPackage, double(compressed.size()) / 1e6);
    printf("reader with digest, inflate and signature: %8.1f MB/s\n", rate(reader));
    printf("zlib inflate alone:                        %8.1f MB/s\n", rate(inflateOnly));
    printf("zlib inflate alone, 4096-byte output:      %8.1f MB/s\n", rate(inflateSmall));
    printf("sha1sum alone:                             %8.1f MB/s\n", rate(sha1Tool));
    printf("SHA-1 of this program alone:               %8.1f MB/s\n", rate(ownSha1));
    printf("inflate + sha1sum:                         %8.1f MB/s   reader ratio %.2f (goal >= 0.90)\n",
           rate(inflateOnly + sha1Tool), (inflateOnly + sha1Tool) / reader);
    printf("inflate + SHA-1 of this program:           %8.1f MB/s   reader ratio %.2f\n", rate(inflateOnly + ownSha1),
           (inflateOnly + ownSha1) / reader);
    benchmarkVerification();
    return 0;
}
