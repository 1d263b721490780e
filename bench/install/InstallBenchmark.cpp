// Installs packages through the installing child, exactly as the flows feed
// it (4096-byte blocks through a pipe), into a tmpfs target and into ext3
// targets that mkmedia formatted on loop devices (an image in memory, and
// one on the disk, whose flushes are real), and in the same rounds
// extracts or installs the same trees with the strongest tools a user could
// pick:
//  - dpkg, the package manager of the same design (each file unpacked under
//    a temporary name, renamed into place once the package is whole, its
//    database written last; it inflates in a dpkg-deb process of its own):
//    as it is safe, and with --force-unsafe-io (no fsync of each file);
//  - a zlib tar pipeline (the .tar.gz inflated with zlib, each file created
//    with its mode, written and closed: nothing more);
//  - tar -xzf (which inflates in a gzip process of its own);
//  - a fair floor for the child: the same pipe, image copy, digest and
//    4096-byte inflate steps, a file per entry, none of the bookkeeping;
// and the kept copy of the package alone, written into the target and also
// copied out of it (as for a package without a payload).
// Trees: large files, a mixed tree, and many files of 8 KiB. Every contender
// is a fresh process, run in turn round after round; min, median and max of
// each and the ratios per round are printed, with the machine's load. The
// memory figure is the installing child's own peak (its high-water mark,
// which the kernel hands to the one process that waited for it), beside
// dpkg's (the largest of its processes).
//
// Usage (as root, in a private mount namespace it makes itself):
//   bench_install [--megabytes N] [--small-files N] [--rounds N]
//                 [--trees large,mixed,small] [--targets tmpfs,ext3,ext3-disk]
//                 [--sync] [--syscalls] [--mkmedia PATH]
// --megabytes sizes the large and the mixed tree (default 200), --small-files
// the tree of 8 KiB files (default 25600). --sync counts a syncfs of the
// target in every contender's time. --syscalls also traces one run of each
// contender with strace and prints the system calls per file of the process
// that created the files.

#include "bench/install/BenchTrees.h"
#include "bench/install/Ext3Target.h"
#include "bench/install/FairFloor.h"
#include "bench/install/SyscallProfile.h"
#include "bench/install/TarGzExtract.h"
#include "bench/support/Rounds.h"
#include "bench/support/Spawn.h"

