#include "drivers/DiskDrivers.h"

#include "drivers/ModuleLists.h"
#include "drivers/ModuleLoader.h"

void loadDiskDrivers()
{
    loadModuleList(diskModules);
    loadModuleList(usbModules);
    releaseModuleFiles(diskModules);
    releaseModuleFiles(usbModules);
}
