#include "drivers/ModuleLoader.h"

#include "base/FileDescriptor.h"
#include "base/Mapping.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

int loadModule(const char* modulePath)
{
    utsname kernel {};
    uname(&kernel);
    std::string fullPath = std::string("/lib/modules/") + kernel.release + "/" + modulePath;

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
    for (; *modulePaths; ++modulePaths)
        loadModule(*modulePaths);
}
