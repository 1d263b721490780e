// Stands in for extlinux failing half-way: it leaves an immutable
// "/boot/ldlinux.sys" behind, as the real one makes it, and ends with
// status 1 before touching any boot sector.

#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main()
{
    int fd = open("/boot/ldlinux.sys", O_WRONLY | O_CREAT | O_TRUNC, 0444);
    if (fd >= 0) {
        (void)!write(fd, "half a boot loader", 18);
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }
    printf("failing loader: wrote /boot/ldlinux.sys, giving up\n");
    return 1;
}
