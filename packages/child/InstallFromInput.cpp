#include "packages/child/InstallChild.h"

#include "base/BlockStream.h"
#include "base/FileDescriptor.h"
#include "base/StandardStreams.h"
#include "packages/child/InstallPackage.h"
#include "packages/child/KeptCopy.h"
#include "packages/database/InstallMessages.h"
#include "packages/format/PackageInfoReader.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* imagePath = "/flash/image";
constexpr const char* bootImagePath = "/flash/bootimage";
constexpr size_t drainPiece = 16384;
constexpr const char* targetRoot = "/flash";
constexpr std::string_view targetPrefix = "/flash/";
constexpr const char* driverDatabase = "./flash/var/pdb";

bool databaseLoaded = false;

// Reads the input to its end, copying what is left to the copy target. A
// child that stopped early would leave the flow's next write failing on a
// closed pipe, and the kept copy cut short.
void drainInput(ByteSource& input, ByteSink* copyTarget)
{
    static uint8_t piece[drainPiece];
    for (;;) {
        ssize_t n = input.read(piece, sizeof piece);
        if (n <= 0)
            return;
        if (copyTarget)
            copyTarget->write(piece, size_t(n));
    }
}

int installDriver(ByteSource& input)
{
    PartReader reader(input, true);
    for (int32_t type : {PartType::packageHeader, PartType::files, PartType::signature})
        reader.addWanted(type);
    reader.nextPart();
    InstalledPackage record;
    if (!readPackageInfo(record, reader))
        return 1;
    FileTransaction transaction(".", driverDatabase);
    return installPackage(theRepository(), record, transaction, reader, true) && transaction.commit() ? 0 : 1;
}

// The commit is the last step that can fail: the held "installed" line is
// said only after it, and a failure is said instead.
int commitInstalled(Repository& repository, FileTransaction& transaction)
{
    if (transaction.commit()) {
        repository.printHeld();
        return 0;
    }
    std::string subject = repository.heldSubject();
    repository.dropHeld();
    const std::string& path = transaction.failedPath();
    bool inTarget = path.starts_with(targetPrefix);
    // What lies outside the target ("image") is in the installer's memory.
    reportCommitFailure(repository, subject, inTarget ? path.substr(targetPrefix.size()) : path,
        transaction.failedError(), !inTarget);
    return 1;
}

int installSystem(ByteSource& input, const NameSet& nameSet)
{
    FileDescriptor image = FileDescriptor::open(imagePath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!image) {
        standardOutput() << "ERROR: could not open image" << endl;
        drainInput(input, nullptr);
        return 1;
    }
    std::string outDir;
    bool outBoot = false;
    FileTransaction transaction;
    KeptCopy copy(image.get(), transaction);
    int result = installStream(theRepository(), transaction, input, nameSet, &copy, outDir, outBoot);
    drainInput(input, &copy);
    copy.flush();
    bool copyWhole = !copy.failed() && image.close();
    if (result != 0) {
        theRepository().dropHeld();
        return result;
    }
    // A cut-short copy would be kept as the package's image: install nothing.
    if (!copyWhole) {
        theRepository().dropHeld();
        standardOutput() << "ERROR: could not write image" << endl;
        return 1;
    }
    // Without a database directory to keep it, the copy leaves the target:
    // "image" is relative to the working directory "/". A copy written
    // there already is staged for it, and the image file goes, as it does
    // when the copy was dropped.
    if (outBoot) {
        transaction.scheduleMove(imagePath, bootImagePath);
        transaction.scheduleSymlink(bootImagePath, outDir + "image");
    } else if (copy.wentOut() || copy.dropped()) {
        transaction.scheduleRemove(imagePath);
    } else {
        transaction.scheduleMove(imagePath, outDir + "image");
    }
    return commitInstalled(theRepository(), transaction);
}

} // namespace

int installFromInput(const NameSet& nameSet, bool systemMode, bool quiet)
{
    BlockSource input(STDIN_FILENO);
    if (chdir("/") < 0) {
        drainInput(input, nullptr);
        return 1;
    }
    // What a killed predecessor left is finished or removed before the
    // database is read, so that no half-made change is read as a package.
    if (systemMode)
        recoverTransactions(targetRoot);
    else
        recoverTransactions(".", driverDatabase);
    if (!databaseLoaded) {
        if (systemMode)
            databaseLoaded = true;
        loadRepository(theRepository(), quiet, "i386");
    }
    int result = systemMode ? installSystem(input, nameSet) : installDriver(input);
    if (!systemMode)
        drainInput(input, nullptr);
    return result;
}
