// The network installation: the medium carries neither packages nor disk
// drivers. The installer asks the installation server on the local network
// for the drivers of its running kernel and loads them, finds the disk,
// finds a server that offers an installation, prepares the disk, installs
// each package as it arrives and writes each configuration script into the
// new system, finishes it, and waits for the server (or a key) to end.

#include "flows/NetworkInstallation.h"

#include "base/BuildVersion.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "console/ModeScreen.h"
#include "console/ProcessConsole.h"
#include "disk/DriveTable.h"
#include "disk/PrepareDisk.h"
#include "drivers/DiskDrivers.h"
#include "flows/AvailableMemory.h"
#include "flows/BootProgram.h"
#include "flows/FeedInstallChild.h"
#include "flows/FinishInstallation.h"
#include "flows/InstallationFlows.h"
#include "flows/MountedTarget.h"
#include "flows/NotInstalled.h"
#include "network/ClientSteps.h"
#include "network/Messages.h"
#include "packages/plan/MediumPackages.h"
#include "packages/transaction/BeneathPath.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr size_t labelLimit = 63;
constexpr const char* defaultLabel = "Quorvane";
constexpr const char* resetMarker = "/flash/rw/RESET";
constexpr std::string_view resetCommand = ". /tern/lib/reset/reset";
constexpr size_t dataBufferSize = 4096;
constexpr const char* targetRoot = "/flash";

// The current file's bytes, straight from the server.
class TransferSource final : public ByteSource {
public:
    explicit TransferSource(FileTransfer& transfer) : transfer_(transfer) {}
    ssize_t read(void* buffer, size_t size) override
    {
        return readFileData(transfer_, static_cast<uint8_t*>(buffer), unsigned(size < dataBufferSize ? size : dataBufferSize));
    }

private:
    FileTransfer& transfer_;
};

std::string kernelRelease()
{
    utsname system{};
    uname(&system);
    return system.release;
}

void printFlushed(const char* line)
{
    puts(line);
    fflush(stdout);
}

// Steps 1 to 4 of the run: the interfaces, or false when there are none.
bool findInterfaces(InstallLink& link)
{
    link.interfaces = scanInterfaces();
    if (link.interfaces.empty()) {
        printFlushed("\nFATAL ERROR: no network card found");
        return false;
    }
    puts("");
    for (const auto& interface : link.interfaces)
        printf("mac-address: %s\n", formatMac(interface->mac).c_str());
    puts("");
    printFlushed("Waiting for drivers...");
    return true;
}

// The driver package, installed into the installer's own root, then the disk
// drivers it brought and the disk.
bool fetchDrivers(InstallTarget& target, InstallLink& link)
{
    awaitDriverOffer(link, kernelRelease());
    if (openNextFile(*link.transfer) != NextFile::offered) {
        printFlushed("\nFATAL ERROR: could not retrieve disk drivers");
        return false;
    }
    printFlushed("Retrieving drivers...");
    if (!pipeFileToInstaller(target, link, InstallMode::driver))
        return false;
    printFlushed("Loading drivers");
    loadDiskDrivers();
    return findHardDrive(target);
}

// A configuration script goes whole into its file, or the installation
// ends; a script cut short is not left behind for the new system to run.
bool writeConfigurationScript(FileTransfer& transfer)
{
    std::string path;
    bool allowed = configurationScriptPath(transfer.name, transfer.size, path);
    printFlushed("Writing configuration...");
    ScriptFile script;
    if (allowed) {
        script = createScriptFile(path);
        if (!script.file)
            printf("%s: %s\n", path.c_str(), strerror(errno));
    }
    if (!script.file) {
        printFlushed("\nFATAL ERROR: couldn't make a file");
        return false;
    }
    // A write the disk refuses may first show when the file is closed.
    auto writeFailed = [&] {
        printf("\nFATAL ERROR: installation failed: %s\n", strerror(errno));
        fflush(stdout);
        script.remove();
        return false;
    };
    uint8_t buffer[dataBufferSize];
    for (;;) {
        int count = readFileData(transfer, buffer, sizeof buffer);
        if (count == 0)
            return script.file.close() || writeFailed();
        if (count < 0) {
            script.remove();
            printFlushed("\nFATAL ERROR: bad network connection");
            return false;
        }
        if (!sys::writeAll(script.file.get(), buffer, size_t(count)))
            return writeFailed();
    }
}