#include "base/FileDescriptor.h"
#include "base/SmallBufferStream.h"
#include "base/System.h"
#include "flows/FeedInstallChild.h"
#include "packages/transaction/FileTransaction.h"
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
#include <map>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The time of the commit's durability step (its syncfs), measured inside
// the installing child through the system-call layer's seam: from the sync
// call to the next call that goes through it. Shared with the child.
struct SyncTiming {
    Clock::time_point started;
    bool running;
    double seconds;
};
SyncTiming* syncTiming = static_cast<SyncTiming*>(
    mmap(nullptr, sizeof(SyncTiming), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

} // namespace

extern "C" int systemFault(sys::SystemCall call)
{
    if (syncTiming->running) {
        syncTiming->seconds += secondsSince(syncTiming->started);
        syncTiming->running = false;
    }
    if (call == sys::SystemCall::sync) {
        syncTiming->started = Clock::now();
        syncTiming->running = true;
    }
    return 0;
}

namespace {

long residentKilobytes()
{
    FILE* status = fopen("/proc/self/status", "r");
    long kilobytes = -1;
    char line[256];
    while (status && fgets(line, sizeof line, status))
        if (strncmp(line, "VmRSS:", 6) == 0)
            kilobytes = atol(line + 6);
    if (status)
        fclose(status);
    return kilobytes;
}

// The flows' way: a child per package, the file written into its pipe in
// 4096-byte blocks. The installing child is the only child of the process
// that feeds it, so that process's rusage of its children is the child's own
// high-water mark; written to result as "peak inherited sync": the peak and
// what the feeding process held when it forked the child in KB, and the
// seconds of the commit's durability step.
int installOne(const std::string& package, const std::string& target, const std::string& result)
{
    FileDescriptor file = FileDescriptor::open(package.c_str(), O_RDONLY);
    FileDescriptor out = FileDescriptor::open(result.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file || !out)
        return 1;
    // Read here: the private root that the child runs in has no /proc. The
    // process that forks the child is this one's copy.
    long inherited = residentKilobytes();
    int status = runInTarget(target, [&] {
        signal(SIGPIPE, SIG_IGN);
        SmallBufferSource source(file.get());
        *syncTiming = {};
        FeedOutcome fed = feedInstallChild(source, {}, {stderr, "couldn't start install", "read failed", "the child stopped reading"}, true);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        dprintf(out.get(), "%ld %ld %.6f\n", usage.ru_maxrss, inherited, syncTiming->seconds);
        return fed.installed() ? 0 : 1;
    });
    return status == 0 ? 0 : 1;
}

// The kept copy of a package as the child makes it: every byte written into
// the target's "image" as it arrives, in 4096-byte blocks; then, for a
// package without a payload, copied out of the target at commit (outside
// not empty).
int keptCopy(const std::string& package, const std::string& dir, const std::string& outside)
{
    std::string image = dir + "/image";
    FileDescriptor in = FileDescriptor::open(package.c_str(), O_RDONLY);
    FileDescriptor out = FileDescriptor::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in || !out)
        return 1;
    uint8_t block[4096];
    for (ssize_t n; (n = sys::readSome(in.get(), block, sizeof block)) > 0;)
        if (!sys::writeAll(out.get(), block, size_t(n)))
            return 1;
    out.reset();
    if (outside.empty())
        return 0;
    FileDescriptor outsideDir = FileDescriptor::open(outside.c_str(), O_RDONLY | O_DIRECTORY);
    bool copied = outsideDir && copyFileInto(image, outsideDir.get(), "image");
    unlink((outside + "/image").c_str());
    return copied ? 0 : 1;
}

// The contenders of this program run as fresh processes of it, so that
// each starts as small as tar does and can be traced alone.
bool isSubCommand(const std::string& argument)
{
    return argument == "--install-one" || argument == "--extract-tgz" || argument == "--floor"
        || argument == "--kept-copy";
}

int subCommand(int argc, char** argv)
{
    std::string command = argv[1];
    if (command == "--install-one" && argc == 5)
        return installOne(argv[2], argv[3], argv[4]);
    if (command == "--extract-tgz" && argc == 4)
        return extractTarGz(argv[2], argv[3]) >= 0 ? 0 : 1;
    if (command == "--floor" && argc == 4)
        return fairFloor(argv[2], argv[3]) ? 0 : 1;
    if (command == "--kept-copy" && (argc == 4 || argc == 5))
        return keptCopy(argv[2], argv[3], argc == 5 ? argv[4] : "");
    fprintf(stderr, "bench_install: unknown sub-command %s\n", argv[1]);
    return 2;
}

std::string selfPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

struct Options {
    size_t megabytes = 200;
    size_t smallFiles = 25600;
    int rounds = 5;
    std::vector<std::string> trees = {"large", "mixed", "small"};
    std::vector<std::string> targets = {"tmpfs", "ext3", "ext3-disk"};
    bool sync = false;
    bool syscalls = false;
    std::string mkmedia;
};

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    for (size_t at = 0; at <= text.size();) {
        size_t comma = std::min(text.find(',', at), text.size());
        if (comma > at)
            items.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        if (option == "--sync")
            options.sync = true;
        else if (option == "--syscalls")
            options.syscalls = true;
        else if (option == "--megabytes" && hasValue)
            options.megabytes = size_t(std::max(atol(argv[++i]), 25L));
        else if (option == "--small-files" && hasValue)
            options.smallFiles = size_t(std::max(atol(argv[++i]), 1L));
        else if (option == "--rounds" && hasValue)
            options.rounds = std::max(atoi(argv[++i]), 1);
        else if (option == "--trees" && hasValue)
            options.trees = splitList(argv[++i]);
        else if (option == "--targets" && hasValue)
            options.targets = splitList(argv[++i]);
        else if (option == "--mkmedia" && hasValue)
            options.mkmedia = argv[++i];
        else {
            fprintf(stderr, "bench_install: unknown option %s\n", option.c_str());
            return false;
        }
    }
    return true;
}

// One tree in the four forms the contenders read.
struct Tree {
    std::string name;
    long files = 0;
    std::string package;
    std::string archive;
    std::string deb;
    double packageMegabytes = 0;
};

