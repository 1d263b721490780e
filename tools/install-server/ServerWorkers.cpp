#include "tools/install-server/ServerWorkers.h"

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "network/LinkClock.h"
#include "tools/common/CommandLine.h"
#include "tools/install-server/ExitCountdown.h"
#include "tools/install-server/ServerLoop.h"
#include "tools/install-server/StopSignals.h"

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
constexpr int snapshotBufferBytes = 4 << 20;

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// The last line of a run: routers finished and the CPU time of the server
// with its workers, the kernel's work on its sends included.
void printSummary(unsigned finished)
{
    rusage own{}, workers{};
    getrusage(RUSAGE_SELF, &own);
    getrusage(RUSAGE_CHILDREN, &workers);
    double cpu = seconds(own.ru_utime) + seconds(own.ru_stime) + seconds(workers.ru_utime) + seconds(workers.ru_stime);
    printf("served %u finished clients; server CPU time %.3f s\n", finished, cpu);
    fflush(stdout);
}

// A worker's snapshots go to its parent as one message each. The worker
// never waits for the parent: a full socket leaves the snapshot for later.
class ParentSink final : public SnapshotSink {
public:
    explicit ParentSink(int fd) : fd_(fd) {}

    bool publish(const RouterSnapshot& snapshot) override
    {
        std::vector<uint8_t> message = encodeSnapshot(snapshot);
        ssize_t sent = send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return sent >= 0 || (errno != EAGAIN && errno != EINTR);
    }

private:
    int fd_;
};

// Takes every waiting snapshot into the table; false once every worker has
// closed its end.
bool takeSnapshots(int fd, RouterTable& table)
{
    static uint8_t message[maxSnapshotMessage];
    for (;;) {
        ssize_t length = sys::receiveFrom(fd, message, sizeof message, MSG_DONTWAIT, nullptr, nullptr);
        if (length == 0)
            return false;
        if (length < 0)
            return errno == EAGAIN;
        RouterSnapshot snapshot;
        if (decodeSnapshot(message, size_t(length), snapshot))
            table[snapshot.mac] = snapshot;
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

// Several processes share the routers by their hardware addresses, each
// with sockets of its own that take only its share, so that the kernel's
// work on the replies, which falls on the sending process, spreads over
// several processors. This process keeps the table, counts the finished
// routers and ends the workers.
int serveWithWorkers(const ServedContent& content, const ServerOptions& options, RouterTable& table)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) {
        perror("install-server: socketpair");
        return exitFailed;
    }
    FileDescriptor fromWorkers(ends[0]), toParent(ends[1]);
    int buffer = snapshotBufferBytes;
    setsockopt(fromWorkers.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(toParent.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    fflush(nullptr);
    std::vector<ChildProcess> workers;
    for (unsigned share = 0; share < options.workers; ++share) {
        workers.push_back(ChildProcess::fork([&] {
            fromWorkers.reset();
            std::vector<ServedInterface> mine;
            if (!openServedInterfaces(options.interfaces, mine, share, options.workers))
                return exitFailed;
            ParentSink sink(toParent.get());
            ServerLoop loop(mine, content, options, sink, false);
            return loop.run([](int64_t) { return false; });
        }));
    }
    toParent.reset();
    ExitCountdown countdown(options.exitAfter);
    bool workerEnded = false;
    while (!stopRequested() && !workerEnded) {
        pollfd readable{fromWorkers.get(), POLLIN, 0};
        if (sys::pollFor(&readable, 1, pollIntervalMicros) > 0)
            workerEnded = !takeSnapshots(fromWorkers.get(), table);
        workerEnded = anyWorkerEnded(workers) || workerEnded;
        if (countdown.due(finishedRouters(table), nowMicros()))
            break;
    }
    for (ChildProcess& worker : workers) {
        if (worker.valid()) {
            kill(worker.pid(), SIGTERM);
            (void)worker.wait(); // told to stop: how it ended says nothing more
        }
    }
    // The workers' last words.
    takeSnapshots(fromWorkers.get(), table);
    if (workerEnded)
        fprintf(stderr, "install-server: a worker ended early\n");
    return workerEnded ? exitFailed : exitOk;
}

} // namespace

int serveClients(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options)
{
    catchStopSignals();
    RouterTable table;
    int result;
    if (options.workers <= 1) {
        TableSink sink(table);
        ServerLoop loop(interfaces, content, options, sink, isatty(STDOUT_FILENO) && !options.plainLog);
        ExitCountdown countdown(options.exitAfter);
        result = loop.run([&](int64_t now) { return countdown.due(finishedRouters(table), now); });
    } else {
        // Each worker opens sockets of its own for its share.
        interfaces.clear();
        result = serveWithWorkers(content, options, table);
    }
    printSummary(finishedRouters(table));
    return result;
}
