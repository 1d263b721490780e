// bench_pingpong: the stop-and-wait limit of a link for the installation
// protocol's datagram sizes. One side answers every request with a reply of
// the given size; the other sends requests one at a time, each after the
// reply to the last, and prints the reply payload rate. The server runs
// until it is stopped by a signal, so that its CPU time can be read while
// it is still there.
//
//   bench_pingpong serve LOCAL_ADDRESS PORT REPLY_BYTES
//   bench_pingpong ask SERVER_ADDRESS PORT REQUEST_BYTES PAYLOAD_BYTES_PER_REPLY TOTAL_BYTES
//   bench_pingpong ask-as-protocol INTERFACE PORT REQUEST_BYTES PAYLOAD_BYTES_PER_REPLY TOTAL_BYTES
//
// ask is the bare limit: a connected socket, a blocking receive. The
// other asker waits as the installer must, and nothing more: it sends each
// request as a broadcast to 255.255.255.255 from the same port on a socket
// tied to the interface, waits in select() before every receive, lets the
// kernel drop its own requests that the broadcast hands back, and writes
// each reply's payload to /dev/null. Its server is served on 0.0.0.0.

#include "base/FileDescriptor.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in addressOf(const char* text, const char* port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(atoi(port)));
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

int serve(const char* local, const char* port, size_t replyBytes)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address = addressOf(local, port);
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        perror("bind");
        return 1;
    }
    std::vector<uint8_t> reply(replyBytes, 0x5A), request(65536);
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t length = recvfrom(socket.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length > 0)
            sendto(socket.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

int report(uint64_t received, std::chrono::steady_clock::time_point started)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("%.3f MB/s\n", double(received) / seconds / 1e6);
    return 0;
}

int ask(const char* server, const char* port, size_t requestBytes, size_t payloadPerReply, uint64_t totalBytes)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address = addressOf(server, port);
    if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        perror("connect");
        return 1;
    }
    timeval wait{0, 30000};
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<uint8_t> request(requestBytes, 0x41), reply(65536);
    uint64_t received = 0;
    auto started = std::chrono::steady_clock::now();
    while (received < totalBytes) {
        send(socket.get(), request.data(), request.size(), 0);
        if (recv(socket.get(), reply.data(), reply.size(), 0) > 0)
            received += payloadPerReply;
    }
    return report(received, started);
}

// Passes only datagrams longer than the requests, so that the broadcasts
// the kernel hands back to their sender never wake it.
void dropOwnRequests(int fd, size_t requestBytes)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, uint32_t(8 + requestBytes), 0, 1),  // the UDP header counts
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog filter{uint16_t(sizeof program / sizeof program[0]), program};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

int askAsProtocol(const char* interface, const char* port, size_t requestBytes, size_t payloadPerReply, uint64_t totalBytes)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
    int on = 1;
    sockaddr_in local = addressOf("0.0.0.0", port);
    if (setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
        setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, interface, socklen_t(strlen(interface) + 1)) < 0 ||
        bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        perror("broadcast socket");
        return 1;
    }
    dropOwnRequests(socket.get(), requestBytes);
    FileDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    sockaddr_in everyone = addressOf("255.255.255.255", port);
    std::vector<uint8_t> request(requestBytes, 0x41), reply(65536);
    uint64_t received = 0;
    auto started = std::chrono::steady_clock::now();
    while (received < totalBytes) {
        sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&everyone), sizeof everyone);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket.get(), &readable);
        timeval wait{0, 30000};
        if (select(socket.get() + 1, &readable, nullptr, nullptr, &wait) <= 0)
            continue;
        ssize_t length = recv(socket.get(), reply.data(), reply.size(), 0);
        if (length > ssize_t(payloadPerReply) && write(null.get(), reply.data() + (length - payloadPerReply), payloadPerReply) > 0)
            received += payloadPerReply;
    }
    return report(received, started);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "serve") == 0)
        return serve(argv[2], argv[3], size_t(atol(argv[4])));
    if (argc == 7 && strcmp(argv[1], "ask") == 0)
        return ask(argv[2], argv[3], size_t(atol(argv[4])), size_t(atol(argv[5])), uint64_t(atoll(argv[6])));
    if (argc == 7 && strcmp(argv[1], "ask-as-protocol") == 0)
        return askAsProtocol(argv[2], argv[3], size_t(atol(argv[4])), size_t(atol(argv[5])), uint64_t(atoll(argv[6])));
    fprintf(stderr, "usage: bench_pingpong serve ADDRESS PORT REPLY_BYTES | ask ADDRESS PORT REQUEST_BYTES PAYLOAD TOTAL"
                    " | ask-as-protocol INTERFACE PORT REQUEST_BYTES PAYLOAD TOTAL\n");
    return 2;
}
