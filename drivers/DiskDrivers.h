#pragma once

// Loads the disk list, then the USB list: the drivers every installation
// loads before it looks for disks, then gives the memory of their files
// back. The hard-disk installation adds the FAT list after them.
void loadDiskDrivers();
