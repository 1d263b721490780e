// Installs one package of about 200 MB of mixed files through the installing
// child into a tmpfs target, exactly as the flows feed it (4096-byte blocks
// through a pipe), and in the same run extracts the same tree with
// tar -xzf (same zlib level) into the same kind of directory, and runs a
// bare inflate + SHA-1 + write loop over the same package stream. Prints
// MB/s of package stream and the ratios; also the installing child's peak
// memory for a small and the large package, which should be the same.
//
// Usage (as root): bench_install [MEGABYTES]   (default 200)

#include "base/Endian.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "flows/FinishInstallChild.h"
#include "packages/InstallChild.h"
#include "packages/PartReader.h"
#include "packages/Sha1.h"
#include "tools/tpk/FilesPart.h"
#include "tools/tpk/KeyChoice.h"
#include "tools/tpk/MetadataParts.h"
#include "tools/tpk/PackageWriter.h"
#include "tools/tpk/TargetNamespace.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::string& command)
{
    return system(command.c_str()) == 0;
}

// Content that compresses about as well as a router's files do: runs of
// text between runs of noise.
std::string mixedContent(size_t size, uint32_t seed)
{
    static const std::string text = "interface ether1 address=192.168.88.1/24 comment=\"default configuration\"\n";
    std::string bytes;
    bytes.reserve(size);
    uint32_t state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        size_t run = 256 + (state >> 20);
        if (state & 1) {
            for (size_t i = 0; i < run; ++i)
                bytes += text[i % text.size()];
        } else {
            for (size_t i = 0; i < run; ++i) {
                state = state * 1664525u + 1013904223u;
                bytes += char(state >> 24);
            }
        }
    }
    bytes.resize(size);
    return bytes;
}

bool writeWhole(const std::string& path, const std::string& content)
{
    FileDescriptor file = FileDescriptor::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return file && sys::writeAll(file.get(), content.data(), content.size());
}

// Many small files, some medium ones and a few large ones, about
// megabytes in all.
bool makeTree(const std::string& root, size_t megabytes)
{
    size_t budget = megabytes << 20;
    size_t made = 0;
    for (uint32_t i = 0; made < budget; ++i) {
        size_t size = i % 100 == 99 ? (8u << 20) : i % 10 == 9 ? (512u << 10) : 1024 + (i * 7919u) % (48u << 10);
        std::string dir = root + "/d" + std::to_string(i % 37);
        mkdir(dir.c_str(), 0755);
        if (!writeWhole(dir + "/f" + std::to_string(i), mixedContent(size, i)))
            return false;
        made += size;
    }
    return true;
}

bool buildPackage(const std::string& tree, const std::string& path)
{
    PackageInfo info;
    info.name = "bench";
    info.version = packVersion(6, 40, 'f', 0);
    SigningKey key;
    PackageWriter writer;
    return chooseSigningKey(nullptr, key) && writer.open(path) && writeMetadataParts(writer, info, "")
        && writeFilesPart(writer, tree) && writer.sign(key) && writer.finish();
}

// The flows' way: a child per package, the file written into its pipe in
// 4096-byte blocks. Seconds (the private namespace's few milliseconds
// included), or a negative number on failure.
double installPackage(const std::string& package, const std::string& target)
{
    FileDescriptor file = FileDescriptor::open(package.c_str(), O_RDONLY);
    Clock::time_point start = Clock::now();
    int status = runInTarget(target, [&] {
        signal(SIGPIPE, SIG_IGN);
        auto stream = startInstallChild({}, true, true);
        if (!stream)
            return 1;
        uint8_t block[4096];
        for (ssize_t n; (n = sys::readSome(file.get(), block, sizeof block)) > 0;)
            stream->write(block, size_t(n));
        bool fed = stream->good();
        finishInstallChild(*stream);
        return fed ? 0 : 1;
    });
    return status == 0 ? secondsSince(start) : -1;
}

