#include "drivers/ModuleLoader.h"

#include "base/FileDescriptor.h"
#include "base/Mapping.h"
#include "drivers/PresentHardware.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

std::string moduleDirectory()
{
    utsname kernel {};
    uname(&kernel);
    return std::string("/lib/modules/") + kernel.release;
}

int loadModule(const char* modulePath)
{
    std::string fullPath = moduleDirectory() + "/" + modulePath;

    FileDescriptor file = FileDescriptor::open(fullPath.c_str(), O_RDONLY);
    if (!file)
        return -1;
    struct stat status {};
    Mapping image;
    if (fstat(file.get(), &status) == 0)
        image = Mapping::mapReadOnly(file.get(), size_t(status.st_size));
    if (!image.valid()) {
        printf("ERROR: could not load module %s\n", modulePath);
        return -1;
    }
    // The mapping goes to the kernel as it is: no copy of the module is made.
    return int(syscall(SYS_init_module, image.data(), image.size(), ""));
}

void loadModuleList(const char* const* modulePaths)
{
    // Read again for every list: the network installation's driver package
    // brings the disk drivers' aliases after start-up.
    PresentHardware hardware = PresentHardware::scan();
    for (; *modulePaths; ++modulePaths)
        if (hardware.wants(*modulePaths))
            loadModule(*modulePaths);
}
