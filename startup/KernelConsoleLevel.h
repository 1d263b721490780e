#pragma once

// The kernel writes its own complaints onto the console the installer draws
// its screens on: a CD or FAT mount tried on a device that holds none, the
// old system's boot partition tried as ext3, a device node that is not there
// yet. From here on only the kernel's critical messages (and a panic) still
// reach the console; the rest stay in the kernel's log buffer. Nothing the
// installer's user acts on is hidden: every failure of the installation has
// a message of the installer's own.
void keepKernelMessagesOffConsole();
