#include "drivers/ModuleLoader.h"

#include "base/FileDescriptor.h"
#include "base/Mapping.h"
#include "drivers/PresentHardware.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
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

std::string moduleName(std::string_view modulePath)
{
    modulePath.remove_prefix(modulePath.rfind('/') + 1);
    if (modulePath.size() > 3 && modulePath.substr(modulePath.size() - 3) == ".ko")
        modulePath.remove_suffix(3);
    std::string name(modulePath);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

void releaseModuleFiles(const char* const* modulePaths)
{
    std::string directory = moduleDirectory();
    struct statfs fileSystem {};
    if (statfs(directory.c_str(), &fileSystem) != 0)
        return;
    if (fileSystem.f_type != RAMFS_MAGIC && fileSystem.f_type != TMPFS_MAGIC)
        return;
    for (; *modulePaths; ++modulePaths) {
        struct stat loaded {};
        if (stat(("/sys/module/" + moduleName(*modulePaths)).c_str(), &loaded) == 0)
            unlink((directory + "/" + *modulePaths).c_str());
    }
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
