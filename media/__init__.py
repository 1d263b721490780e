"""The installer's media, made on the host: one module per piece, called by
`mkmedia` (through `python3 -m media`, see __main__.py), by
install-server's network boot, by the VM tests, the demo and the
benchmarks alike.

    kernel         Debian's kernel, fetched once into a cache
    modules        which kernel modules go to which of the installer's list paths
    initramfs      the installer's root file system as a cpio archive
    bootloader     the boot loaders (SYSLINUX for a BIOS, GRUB for UEFI) and their menus
    efiloader      Debian's signed UEFI loaders, fetched once into the cache
    fatimage       FAT images from a set of files
    cdimage        the CD-ROM (ISO 9660, hybrid)
    hddimage       the hard-disk image of the self installation (FAT)
    netboot        the network boot folder that install-server --pxe serves
    driverpackage  the driver package of the network installation
    mediafiles     what every builder shares: its error, the package checks,
                   the build time, writing an image whole before it carries
                   its name and leaving nothing behind on a failure
    blockdevice    writing a finished image onto a block device in place"""