// A .deb of the tree, compressed with gzip at zlib's default level as the
// others are.
bool buildDeb(const std::string& source, const std::string& deb)
{
    std::string control = source + "/DEBIAN";
    mkdir(control.c_str(), 0755);
    FILE* file = fopen((control + "/control").c_str(), "w");
    if (!file)
        return false;
    fputs("Package: bench\nVersion: 6.40\nArchitecture: all\nMaintainer: bench <bench@example.invalid>\n"
          "Description: the benchmark's tree\n", file);
    fclose(file);
    return run("dpkg-deb --root-owner-group -Zgzip -z6 --build " + source + " " + deb + " >/dev/null");
}

bool makeTree(const std::string& work, const std::string& name, const Options& options, Tree& tree)
{
    std::string source = work + "/source-" + name;
    mkdir(source.c_str(), 0755);
    tree.name = name;
    tree.files = name == "large" ? makeLargeTree(source, options.megabytes)
        : name == "mixed"        ? makeMixedTree(source, options.megabytes)
        : name == "small"        ? makeSmallTree(source, options.smallFiles)
                                 : -1;
    tree.package = work + "/" + name + ".tpk";
    tree.archive = work + "/" + name + ".tar.gz";
    tree.deb = work + "/" + name + ".deb";
    bool made = tree.files > 0 && buildPackage(source, tree.package)
        && run("tar -C " + source + " -czf " + tree.archive + " .") && buildDeb(source, tree.deb);
    run("rm -rf " + source);
    struct stat st{};
    stat(tree.package.c_str(), &st);
    tree.packageMegabytes = double(st.st_size) / 1e6;
    return made;
}

// Where the contenders write: a directory on the target's file system,
// emptied and (on a block device) flushed between runs, outside the timing.
class Target {
public:
    Target(std::string name, std::string dir, bool sync) : name_(std::move(name)), dir_(std::move(dir)), sync_(sync) {}

    const std::string& name() const { return name_; }

    // The seconds of one contender writing into a fresh directory (given to
    // make, which returns false on failure), or -1.
    template <typename Work>
    double timed(Work&& work)
    {
        std::string out = dir_ + "/run";
        run("rm -rf " + out);
        mkdir(out.c_str(), 0755);
        flush();
        Clock::time_point start = Clock::now();
        bool ok = work(out);
        if (sync_)
            flush();
        double seconds = secondsSince(start);
        run("rm -rf " + out);
        flush();
        return ok ? seconds : -1;
    }

private:
    void flush()
    {
        FileDescriptor dir = FileDescriptor::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir)
            syncfs(dir.get());
    }

    std::string name_;
    std::string dir_;
    bool sync_;
};

struct Peak {
    std::vector<double> peak, inherited, dpkg;
};

// dpkg installing the .deb into out, with its database below it as on a
// system (so that, like the installer's, it is written on the target).
std::vector<std::string> dpkgInstall(const Tree& tree, const std::string& out, bool unsafe)
{
    std::string admin = out + "/var/lib/dpkg";
    run("mkdir -p " + admin + "/updates " + admin + "/info && touch " + admin + "/status");
    return {"dpkg", "--instdir=" + out, "--admindir=" + admin, "--log=/dev/null",
        unsafe ? "--force-unsafe-io" : "--no-force-unsafe-io", "-i", tree.deb};
}

// One traced run of each contender that creates files the way a user's
// tool would.
void traceContenders(Target& target, const Tree& tree, const std::string& work)
{
    std::string self = selfPath();
    std::string traces = work + "/traces";
    auto traced = [&](const char* name, auto argvFor) {
        run("rm -rf " + traces);
        mkdir(traces.c_str(), 0755);
        target.timed([&](const std::string& out) { return printSyscallsPerFile(name, argvFor(out), traces, tree.files); });
    };
    traced("install through the child", [&](const std::string& out) {
        return std::vector<std::string>{self, "--install-one", tree.package, out, work + "/traced-result"};
    });
    traced("zlib tar pipeline",
        [&](const std::string& out) { return std::vector<std::string>{self, "--extract-tgz", tree.archive, out}; });
    traced("tar -xzf",
        [&](const std::string& out) { return std::vector<std::string>{"tar", "-xzf", tree.archive, "-C", out}; });
    run("rm -rf " + traces);
}

