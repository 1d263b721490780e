#include "packages/child/KeptCopy.h"

#include "base/Endian.h"
#include "packages/child/InstallPackage.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// The one kept copy of the installing child.
KeptCopy* active = nullptr;

// Where the copy of a package without a payload ends up, relative to the
// working directory "/".
constexpr const char* outsideImage = "image";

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
