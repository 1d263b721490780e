#include "packages/InstallChild.h"

#include "base/BlockStream.h"
#include "base/FileDescriptor.h"
#include "base/StandardStreams.h"
#include "packages/InstallPackage.h"
#include "packages/PackageInfoReader.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* imagePath = "/flash/image";
constexpr const char* bootImagePath = "/flash/bootimage";
constexpr size_t drainPiece = 16384;
// Room in the input pipe for the flow to run ahead of the child by a few
// blocks, so that neither waits on the other at every 64 KiB.
constexpr int inputPipeSize = 1 << 20;

bool databaseLoaded = false;

// Reads the input to its end (the source copies what it reads). A child that
// stopped early would leave the flow's next write failing on a closed pipe,
// and the kept copy cut short.
void drainInput(ByteSource& input)
{
    static uint8_t piece[drainPiece];
    while (input.read(piece, sizeof piece) > 0) {
    }
}

void drainStandardInput()
{
    BlockSource input(STDIN_FILENO);
    drainInput(input);
}

int installDriver()
{
    BlockSource input(STDIN_FILENO);
    PartReader reader(input, true);
    for (int32_t type : {PartType::packageHeader, PartType::files, PartType::signature})
        reader.addWanted(type);
    reader.nextPart();
    InstalledPackage record;
    int result = 1;
    if (readPackageInfo(record, reader)) {
        FileTransaction transaction;
        if (installPackage(theRepository(), record, transaction, reader, true)) {
            transaction.commit();
            result = 0;
        }
    }
    drainInput(input);
    return result;
}

// Every byte read from the input goes to the image as it arrives, in the
// input's large blocks, which is the reader's copy target without a copy
// through a buffer of its own.
int installSystem(const NameSet& nameSet)
{
    FileDescriptor image = FileDescriptor::open(imagePath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!image) {
        standardOutput() << "ERROR: could not open image" << endl;
        drainStandardInput();
        return 1;
    }
    BlockSource input(STDIN_FILENO, image.get());
    std::string outDir;
    bool outBoot = false;
    FileTransaction transaction;
    int result = installStream(theRepository(), transaction, input, nameSet, nullptr, outDir, outBoot);
    drainInput(input);
    image.close();
    if (result != 0)
        return result;
    // Without a database directory to keep it, the copy leaves the target:
    // "image" is relative to the working directory "/".
    if (outBoot) {
        transaction.scheduleMove(imagePath, bootImagePath);
        transaction.scheduleSymlink(bootImagePath, outDir + "image");
    } else {
        transaction.scheduleMove(imagePath, outDir + "image");
    }
    transaction.commit();
    return 0;
}

} // namespace

int installFromInput(const NameSet& nameSet, bool systemMode, bool quiet)
{
    // Refused when the input is not a pipe, or beyond the system's limit;
    // the default capacity then serves.
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, inputPipeSize);
    if (chdir("/") < 0) {
        drainStandardInput();
        return 1;
    }
    if (!databaseLoaded) {
        if (systemMode)
            databaseLoaded = true;
        loadRepository(theRepository(), quiet, "i386");
    }
    return systemMode ? installSystem(nameSet) : installDriver();
}