void benchmarkTree(Target& target, const Tree& tree, const Options& options, const std::string& work,
    std::map<std::string, Peak>& peaks)
{
    std::string self = selfPath();
    std::string result = work + "/install-result";
    Peak& peak = peaks[tree.name];
    std::vector<double> durability;
    Rounds rounds;
    rounds.add("install through the child", [&] {
        return target.timed([&](const std::string& out) {
            if (spawnQuietly({self, "--install-one", tree.package, out, result}) != 0)
                return false;
            FILE* in = fopen(result.c_str(), "r");
            long kilobytes = 0, inherited = 0;
            double syncSeconds = 0;
            bool read = in && fscanf(in, "%ld %ld %lf", &kilobytes, &inherited, &syncSeconds) == 3;
            if (in)
                fclose(in);
            peak.peak.push_back(double(kilobytes));
            peak.inherited.push_back(double(inherited));
            durability.push_back(syncSeconds);
            return read;
        });
    });
    for (bool unsafe : {true, false}) {
        rounds.add(unsafe ? "dpkg --force-unsafe-io" : "dpkg (safe)", [&, unsafe] {
            return target.timed([&](const std::string& out) {
                long kilobytes = 0;
                if (spawnMeasured(dpkgInstall(tree, out, unsafe), kilobytes) != 0)
                    return false;
                peak.dpkg.push_back(double(kilobytes));
                return true;
            });
        });
    }
    rounds.add("zlib tar pipeline", [&] {
        return target.timed([&](const std::string& out) { return spawnQuietly({self, "--extract-tgz", tree.archive, out}) == 0; });
    });
    rounds.add("tar -xzf", [&] {
        return target.timed([&](const std::string& out) { return spawnQuietly({"tar", "-xzf", tree.archive, "-C", out}) == 0; });
    });
    rounds.add("fair floor", [&] {
        return target.timed([&](const std::string& out) { return spawnQuietly({self, "--floor", tree.package, out}) == 0; });
    });
    rounds.add("kept copy written", [&] {
        return target.timed([&](const std::string& out) { return spawnQuietly({self, "--kept-copy", tree.package, out}) == 0; });
    });
    rounds.add("kept copy written, copied out", [&] {
        return target.timed(
            [&](const std::string& out) { return spawnQuietly({self, "--kept-copy", tree.package, out, work}) == 0; });
    });
    printf("\n%s target, %s tree: %ld files, package %.1f MB; seconds min median max\n", target.name().c_str(),
        tree.name.c_str(), tree.files, tree.packageMegabytes);
    fflush(stdout);
    if (!rounds.run(options.rounds))
        return;
    rounds.print(tree.packageMegabytes);
    bool small = tree.name == "small";
    rounds.printRatio("install through the child", {"dpkg --force-unsafe-io"}, small ? "(target <= 0.9)" : "(target <= 1.0)");
    rounds.printRatio("install through the child", {"dpkg (safe)"});
    rounds.printRatio("install through the child", {"zlib tar pipeline"}, small ? "(target <= 1.5)" : "(target <= 1.3)");
    rounds.printRatio("install through the child", {"tar -xzf"});
    rounds.printRatio("install through the child", {"fair floor"});
    rounds.printRatio("zlib tar pipeline", {"tar -xzf"});
    Spread sync = spreadOf(durability);
    printf("  durability step of the commit (syncfs of the target): %.1f %.1f %.1f ms, %.1f%% of the install at the median\n",
        sync.min * 1000, sync.median * 1000, sync.max * 1000, sync.median / rounds.median("install through the child") * 100);
    double copyOut = rounds.median("kept copy written, copied out") - rounds.median("kept copy written");
    printf("  copying the kept copy out at commit: %.3f s at the median, %.0f%% of the install\n", copyOut,
        copyOut / rounds.median("install through the child") * 100);
    if (tree.files >= 1000) {
        double perFile = rounds.median("install through the child") - rounds.median("zlib tar pipeline");
        printf("  install - zlib pipeline at the median: %.1f us per file\n", perFile / double(tree.files) * 1e6);
    }
    if (options.syscalls)
        traceContenders(target, tree, work);
    printMachineLoad("after");
}

