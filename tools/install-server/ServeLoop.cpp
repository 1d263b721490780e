#include "tools/install-server/ServeLoop.h"

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "network/Datagram.h"
#include "network/LinkClock.h"
#include "tools/install-server/ServerProgress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <net/if.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// At most this many datagrams from one socket before the next socket's
// turn, so that a busy interface never starves another.
constexpr int datagramsPerTurn = 32;
constexpr int64_t pollIntervalMicros = 100000;
// After the last awaited client has finished, its TERM may still be lost:
// repeated WTRMs are answered for this long before the server exits.
constexpr int64_t lingerMicros = 3000000;
constexpr int socketBufferBytes = 4 << 20;

volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void catchStopSignals()
{
    struct sigaction action{};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// The last line of a run: clients finished and the CPU time of the server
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

// Gives a socket only the frames from clients of one share: those whose
// hardware address ends in a byte that leaves the share's index when
// divided by the number of shares. Frames follow the 8-byte UDP header;
// the source address's last byte is the frame's sixth.
bool takeShare(int fd, unsigned share, unsigned shares)
{
    constexpr uint32_t lastSourceByte = 8 + 5;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, lastSourceByte),
        BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, shares),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, share, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog filter{uint16_t(sizeof program / sizeof program[0]), program};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

bool failed(const std::string& name, const char* step)
{
    fprintf(stderr, "install-server: interface %s: %s: %s\n", name.c_str(), step, strerror(errno));
    return false;
}

class Server {
public:
    // A worker (one of several processes sharing the clients) tells its
    // parent of each finished client through finishedFd and leaves the
    // count, the exit and the summary to it.
    Server(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options,
           int finishedFd = -1)
        : interfaces_(interfaces), content_(content), options_(options),
          progress_(isatty(STDOUT_FILENO) && !options.plainLog && options.workers <= 1), finishedFd_(finishedFd) {}

    int run();

private:
    void serveTurn(size_t index);
    void handle(size_t index, const Frame& request, ssize_t length);
    bool ownAddress(const MacAddress& mac) const;
    unsigned finishedClients() const;

    std::vector<ServedInterface>& interfaces_;
    const ServedContent& content_;
    const ServerOptions& options_;
    ServerProgress progress_;
    int finishedFd_;
    SessionMap sessions_;
    Frame request_{};
    Frame reply_{};
};

bool Server::ownAddress(const MacAddress& mac) const
{
    return std::any_of(interfaces_.begin(), interfaces_.end(), [&](const ServedInterface& served) { return served.link.mac == mac; });
}

unsigned Server::finishedClients() const
{
    return unsigned(std::count_if(sessions_.begin(), sessions_.end(),
                                  [](const auto& entry) { return entry.second.phase() == ClientPhase::finished; }));
}

void Server::handle(size_t index, const Frame& request, ssize_t length)
{
    if (length < ssize_t(frameHeaderSize))
        return;
    FrameHeader header = decodeFrameHeader(request);
    // Linux hands a socket its own broadcasts back; other clients' frames
    // for other servers are none of this one's business.
    if (size_t(length) - frameHeaderSize != header.length || ownAddress(header.source))
        return;
    NetInterface& link = interfaces_[index].link;
    bool broadcast = isZeroMac(header.destination);
    if (!broadcast && header.destination != link.mac)
        return;
    auto found = sessions_.find(header.source);
    if (found == sessions_.end()) {
        if (!broadcast)
            return;
        found = sessions_.emplace(header.source, ClientSession(header.source, index)).first;
    }
    ClientSession& session = found->second;
    if (broadcast)
        session.moveTo(index);
    SessionEvent event;
    ServedInterface& out = interfaces_[session.interface()];
    if (session.handle(request, out.link.mac, content_, options_.clients, reply_, event)) {
        size_t replyLength = frameDatagramLength(reply_);
        if (!out.unicast.valid() || !out.unicast.send(session.mac(), reply_.data(), replyLength))
            sendDatagram(out.link, reply_.data(), replyLength);
    }
    progress_.report(session, event, nowMicros());
    if (event == SessionEvent::finished && finishedFd_ >= 0)
        (void)sys::writeAll(finishedFd_, "f", 1);
}

void Server::serveTurn(size_t index)
{
    for (int count = 0; count < datagramsPerTurn; ++count) {
        ssize_t length = receiveDatagram(interfaces_[index].link, request_);
        if (length < 0 && errno != EPROTO)
            return;
        handle(index, request_, length);
    }
}

