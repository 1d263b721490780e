#include "flows/BootProgram.h"

#include "disk/DriveTable.h"
#include "disk/MasterBootRecord.h"

#include <cstdio>

bool refreshTargetBootProgram(const InstallTarget& target)
{
    if (refreshBootProgram(target.drive->path))
        return true;
    puts("\nFATAL ERROR: could not write the boot program");
    fflush(stdout);
    return false;
}
