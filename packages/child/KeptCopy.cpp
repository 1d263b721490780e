#include "packages/child/KeptCopy.h"

#include "base/Endian.h"
#include "base/MemoryFigures.h"
#include "packages/child/InstallPackage.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The one kept copy of the installing child.
KeptCopy* active = nullptr;

// Where the copy of a package without a payload ends up, relative to the
// working directory "/".
constexpr const char* outsideImage = "image";

// What the memory must still have available once a copy has gone out into
// it, for the rest of the installation.
constexpr uint64_t memoryLeft = uint64_t(16) << 20;

// Outside the target the copy lands in the installer's own root, a tmpfs
// that the kernel limits to half the memory it found at boot (less the
// initramfs): on a small machine a package of a few MiB fills it. It goes
// out only when that file system holds it plus a tenth and the memory
// available leaves memoryLeft beside it (where the figure can be read).
bool memoryHolds(uint64_t size)
{
    struct statfs root {};
    if (::statfs(".", &root) < 0)
        return false;
    uint64_t free = 0;
    if (__builtin_mul_overflow(uint64_t(root.f_bsize), uint64_t(root.f_bavail), &free))
        free = UINT64_MAX;
    uint64_t want = size + size / 10;
    if (free <= want)
        return false;
    uint64_t available = readMemoryFigures().available;
    return available == 0 || available > want + memoryLeft;
}

} // namespace

KeptCopy::KeptCopy(int imageFd, FileTransaction& transaction) : transaction_(transaction), imageFd_(imageFd)
{
    struct stat st {};
    if (::fstat(imageFd, &st) == 0)
        device_ = st.st_dev;
    active = this;
}

KeptCopy::~KeptCopy()
{
    if (active == this)
        active = nullptr;
}

KeptCopy* KeptCopy::of(ByteSink* sink)
{
    return sink && sink == active ? active : nullptr;
}

bool KeptCopy::write(const void* data, size_t size)
{
    if (place_ == Place::dropped)
        return true;
    if (place_ != Place::out) {
        transaction_.noteGrowth(device_, taken_, taken_ + size);
        taken_ += size;
    }
    if (place_ == Place::undecided) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        held_.insert(held_.end(), bytes, bytes + size);
        if (held_.size() > heldLimit)
            keepInTarget();
        return true;
    }
    writer_.write(data, size);
    return !writer_.failed();
}

void KeptCopy::release()
{
    writer_.write(held_.data(), held_.size());
    held_.clear();
    held_.shrink_to_fit();
}

void KeptCopy::keepInTarget()
{
    if (place_ != Place::undecided)
        return;
    place_ = Place::target;
    writer_.writeTo(imageFd_, "image");
    release();
}

void KeptCopy::sendOut()
{
    if (place_ != Place::undecided)
        return;
    // The file header, held first, gives the size of the whole file.
    uint64_t size = held_.size() >= fileHeaderSize ? uint64_t(loadLe32(held_.data() + 4)) + fileHeaderSize : 0;
    if (size > 0 && !memoryHolds(size)) {
        // Nothing on the installed system reads the copy out of the target,
        // so it is not made at all rather than failing the installation;
        // another package's copy there goes too, which frees its memory.
        place_ = Place::dropped;
        held_.clear();
        held_.shrink_to_fit();
        ::unlink(outsideImage);
        return;
    }
    StagedFile staged = size == 0 ? StagedFile {} : transaction_.stageFile(outsideImage, size, 0644);
    if (staged.temporary.empty()) {
        keepInTarget();
        return;
    }
    place_ = Place::out;
    writer_.open(std::move(staged), "image", size);
    release();
}

bool KeptCopy::flush()
{
    keepInTarget();
    if (writer_.finish())
        return true;
    errno = writer_.failedError();
    return false;
}

void placeKeptCopy(const PartReader& reader, const std::string& outDir)
{
    KeptCopy* copy = KeptCopy::of(reader.copyTarget());
    if (!copy)
        return;
    // A boot package's copy may become the boot image in the target.
    if (outDir.empty() && !bootImageWanted())
        copy->sendOut();
    else
        copy->keepInTarget();
}