void printPeaks(const std::vector<Tree>& trees, const std::map<std::string, Peak>& peaks)
{
    printf("\ninstalling child's peak memory (its VmHWM), KB, min median max over all runs\n");
    const Tree* fewest = nullptr;
    const Tree* most = nullptr;
    for (const Tree& tree : trees) {
        auto found = peaks.find(tree.name);
        if (found == peaks.end() || found->second.peak.empty())
            continue;
        Spread peak = spreadOf(found->second.peak), inherited = spreadOf(found->second.inherited);
        printf("  %-6s %6ld files: %7.0f %7.0f %7.0f   (the feeding process held %.0f when it forked the child)\n",
            tree.name.c_str(), tree.files, peak.min, peak.median, peak.max, inherited.median);
        if (!found->second.dpkg.empty()) {
            Spread dpkg = spreadOf(found->second.dpkg);
            printf("  %-6s dpkg's largest process:  %7.0f %7.0f %7.0f   child / dpkg at the medians %.2f\n", "",
                dpkg.min, dpkg.median, dpkg.max, peak.median / dpkg.median);
        }
        if (!fewest || tree.files < fewest->files)
            fewest = &tree;
        if (!most || tree.files > most->files)
            most = &tree;
    }
    if (fewest && most && most->files > fewest->files) {
        double grown = spreadOf(peaks.at(most->name).peak).median - spreadOf(peaks.at(fewest->name).peak).median;
        printf("  growth per file (%s against %s tree, medians): %.2f KB\n", most->name.c_str(), fewest->name.c_str(),
            grown / double(most->files - fewest->files));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && isSubCommand(argv[1]))
        return subCommand(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    if (geteuid() != 0) {
        fprintf(stderr, "bench_install: root is required (loop devices, mount namespaces)\n");
        return 1;
    }
    if (options.mkmedia.empty())
        options.mkmedia = selfPath().substr(0, selfPath().rfind('/')) + "/../../tools/mkmedia/mkmedia";
    // Everything this benchmark mounts stays in its own namespace and goes
    // with it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("bench_install: private mount namespace");
        return 1;
    }
    // The trees, the packages and the RAM-backed targets live in a tmpfs of
    // the namespace's own.
    char workTemplate[] = "/tmp/bench-install-XXXXXX";
    if (!mkdtemp(workTemplate) || mount("tmpfs", workTemplate, "tmpfs", 0, "mode=0700") != 0) {
        perror("bench_install: a tmpfs to work in");
        return 1;
    }
    std::string work = workTemplate;
    auto dropWork = [&] {
        umount2(work.c_str(), MNT_DETACH);
        rmdir(work.c_str());
    };
    std::vector<Tree> trees;
    for (const std::string& name : options.trees) {
        printf("making the %s tree, its package and its .tar.gz...\n", name.c_str());
        fflush(stdout);
        Tree tree;
        if (!makeTree(work, name, options, tree)) {
            fprintf(stderr, "bench_install: could not make the %s tree\n", name.c_str());
            dropWork();
            return 1;
        }
        trees.push_back(tree);
    }
    printf("%d rounds; contenders in turn; MB/s of package stream\n", options.rounds);
    printMachineLoad("before");
    std::map<std::string, Peak> peaks;
    int status = 0;
    // The disk-backed image lies on the file system of /var/tmp.
    char diskTemplate[] = "/var/tmp/bench-install-XXXXXX";
    std::string diskWork = mkdtemp(diskTemplate) ? diskTemplate : "";
    for (const std::string& kind : options.targets) {
        std::string dir = work + "/target-" + kind;
        mkdir(dir.c_str(), 0755);
        Ext3Target ext3;
        bool onDisk = kind == "ext3-disk";
        if (kind == "ext3" || onDisk) {
            size_t megabytes = std::max<size_t>(1024, options.megabytes * 4 + options.smallFiles * 8 / 1024 * 2 + 512);
            std::string image = (onDisk ? diskWork : work) + "/ext3.img";
            if ((onDisk && diskWork.empty()) || !ext3.make(image, dir, options.mkmedia, megabytes)) {
                status = 1;
                continue;
            }
        } else if (kind != "tmpfs") {
            fprintf(stderr, "bench_install: unknown target %s (tmpfs, ext3 or ext3-disk)\n", kind.c_str());
            status = 1;
            continue;
        }
        Target target(kind == "ext3" ? "ext3 (mkmedia format, loop device on an image in memory)"
                : onDisk             ? "ext3 (mkmedia format, loop device on an image on the disk)"
                                     : "tmpfs",
            dir, options.sync);
        for (const Tree& tree : trees)
            benchmarkTree(target, tree, options, work, peaks);
    }
    printPeaks(trees, peaks);
    printMachineLoad("at the end");
    dropWork();
    if (!diskWork.empty())
        run("rm -rf " + diskWork);
    return status;
}
