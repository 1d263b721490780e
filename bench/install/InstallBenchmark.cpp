// Installs one package of about 200 MB of mixed files through the installing
// child into a tmpfs target, exactly as the flows feed it (4096-byte blocks
// through a pipe), and in the same run extracts the same tree with
// tar -xzf (same zlib level) into the same kind of directory, and runs a
// bare inflate + SHA-1 + write loop over the same package stream. The bare
// loop reads the file itself, inflates into 16 KiB, keeps no copy and writes
// one file, so it is no floor for the child; a fair floor is run beside it:
// the same pipe, copy, digest, inflate steps and a file per entry. Prints
// MB/s of package stream and the ratios; also the installing child's peak
// memory for a small and the large package, which should be the same.
//
// Usage (as root): bench_install [MEGABYTES]   (default 200)

#include "base/DescriptorStream.h"
#include "base/Endian.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "flows/FeedInstallChild.h"
#include "packages/FileEntry.h"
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
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        DescriptorSource source(file.get());
        bool fed = feedInstallChild(source, {}, {stderr, "couldn't start install", "read failed", "the child stopped reading"}, true);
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

// The package fed through a pipe in 4096-byte blocks, as the flows feed the
// child.
pid_t startFeeder(const std::string& package, FileDescriptor& readEnd)
{
    PipeEnds pipe;
    if (!makePipe(pipe))
        return -1;
    pid_t feeder = fork();
    if (feeder == 0) {
        pipe.readEnd.reset();
        FileDescriptor file = FileDescriptor::open(package.c_str(), O_RDONLY);
        uint8_t block[4096];
        for (ssize_t n; (n = sys::readSome(file.get(), block, sizeof block)) > 0;)
            if (!sys::writeAll(pipe.writeEnd.get(), block, size_t(n)))
                _exit(1);
        _exit(0);
    }
    readEnd = std::move(pipe.readEnd);
    return feeder;
}

// The stream side of the least an installer of this format must do: input
// from a pipe in large blocks, each block written to the kept image and
// digested, the files part handed on in 4096-byte pieces.
class FloorInput {
public:
    FloorInput(int pipe, int image) : pipe_(pipe), image_(image)
    {
        fcntl(pipe, F_SETPIPE_SZ, 1 << 20);
    }

    // Up to size bytes of the stream in place, no copy; empty at the end.
    std::pair<const uint8_t*, size_t> next(size_t size)
    {
        if (start_ == end_) {
            ssize_t n = sys::readSome(pipe_, block_.data(), block_.size());
            if (n <= 0)
                return {nullptr, 0};
            sys::writeAll(image_, block_.data(), size_t(n));
            start_ = 0;
            end_ = size_t(n);
        }
        size_t take = std::min(size, end_ - start_);
        const uint8_t* at = block_.data() + start_;
        sha_.update(at, take);
        start_ += take;
        return {at, take};
    }

    bool exact(uint8_t* out, size_t size)
    {
        for (size_t done = 0; done < size;) {
            auto [at, n] = next(size - done);
            if (n == 0)
                return false;
            memcpy(out + done, at, n);
            done += n;
        }
        return true;
    }

    void finish() { sha_.finish(); }

private:
    int pipe_;
    int image_;
    std::vector<uint8_t> block_ = std::vector<uint8_t>(262144);
    size_t start_ = 0;
    size_t end_ = 0;
    Sha1 sha_;
};

// Splits inflated bytes into file entries and writes each regular file's
// content into a file of its own, straight from the inflated pieces.
class FloorFiles {
public:
    explicit FloorFiles(std::string dir) : dir_(std::move(dir)) {}

    void take(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            if (contentLeft_ == 0) {
                size_t want = headNeeded() - head_.size();
                size_t n = std::min(want, size);
                head_.insert(head_.end(), data, data + n);
                data += n;
                size -= n;
                if (head_.size() >= fileEntryHeadSize && head_.size() == headNeeded())
                    startContent();
                continue;
            }
            size_t n = std::min<size_t>(contentLeft_, size);
            if (out_)
                sys::writeAll(out_.get(), data, n);
            data += n;
            size -= n;
            contentLeft_ -= uint32_t(n);
            if (contentLeft_ == 0)
                out_.reset();
        }
    }

