#include "tools/install-server/ServerWorkers.h"

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "network/LinkClock.h"
#include "tools/common/CommandLine.h"
#include "tools/install-server/BootLog.h"
#include "tools/install-server/ExitCountdown.h"
#include "tools/install-server/StopSignals.h"
#include "tools/install-server/WorkerShares.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int64_t pollIntervalMicros = 100000;
constexpr int messageBufferBytes = 4 << 20;

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// The CPU time of the server with its workers so far, the kernel's work on
// its sends included.
double cpuSeconds()
{
    rusage own{}, workers{};
    getrusage(RUSAGE_SELF, &own);
    getrusage(RUSAGE_CHILDREN, &workers);
    return seconds(own.ru_utime) + seconds(own.ru_stime) + seconds(workers.ru_utime) + seconds(workers.ru_stime);
}

// The last line of a run: routers finished and the CPU time, all of it and
// what serving took (reading and checking the files comes before).
void printSummary(unsigned finished, double servingSince)
{
    double cpu = cpuSeconds();
    printf("served %u finished clients; server CPU time %.3f s, %.3f s of it serving\n", finished, cpu, cpu - servingSince);
    fflush(stdout);
}

// A worker's snapshots and counters go to its parent as one message each.
// The worker never waits for the parent: a full socket leaves a snapshot
// for later, and counters are sent again anyway.
class ParentSink final : public SnapshotSink {
public:
    explicit ParentSink(int fd) : fd_(fd) {}

    bool publish(const RouterSnapshot& snapshot) override { return sendMessage(encodeSnapshot(snapshot)); }
    void publishCounters(unsigned loop, const ServerCounters& counters) override
    {
        sendMessage(encodeCounters(uint8_t(loop), counters));
    }

private:
    bool sendMessage(const std::vector<uint8_t>& message)
    {
        ssize_t sent = send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return sent >= 0 || (errno != EAGAIN && errno != EINTR);
    }

    int fd_;
};

// Takes every waiting message onto the board; false once every worker has
// closed its end.
bool takeMessages(int fd, RouterBoard& board)
{
    static uint8_t message[maxWorkerMessage];
    for (;;) {
        ssize_t length = sys::receiveFrom(fd, message, sizeof message, MSG_DONTWAIT, nullptr, nullptr);
        if (length == 0)
            return false;
        if (length < 0)
            return errno == EAGAIN;
        RouterSnapshot snapshot;
        ServerCounters counters;
        uint8_t worker = 0;
        if (decodeSnapshot(message, size_t(length), snapshot))
            board.update(snapshot);
        else if (decodeCounters(message, size_t(length), worker, counters))
            board.setCounters(worker, counters);
    }
}

bool anyWorkerEnded(std::vector<ChildProcess>& workers)
{
    bool ended = false;
    for (ChildProcess& worker : workers) {
        int status = 0;
        if (worker.valid() && sys::waitForChild(worker.pid(), &status, WNOHANG) == worker.pid()) {
            worker.release();
            ended = true;
        }
    }
    return ended;
}

int serveAlone(ServingSetup& setup, const ServedContent& content, const ServerOptions& options)
{
    BoardSink sink(setup.board);
    ServerProgress progress(isatty(STDOUT_FILENO) && !options.plainLog);
    ServerLoop loop(setup.shares[0], content, options, sink, progress, setup.receiptFolder);
    BootLog bootLog(setup.bootLog, setup.board);
    if (bootLog.fd() >= 0)
        loop.watch({bootLog.fd(), [&] {
                        bootLog.readAvailable([&](const std::string& line) { progress.note("dnsmasq: " + line); });
                        return bootLog.fd() >= 0;
                    }});
    ExitCountdown countdown(options.exitAfter);
    if (setup.serving)
        setup.serving();
    bool ok = loop.run([&](int64_t now) {
        if (progress.redrawDue(now))
            progress.redraw(setup.board.rows(), now);
        return countdown.due(setup.board.finished(), now);
    });
    return ok ? exitOk : exitFailed;
}