// Every file the server has, until a reply that offers none. Silence, or a
// reply that is neither a well-formed FILE nor the end of the list, is a
// broken connection: the new system would otherwise be finished with
// packages missing.
bool receiveFiles(InstallTarget& target, InstallLink& link, bool& configWritten, NotInstalled& missed)
{
    configWritten = false;
    for (;;) {
        startTransfer(link);
        NextFile next = openNextFile(*link.transfer);
        if (next == NextFile::listEnded)
            return true;
        if (next != NextFile::offered) {
            printFlushed("\nFATAL ERROR: bad network connection");
            return false;
        }
        if (!isConfigurationScriptName(link.transfer->name)) {
            FeedOutcome fed = pipeFileToInstaller(target, link, InstallMode::system);
            if (!fed)
                return false;
            missed.note(fed, link.transfer->name);
            continue;
        }
        if (!writeConfigurationScript(*link.transfer))
            return false;
        configWritten = true;
    }
}

// Without a configuration of its own the new system resets to the default
// one on its first start.
void markForReset()
{
    FileDescriptor marker = FileDescriptor::open(resetMarker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (marker)
        (void)sys::writeAll(marker.get(), resetCommand.data(), resetCommand.size());
}

} // namespace

std::string machineLabelFrom(std::string_view text)
{
    std::string label;
    for (char c : text.substr(0, labelLimit))
        if (isalnum(static_cast<unsigned char>(c)))
            label += c;
    return label.empty() ? defaultLabel : label;
}

bool configurationScriptPath(const std::string& name, int32_t size, std::string& path)
{
    path.clear();
    // A C path ends at its first NUL: such a name would land elsewhere.
    if (!isTransferableFileName(name))
        return false;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    path = size == 0 ? "/empty" : "/flash/" + name;
    return true;
}

ScriptFile createScriptFile(const std::string& path)
{
    ScriptFile script;
    // "/empty" lies in the installer's own root, where the driver package
    // put its files: not through a link either.
    script.directory = openParent(targetRoot, path, false, script.leaf);
    if (script.directory) {
        int flags = O_WRONLY | O_CREAT | O_TRUNC;
        script.file = FileDescriptor(sys::openBeneath(script.directory.get(), script.leaf.c_str(), flags, 0644));
    }
    return script;
}

void ScriptFile::remove()
{
    file.reset();
    if (directory)
        sys::unlinkAt(directory.get(), leaf.c_str());
}

std::string machineLabelFromFile(const char* path)
{
    char line[labelLimit + 1] = "";
    if (FILE* file = fopen(path, "re")) {
        if (!fgets(line, sizeof line, file))
            line[0] = 0;
        fclose(file);
    }
    return machineLabelFrom(std::string_view(line, strcspn(line, "\n")));
}

std::string readDiskLabel()
{
    if (mount("/dev/fd0", mediumRoot, "vfat", 0, nullptr) != 0)
        return machineLabelFrom("");
    std::string label = machineLabelFromFile(mediumFile("label.txt").c_str());
    umount(mediumRoot);
    return label;
}

FeedOutcome pipeFileToInstaller(InstallTarget& target, InstallLink& link, InstallMode mode)
{
    TransferSource source(*link.transfer);
    bool driver = mode == InstallMode::driver;
    return feedInstallChild(source, target.nameSet,
                            {stdout, "\nFATAL ERROR: couldn't start install", "\nFATAL ERROR: bad network connection", ""},
                            driver, !driver);
}

bool runNetworkInstall(InstallTarget& target)
{
    showModeScreen("remote installation");
    InstallLink link;
    if (!findInterfaces(link) || !fetchDrivers(target, link))
        return false;
    std::string label = readDiskLabel();
    printf("disk label: %s\n", label.c_str());
    puts("");
    puts("");
    // Asked before a server is engaged: it would wait for a machine that
    // cannot finish.
    if (!enoughMemory(installationMemory, "the installation needs"))
        return false;
    printFlushed("Waiting for installation server...");
    // The second line tells the server which installer build asks.
    bool keepConfig = discoverServer(link, installerVersionText, "", label);
    if (!refreshTargetBootProgram(target))
        return false;
    printf("Found server at %s\n", formatMac(link.state.peerMac).c_str());
    puts("");
    if (!prepareDisk(target, keepConfig))
        return false;
    puts("");
    MountedTarget mountedTarget;
    if (!requestStart(link)) {
        printFlushed("\nFATAL ERROR: server refused to install");
        return false;
    }
    bool configWritten = false;
    NotInstalled missed;
    if (!receiveFiles(target, link, configWritten, missed))
        return false;
    if (!configWritten && !keepConfig)
        markForReset();
    if (!mountedTarget.allWritten())
        return false;
    finishInstallation();
    flowFinished = 1;
    // Without the termination exchange the server does not count this
    // machine as done.
    if (!missed.announce())
        return false;
    printFlushed("Press ENTER to reboot");
    awaitTermination(link, STDIN_FILENO);
    return true;
}

bool networkInstallation(InstallTarget& target)
{
    return runNetworkInstall(target);
}
