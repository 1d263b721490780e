#pragma once

#include "base/ByteStream.h"
#include "packages/format/PartReader.h"
#include "packages/transaction/FileTransaction.h"
#include "packages/transaction/FileWriter.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The kept copy of a package as it is read, written by a FileWriter of its
// own, so that writing it does not hold up the reading. Until the package's
// header has told where the copy ends up, its bytes are held. A copy that
// stays in the target (a package with a payload, or a boot image) is
// written to the image file in the target. One that would only be copied
// out of the target at commit (to "image" in the installer's own root) is
// written there at once, to a file the transaction stages for "image", so
// that the package is not written to the target twice; the image file then
// stays empty and goes at commit. Where the installer's memory cannot hold
// it, that copy is not made at all. The transaction reckons the target's room
// from one figure of the system and what was written since, so every byte
// written to the target is told to it as it is taken.
class KeptCopy final : public ByteSink {
public:
    // The bytes held at most before the copy goes to the image file anyway.
    static constexpr size_t heldLimit = size_t(1) << 20;

    KeptCopy(int imageFd, FileTransaction& transaction);
    ~KeptCopy() override;

    bool write(const void* data, size_t size) override;
    // Waits until every byte is written: false, errno set, when any write
    // failed. A copy that is still held goes to the image file first.
    bool flush() override;
    bool failed() const { return writer_.failed(); }

    // The copy stays in the target, in the image file.
    void keepInTarget();
    // The copy goes out of the target, unless it cannot be staged there
    // (then it stays in the image file) or would not leave memory enough
    // (then it is dropped).
    void sendOut();
    // Whether it went out: the transaction holds a new file for "image".
    bool wentOut() const { return place_ == Place::out; }
    // Whether it was dropped: the image file stays empty.
    bool dropped() const { return place_ == Place::dropped; }

    // The kept copy that sink is, or none.
    static KeptCopy* of(ByteSink* sink);

private:
    enum class Place { undecided, target, out, dropped };

    void release();

    FileWriter writer_;
    FileTransaction& transaction_;
    int imageFd_;
    Place place_ = Place::undecided;
    std::vector<uint8_t> held_;
    dev_t device_ = 0;
    uint64_t taken_ = 0;
};

// Where the copy of the package the reader stands on goes, once its header
// has been read: outDir is the database directory that keeps it, empty
// when it leaves the target. Nothing when the reader keeps no kept copy.
void placeKeptCopy(const PartReader& reader, const std::string& outDir);
