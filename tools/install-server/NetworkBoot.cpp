#include "tools/install-server/NetworkBoot.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "tools/install-server/PeerText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// From Debian's pxelinux and syslinux-common, and dnsmasq-base.
constexpr const char* pxelinuxLoader = "/usr/lib/PXELINUX/pxelinux.0";
constexpr const char* pxelinuxModule = "/usr/lib/syslinux/modules/bios/ldlinux.c32";
constexpr const char* dnsmasqProgram = "/usr/sbin/dnsmasq";
// dnsmasq fails at start-up, when it does, well within this.
constexpr useconds_t startupGraceMicros = 500000;

bool copyFile(const std::string& from, const std::string& to)
{
    FileDescriptor in = FileDescriptor::open(from.c_str(), O_RDONLY);
    FileDescriptor out = FileDescriptor::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in || !out) {
        fprintf(stderr, "install-server: --pxe: cannot copy %s: %s\n", from.c_str(), strerror(errno));
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t count = sys::readSome(in.get(), buffer, sizeof buffer);
        if (count == 0)
            return out.close();
        if (count < 0 || !sys::writeAll(out.get(), buffer, size_t(count))) {
            fprintf(stderr, "install-server: --pxe: cannot copy %s: %s\n", from.c_str(), strerror(errno));
            return false;
        }
    }
}

bool writeText(const std::string& path, const std::string& text)
{
    FileDescriptor out = FileDescriptor::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return out && sys::writeAll(out.get(), text.data(), text.size()) && out.close();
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
    mkdir((folder_ + "/tftp").c_str(), 0755);
    mkdir((folder_ + "/tftp/pxelinux.cfg").c_str(), 0755);
    std::string menu = "SERIAL 0 115200\nDEFAULT net\nPROMPT 0\nTIMEOUT 0\nLABEL net\n  KERNEL vmlinuz\n  INITRD initrd.img\n"
                       "  APPEND " + options.append + "\n";
    std::string root = folder_ + "/tftp";
    return copyFile(pxelinuxLoader, root + "/pxelinux.0") && copyFile(pxelinuxModule, root + "/ldlinux.c32") &&
           copyFile(options.kernel, root + "/vmlinuz") && copyFile(options.initrd, root + "/initrd.img") &&
           writeText(root + "/pxelinux.cfg/default", menu);
}

bool NetworkBoot::writeConfiguration(const std::vector<std::string>& interfaces)
{
    // No DNS (port 0); DHCP and TFTP bound to the served interfaces alone:
    // dnsmasq adds the loopback interface by itself unless told not to. Only
    // machines asking for a network boot get an answer, and no router or
    // name server is handed out, so that on a shared segment the server
    // never acts as the DHCP server of anything else.
    std::string text = "port=0\nbind-interfaces\nexcept-interface=lo\nenable-tftp\ntftp-root=" + folder_ +
                       "/tftp\ndhcp-boot=pxelinux.0\ndhcp-leasefile=" + folder_ +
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
    // The first process of dnsmasq's namespace removes the folder; without
    // one (a start that failed early) it goes here.
    bool guarded = dnsmasq_.guardPid() > 0;
    dnsmasq_.stop();
    if (!guarded && !folder_.empty())
        nftw(folder_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path), 0; }, 16,
             FTW_DEPTH | FTW_PHYS);
}