private:
    size_t headNeeded() const
    {
        return head_.size() < fileEntryHeadSize ? fileEntryHeadSize : fileEntryHeadSize + loadLe16(head_.data() + 28);
    }

    void startContent()
    {
        uint16_t mode = loadLe16(head_.data());
        contentLeft_ = loadLe32(head_.data() + 24);
        if ((mode & 0xF000) == 0x8000 && head_[23] == 0 && contentLeft_ > 0)
            out_ = FileDescriptor::open((dir_ + "/f" + std::to_string(count_++)).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC, mode & 07777);
        head_.clear();
    }

    std::string dir_;
    std::vector<uint8_t> head_;
    uint32_t contentLeft_ = 0;
    FileDescriptor out_;
    unsigned count_ = 0;
};

// A fair floor for the child: the same input through a pipe fed in
// 4096-byte blocks, the same image copy, the same SHA-1, the inflater's
// prescribed 4096-byte steps in and out, and every regular file written to a
// file of its own. What it leaves out is only the installer's bookkeeping
// (database, transaction, directories, names).
double fairFloor(const std::string& package, const std::string& dir)
{
    mkdir(dir.c_str(), 0755);
    Clock::time_point start = Clock::now();
    FileDescriptor pipe;
    pid_t feeder = startFeeder(package, pipe);
    FileDescriptor image = FileDescriptor::open((dir + "/image").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (feeder < 0 || !image)
        return -1;
    FloorInput input(pipe.get(), image.get());
    FloorFiles files(dir);
    uint8_t header[8];
    input.exact(header, sizeof header);
    uint8_t part[6];
    static uint8_t inflated[4096];
    while (input.exact(part, sizeof part)) {
        uint32_t left = loadLe32(part + 2);
        bool isFiles = loadLe16(part) == PartType::files;
        z_stream zlib {};
        if (isFiles)
            inflateInit(&zlib);
        while (left > 0) {
            auto [at, n] = input.next(std::min<size_t>(left, 4096));
            if (n == 0)
                return -1;
            left -= uint32_t(n);
            if (!isFiles)
                continue;
            zlib.next_in = const_cast<uint8_t*>(at);
            zlib.avail_in = uInt(n);
            int result = Z_OK;
            while (zlib.avail_in > 0 && result == Z_OK) {
                zlib.next_out = inflated;
                zlib.avail_out = sizeof inflated;
                result = inflate(&zlib, Z_NO_FLUSH);
                files.take(inflated, sizeof inflated - zlib.avail_out);
            }
        }
        if (isFiles)
            inflateEnd(&zlib);
    }
    input.finish();
    int status = 0;
    waitpid(feeder, &status, 0);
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

    double install = 1e9, tar = 1e9, bare = 1e9, fair = 1e9;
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
        std::string floor = root + "/floor" + std::to_string(round);
        double floorSeconds = fairFloor(package, floor);
        if (floorSeconds < 0) {
            fprintf(stderr, "bench_install: the fair floor could not read the package\n");
            run("rm -rf " + root);
            return 1;
        }
        fair = std::min(fair, floorSeconds);
        run("rm -rf " + target + " " + extracted + " " + root + "/bare" + std::to_string(round) + " " + floor);
    }
    long largePeak = childPeakKilobytes();

    struct stat st {};
    stat(package.c_str(), &st);
    double streamMegabytes = double(st.st_size) / (1 << 20);
    printf("package stream: %.1f MB of %zu MB of files\n", streamMegabytes, megabytes);
    printf("install through the child: %.2f s, %.1f MB/s\n", install, streamMegabytes / install);
    printf("tar -xzf of the same tree: %.2f s, %.1f MB/s of package stream\n", tar, streamMegabytes / tar);
    printf("bare inflate + SHA-1 + write: %.2f s, %.1f MB/s\n", bare, streamMegabytes / bare);
    printf("fair floor (pipe, image copy, 4096-byte inflate steps, a file per entry): %.2f s, %.1f MB/s\n", fair,
        streamMegabytes / fair);
    printf("ratio install / tar: %.2f (target <= 0.9)\n", install / tar);
    printf("ratio install / bare loop: %.2f (target <= 1.1)\n", install / bare);
    printf("ratio install / fair floor: %.2f\n", install / fair);
    printf("installing child peak memory: %ld KB for a %zu MB package, %ld KB for %zu MB\n", smallPeak,
        std::max<size_t>(megabytes / 10, 1), largePeak, megabytes);
    run("rm -rf " + root);
    return 0;
}
