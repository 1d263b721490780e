#include "tools/install-server/NetworkBoot.h"

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "tools/install-server/PeerText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The network boot folder is mkmedia's (mkmedia netboot), so the boot menu
// and the loader's files have one home with the other boot media.
constexpr const char* mkmediaProgram = INSTALL_SERVER_MKMEDIA;
// From Debian's dnsmasq-base.
constexpr const char* dnsmasqProgram = "/usr/sbin/dnsmasq";
// dnsmasq fails at start-up, when it does, well within this.
constexpr useconds_t startupGraceMicros = 500000;

bool writeText(const std::string& path, const std::string& text)
{
    FileDescriptor out = FileDescriptor::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return out && sys::writeAll(out.get(), text.data(), text.size()) && out.close();
}

// Runs mkmedia netboot for the TFTP root. Its success line stays off the
// server's log; its error, one line naming the cause, goes to our stderr.
bool makeBootFolder(const std::string& root, const NetworkBootOptions& options)
{
    ChildProcess mkmedia = ChildProcess::fork([&] {
        FileDescriptor quiet = FileDescriptor::open("/dev/null", O_WRONLY);
        if (quiet)
            dup2(quiet.get(), STDOUT_FILENO);
        const char* arguments[] = {mkmediaProgram, "netboot", "--out", root.c_str(), "--kernel",
            options.kernel.c_str(), "--initrd", options.initrd.c_str(), "--append", options.append.c_str(), nullptr};
        execv(mkmediaProgram, const_cast<char* const*>(arguments));
        fprintf(stderr, "install-server: --pxe: cannot run %s: %s\n", mkmediaProgram, strerror(errno));
        return 127;
    });
    if (!mkmedia.valid()) {
        perror("install-server: --pxe: fork");
        return false;
    }
    int status = mkmedia.wait();
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "install-server: --pxe: the network boot folder could not be made\n");
        return false;
    }
    return true;
}

// The upper half of the interface's subnet, short of its broadcast address.
bool addressRange(const std::string& interface, std::string& range)
{
    FileDescriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    memcpy(request.ifr_name, interface.c_str(), std::min(interface.size(), size_t(IFNAMSIZ - 1)));
    ifreq mask = request;
    if (ioctl(control.get(), SIOCGIFADDR, &request) < 0 || ioctl(control.get(), SIOCGIFNETMASK, &mask) < 0) {
        fprintf(stderr, "install-server: --pxe needs an IPv4 address on %s: its subnet is where machines get theirs\n",
                interface.c_str());
        return false;
    }
    uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr.s_addr);
    uint32_t netmask = ntohl(reinterpret_cast<sockaddr_in*>(&mask.ifr_addr)->sin_addr.s_addr);
    uint32_t hosts = ~netmask;
    if (hosts < 7) {
        fprintf(stderr, "install-server: --pxe: the subnet of %s is too small to hand out addresses\n", interface.c_str());
        return false;
    }
    uint32_t network = address & netmask;
    auto text = [](uint32_t value) {
        in_addr in{htonl(value)};
        return std::string(inet_ntoa(in));
    };
    range = text(network + hosts / 2 + 1) + "," + text(network + hosts - 1);
    return true;
}

} // namespace

bool NetworkBoot::writeBootFolder(const NetworkBootOptions& options)
{
    char name[] = "/tmp/install-server-boot-XXXXXX";
    if (!mkdtemp(name)) {
        perror("install-server: --pxe: folder");
        return false;
    }
    folder_ = name;
    // dnsmasq serves files as the unprivileged user it becomes. Only the
    // boot files are in the TFTP root; the configuration and the leases,
    // which name the clients, stay beside it where no client can fetch them.
    chmod(name, 0755);
    return makeBootFolder(folder_ + "/tftp", options);
}

bool NetworkBoot::writeConfiguration(const std::vector<std::string>& interfaces)
{
    // No DNS (port 0); DHCP and TFTP bound to the served interfaces alone:
    // dnsmasq adds the loopback interface by itself unless told not to. Only
    // machines asking for a network boot get an answer, and no router or
    // name server is handed out, so that on a shared segment the server
    // never acts as the DHCP server of anything else. A client names its
    // firmware in the client architecture option (RFC 4578): 7 and 9 are
    // x86-64 UEFI, which gets shim; every other client gets PXELINUX.
    std::string text = "port=0\nbind-interfaces\nexcept-interface=lo\nenable-tftp\ntftp-root=" + folder_ +
                       "/tftp\ndhcp-match=set:efi64,option:client-arch,7\ndhcp-match=set:efi64,option:client-arch,9\n"
                       "dhcp-boot=tag:efi64,bootx64.efi\ndhcp-boot=tag:!efi64,pxelinux.0\ndhcp-leasefile=" + folder_ +
                       "/leases\npid-file=\nno-resolv\nno-hosts\n"
                       "dhcp-vendorclass=set:pxe,PXEClient\ndhcp-ignore=tag:!pxe\n"
                       "dhcp-option=option:router\ndhcp-option=option:dns-server\n";
    for (const std::string& interface : interfaces) {
        std::string range;
        if (!addressRange(interface, range))
            return false;
        text += "interface=" + interface + "\ndhcp-range=" + interface + "," + range + ",1h\n";
    }
    return writeText(folder_ + "/dnsmasq.conf", text);
}

bool NetworkBoot::start(const std::vector<std::string>& interfaces, const NetworkBootOptions& options)
{
    if (!writeBootFolder(options) || !writeConfiguration(interfaces))
        return false;
    // Its log comes to the server on standard error; the syslog socket it
    // would use otherwise may not exist at all.
    if (!dnsmasq_.start({dnsmasqProgram, "--keep-in-foreground", "--log-facility=-", "--conf-file=" + folder_ + "/dnsmasq.conf"},
                        folder_)) {
        perror("install-server: --pxe: starting dnsmasq");
        return false;
    }
    usleep(startupGraceMicros);
    if (!dnsmasq_.running()) {
        char text[4096];
        ssize_t length = read(dnsmasq_.errorOutput(), text, sizeof text - 1);
        text[length > 0 ? length : 0] = 0;
        fprintf(stderr, "install-server: --pxe: dnsmasq ended at once: %s\n", printable(text).c_str());
        return false;
    }
    return true;
}

NetworkBoot::~NetworkBoot()
{
    // The first process of dnsmasq's namespace removes the folder, even
    // after this server has given up root; without one (a start that
    // failed early) it goes here.
    bool guarded = dnsmasq_.guardPid() > 0;
    dnsmasq_.stop();
    if (!guarded && !folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}
