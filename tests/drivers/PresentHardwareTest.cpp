#include "drivers/PresentHardware.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Alias lines as the media builder writes them from the kernel's modules.alias.
constexpr const char* aliases =
    "alias pci:v00008086d0000100Esv*sd*bc*sc*i* e1000\n"
    "alias pci:v00008086d000010D3sv*sd*bc*sc*i* e1000e\n"
    "alias pci:v*d*sv*sd*bc01sc06i01* ahci\n"
    "alias pci:v00001AF4d*sv*sd*bc*sc*i* virtio_pci\n"
    "alias pci:v*d*sv*sd*bc0Csc03i30* xhci_pci\n"
    "alias usb:v*p*d*dc*dsc*dp*ic08isc06ip50in* usb_storage\n";

// A PC with an e1000 card and an AHCI controller, no virtio and no USB 3.
constexpr const char* devices[][2] = {
    {"0000:00:02.0", "pci:v00008086d0000100Esv00001AF4sd00001100bc02sc00i00"},
    {"0000:00:1f.2", "pci:v00008086d00002922sv00001AF4sd00001100bc01sc06i01"},
};

struct WantCase {
    const char* path;
    bool wanted;
};

TEST(PresentHardware, LeavesOutDriversOfAbsentPciDevicesOnly)
{
    TemporaryDirectory dir;
    ASSERT_TRUE(writeFile(dir / "modules.alias", aliases));
    mkdir((dir / "pci").c_str(), 0755);
    for (const auto& device : devices) {
        mkdir((dir / "pci/" + device[0]).c_str(), 0755);
        ASSERT_TRUE(writeFile(dir / "pci/" + device[0] + "/modalias", std::string(device[1]) + "\n"));
    }
    PresentHardware hardware = PresentHardware::scan(dir / "modules.alias", dir / "pci");
    const WantCase cases[] = {
        {"kernel/drivers/net/ethernet/intel/e1000/e1000.ko", true},
        {"kernel/drivers/net/ethernet/intel/e1000e/e1000e.ko", false},
        // By the controller's class, whoever made it.
        {"kernel/drivers/ata/ahci.ko", true},
        {"kernel/drivers/virtio/virtio_pci.ko", false},
        {"kernel/drivers/usb/host/xhci-pci.ko", false},
        // USB devices show only once a host controller runs; libraries and
        // file systems serve no device.
        {"kernel/drivers/usb/storage/usb-storage.ko", true},
        {"kernel/drivers/scsi/scsi_mod.ko", true},
        {"kernel/fs/ext4/ext4.ko", true},
    };
    for (const WantCase& c : cases)
        EXPECT_EQ(hardware.wants(c.path), c.wanted) << c.path;
}

TEST(PresentHardware, WithoutAnAliasFileEveryModuleIsWanted)
{
    TemporaryDirectory dir;
    PresentHardware hardware = PresentHardware::scan(dir / "modules.alias", dir / "pci");
    EXPECT_TRUE(hardware.wants("kernel/drivers/net/ethernet/intel/e1000e/e1000e.ko"));
}

} // namespace