// Reads the package, digests every byte and inflates the files part into
// one output file: the least any installer must do with the stream.
double bareLoop(const std::string& package, const std::string& output)
{
    Clock::time_point start = Clock::now();
    FileDescriptor in = FileDescriptor::open(package.c_str(), O_RDONLY);
    FileDescriptor out = FileDescriptor::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Sha1 sha;
    z_stream zlib {};
    inflateInit(&zlib);
    static uint8_t input[4096];
    static uint8_t inflated[16384];
    uint8_t header[8];
    sys::readFull(in.get(), header, sizeof header);
    uint8_t part[6];
    while (sys::readFull(in.get(), part, sizeof part) == sizeof part) {
        sha.update(part, sizeof part);
        uint32_t left = loadLe32(part + 2);
        bool files = loadLe16(part) == PartType::files;
        while (left > 0) {
            ssize_t n = sys::readSome(in.get(), input, std::min<size_t>(left, sizeof input));
            if (n <= 0)
                return -1;
            left -= uint32_t(n);
            sha.update(input, size_t(n));
            if (!files)
                continue;
            zlib.next_in = input;
            zlib.avail_in = uInt(n);
            while (zlib.avail_in > 0) {
                zlib.next_out = inflated;
                zlib.avail_out = sizeof inflated;
                int result = inflate(&zlib, Z_NO_FLUSH);
                sys::writeAll(out.get(), inflated, sizeof inflated - zlib.avail_out);
                if (result == Z_STREAM_END)
                    break;
            }
        }
    }
    inflateEnd(&zlib);
    sha.finish();
    return secondsSince(start);
}

double timed(const std::string& command)
{
    Clock::time_point start = Clock::now();
    return run(command) ? secondsSince(start) : -1;
}

long childPeakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (geteuid() != 0) {
        fprintf(stderr, "bench_install: root is required (the target is mounted at /flash in a private namespace)\n");
        return 1;
    }
    size_t megabytes = argc > 1 ? size_t(atol(argv[1])) : 200;
    char work[] = "/dev/shm/bench-install-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    std::string root = work;
    std::string tree = root + "/tree";
    std::string package = root + "/bench.tpk";
    std::string small = root + "/small.tpk";
    mkdir(tree.c_str(), 0755);
    mkdir((root + "/smalltree").c_str(), 0755);
    printf("making a tree of about %zu MB and its package...\n", megabytes);
    fflush(stdout);
    if (!makeTree(tree, megabytes) || !makeTree(root + "/smalltree", std::max<size_t>(megabytes / 10, 1))
        || !buildPackage(tree, package) || !buildPackage(root + "/smalltree", small)
        || !run("tar -C " + tree + " -czf " + root + "/tree.tar.gz .")) {
        fprintf(stderr, "bench_install: could not make the test data\n");
        run("rm -rf " + root);
        return 1;
    }

    // The small package first, so that the peak memory seen after it is its own.
    mkdir((root + "/target-small").c_str(), 0755);
    installPackage(small, root + "/target-small");
    long smallPeak = childPeakKilobytes();

    double install = 1e9, tar = 1e9, bare = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::string target = root + "/target" + std::to_string(round);
        std::string extracted = root + "/tar" + std::to_string(round);
        mkdir(target.c_str(), 0755);
        mkdir(extracted.c_str(), 0755);
        double seconds = installPackage(package, target);
        if (seconds < 0 || access((target + "/var/pdb/bench/files").c_str(), F_OK) != 0) {
            fprintf(stderr, "bench_install: the package did not install\n");
            run("rm -rf " + root);
            return 1;
        }
        install = std::min(install, seconds);
        tar = std::min(tar, timed("tar -xzf " + root + "/tree.tar.gz -C " + extracted));
        bare = std::min(bare, bareLoop(package, root + "/bare" + std::to_string(round)));
        run("rm -rf " + target + " " + extracted + " " + root + "/bare" + std::to_string(round));
    }
    long largePeak = childPeakKilobytes();

    struct stat st {};
    stat(package.c_str(), &st);
    double streamMegabytes = double(st.st_size) / (1 << 20);
    printf("package stream: %.1f MB of %zu MB of files\n", streamMegabytes, megabytes);
    printf("install through the child: %.2f s, %.1f MB/s\n", install, streamMegabytes / install);
    printf("tar -xzf of the same tree: %.2f s, %.1f MB/s of package stream\n", tar, streamMegabytes / tar);
    printf("bare inflate + SHA-1 + write: %.2f s, %.1f MB/s\n", bare, streamMegabytes / bare);
    printf("ratio install / tar: %.2f (target <= 0.9)\n", install / tar);
    printf("ratio install / bare loop: %.2f (target <= 1.1)\n", install / bare);
    printf("installing child peak memory: %ld KB for a %zu MB package, %ld KB for %zu MB\n", smallPeak,
        std::max<size_t>(megabytes / 10, 1), largePeak, megabytes);
    run("rm -rf " + root);
    return 0;
}