int Server::run()
{
    catchStopSignals();
    std::vector<pollfd> polled;
    for (const ServedInterface& served : interfaces_) {
        polled.push_back({served.link.socket.get(), POLLIN, 0});
        progress_.note("serving on " + served.name + " (" + formatMac(served.link.mac) + ")");
    }
    int64_t lingerSince = 0;
    while (!stopRequested) {
        int ready = sys::pollFor(polled.data(), polled.size(), pollIntervalMicros);
        if (ready < 0) {
            perror("install-server: poll");
            return 1;
        }
        for (size_t index = 0; ready > 0 && index < polled.size(); ++index)
            if (polled[index].revents & POLLIN)
                serveTurn(index);
        int64_t now = nowMicros();
        progress_.redraw(sessions_, now);
        if (finishedFd_ < 0 && options_.exitAfter && finishedClients() >= options_.exitAfter) {
            lingerSince = lingerSince ? lingerSince : now;
            if (now - lingerSince >= lingerMicros)
                break;
        }
    }
    progress_.finish(sessions_, nowMicros());
    if (finishedFd_ < 0)
        printSummary(finishedClients());
    return 0;
}

} // namespace

bool openServedInterface(const std::string& name, ServedInterface& served, unsigned share, unsigned shares)
{
    served.name = name;
    NetInterface& link = served.link;
    if (name.empty() || name.size() >= IFNAMSIZ) {
        fprintf(stderr, "install-server: '%s' is no interface name\n", name.c_str());
        return false;
    }
    link.socket = openProtocolSocket(name.c_str());
    int fd = link.socket.get();
    if (fd < 0)
        return failed(name, "protocol socket");
    if (!readHardwareAddress(fd, name.c_str(), link.mac))
        return failed(name, "hardware address");
    int on = 1;
    // Replies of 4096 bytes cross a 1500-byte link as fragments, so they
    // must not carry the don't-fragment bit.
    int fragment = IP_PMTUDISC_DONT;
    int buffer = socketBufferBytes;
    // Every worker's socket binds the same port, and each gets every broadcast.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &fragment, sizeof fragment) < 0)
        return failed(name, "socket options");
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (shares > 1 && !takeShare(fd, share, shares))
        return failed(name, "share filter");
    if (!bindProtocolPort(fd))
        return failed(name, "port 5000");
    link.broadcastDestination = limitedBroadcast();
    if (!served.unicast.open(name))
        fprintf(stderr, "install-server: interface %s: no packet socket (needs CAP_NET_RAW): every reply is broadcast\n", name.c_str());
    return true;
}

bool openServedInterfaces(const ServerOptions& options, std::vector<ServedInterface>& interfaces, unsigned share)
{
    interfaces = std::vector<ServedInterface>(options.interfaces.size());
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (!openServedInterface(options.interfaces[i], interfaces[i], share, options.workers))
            return false;
    return true;
}

// Several processes share the clients by their hardware addresses, each
// with sockets of its own that take only its share, so that the kernel's
// work on the replies, which falls on the sending process, spreads over
// several processors. This process counts the finished clients and ends
// the workers.
static int serveWithWorkers(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options)
{
    interfaces.clear();
    catchStopSignals();
    PipeEnds finishedPipe;
    if (!makePipe(finishedPipe)) {
        perror("install-server: pipe");
        return 1;
    }
    fflush(nullptr);
    std::vector<ChildProcess> workers;
    for (unsigned share = 0; share < options.workers; ++share) {
        workers.push_back(ChildProcess::fork([&] {
            finishedPipe.readEnd.reset();
            std::vector<ServedInterface> mine;
            if (!openServedInterfaces(options, mine, share))
                return 1;
            Server server(mine, content, options, finishedPipe.writeEnd.get());
            return server.run();
        }));
    }
    finishedPipe.writeEnd.reset();
    unsigned finished = 0;
    int64_t lingerSince = 0;
    bool workerEnded = false;
    while (!stopRequested && !workerEnded) {
        pollfd readable{finishedPipe.readEnd.get(), POLLIN, 0};
        if (sys::pollFor(&readable, 1, pollIntervalMicros) > 0) {
            char notes[64];
            ssize_t count = sys::readSome(finishedPipe.readEnd.get(), notes, sizeof notes);
            finished += count > 0 ? unsigned(count) : 0;
            workerEnded = count <= 0;
        }
        for (ChildProcess& worker : workers) {
            int status = 0;
            if (worker.valid() && sys::waitForChild(worker.pid(), &status, WNOHANG) == worker.pid()) {
                worker.release();
                workerEnded = true;
            }
        }
        int64_t now = nowMicros();
        if (options.exitAfter && finished >= options.exitAfter) {
            lingerSince = lingerSince ? lingerSince : now;
            if (now - lingerSince >= lingerMicros)
                break;
        }
    }
    for (ChildProcess& worker : workers) {
        if (worker.valid()) {
            kill(worker.pid(), SIGTERM);
            worker.wait();
        }
    }
    if (workerEnded)
        fprintf(stderr, "install-server: a worker ended early\n");
    printSummary(finished);
    return workerEnded ? 1 : 0;
}

int serveClients(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options)
{
    if (options.workers <= 1) {
        Server server(interfaces, content, options);
        return server.run();
    }
    return serveWithWorkers(interfaces, content, options);
}
