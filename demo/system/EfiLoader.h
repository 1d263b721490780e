#pragma once

#include "demo/system/KilnRecord.h"

#include <string>

// Makes the disk start under UEFI when the installer gave it an EFI system
// partition (a table entry of type 0xEF, which it adds when UEFI firmware
// started it): the loaders and GRUB's first menu that the system carries
// in "/usr/lib/kiln/efi" are copied into that partition's FAT file system
// with Debian's mtools, as they are to sit there (\EFI\BOOT\BOOTX64.EFI
// and the rest). That menu starts the system's own menu on partition 1 of
// the same disk, as the boot program in the disk's first sector starts
// partition 1 for a BIOS. A disk without one is left alone: it starts by
// BIOS only.
//
// Needs "/dev" and "/sys" mounted.
class EfiLoader {
public:
    // True when the loader was installed or there is no EFI system
    // partition; false, with the record's failure line, when it could not
    // be, after taking away what was written.
    bool install(KilnRecord& record);

    // Takes an installed loader away again, when a later step failed.
    void remove();

private:
    std::string partition_; // the device written to, once installed
};