// Several processes share the routers, each with sockets of its own that
// take only its routers (WorkerShares), so that the kernel's work on the
// replies, which falls on the sending process, spreads over several
// processors. This process keeps the board, counts the finished
// routers and ends the workers.
int serveWithWorkers(ServingSetup& setup, const ServedContent& content, const ServerOptions& options)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) {
        perror("install-server: socketpair");
        return exitFailed;
    }
    FileDescriptor fromWorkers(ends[0]), toParent(ends[1]);
    int buffer = messageBufferBytes;
    setsockopt(fromWorkers.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(toParent.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    WorkerShares table(unsigned(setup.shares.size()));
    if (!table.valid()) {
        perror("install-server: shared memory for the workers");
        return exitFailed;
    }
    fflush(nullptr);
    std::vector<ChildProcess> workers;
    for (unsigned share = 0; share < setup.shares.size(); ++share) {
        workers.push_back(ChildProcess::fork([&] {
            fromWorkers.reset();
            for (unsigned other = 0; other < setup.shares.size(); ++other)
                if (other != share)
                    setup.shares[other].clear();
            ParentSink sink(toParent.get());
            ServerProgress progress(false);
            ServerLoop loop(setup.shares[share], content, options, sink, progress, setup.receiptFolder, share);
            std::vector<int> sockets;
            for (const ServedInterface& served : setup.shares[share])
                sockets.push_back(served.link.socket.get());
            loop.shareWith(WorkerShare(table, share, sockets));
            return loop.run([](int64_t) { return false; }) ? exitOk : exitFailed;
        }));
    }
    toParent.reset();
    setup.shares.clear();
    if (setup.serving)
        setup.serving();
    BootLog bootLog(setup.bootLog, setup.board);
    ServerProgress progress(false);
    std::vector<pollfd> polled = {{fromWorkers.get(), POLLIN, 0}, {bootLog.fd(), POLLIN, 0}};
    ExitCountdown countdown(options.exitAfter);
    bool workerEnded = false;
    while (!stopRequested() && !workerEnded) {
        if (sys::pollFor(polled.data(), polled.size(), pollIntervalMicros) > 0) {
            if (polled[0].revents & (POLLIN | POLLHUP))
                workerEnded = !takeMessages(fromWorkers.get(), setup.board);
            if (polled[1].revents & (POLLIN | POLLHUP)) {
                bootLog.readAvailable([&](const std::string& line) { progress.note("dnsmasq: " + line); });
                polled[1].fd = bootLog.fd();
            }
        }
        workerEnded = anyWorkerEnded(workers) || workerEnded;
        if (countdown.due(setup.board.finished(), nowMicros()))
            break;
    }
    for (ChildProcess& worker : workers)
        if (worker.valid())
            kill(worker.pid(), SIGTERM);
    for (ChildProcess& worker : workers)
        if (worker.valid())
            (void)worker.wait();  // told to stop: how it ended says nothing more
    // The workers' last words: the routers they ended as interrupted.
    takeMessages(fromWorkers.get(), setup.board);
    if (workerEnded)
        fprintf(stderr, "install-server: a worker ended early\n");
    return workerEnded ? exitFailed : exitOk;
}

} // namespace

int serveClients(ServingSetup& setup, const ServedContent& content, const ServerOptions& options)
{
    catchStopSignals();
    double servingSince = cpuSeconds();
    int status = setup.shares.size() > 1 ? serveWithWorkers(setup, content, options) : serveAlone(setup, content, options);
    unsigned interrupted = setup.board.withResult(ClientResult::interrupted);
    if (interrupted > 0)
        printf("stopped with %u unfinished router%s\n", interrupted, interrupted == 1 ? "" : "s");
    printSummary(setup.board.finished(), servingSince);
    if (uint64_t failures = setup.board.receiptFailures()) {
        fprintf(stderr, "install-server: %llu receipts could not be written\n", (unsigned long long)failures);
        status = exitFailed;
    }
    // A run that --exit-after ended has done what it was asked; one that a
    // signal stopped has failed the routers it left unfinished.
    if (stopRequested() && interrupted > 0)
        status = exitFailed;
    return status;
}
