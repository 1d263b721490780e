#pragma once

#include "base/ByteStream.h"
#include "packages/FileTransaction.h"
#include "packages/FileWriter.h"

#include <cstdint>
#include <sys/types.h>

// The kept copy of a package as it is read, written to a file of the target
// beside the transaction by a FileWriter of its own, so that writing it
// does not hold up the reading. The transaction reckons the target's room
// from one figure of the system and what was written since, so every byte
// of the copy is told to it as it is taken.
class KeptCopy final : public ByteSink {
public:
    KeptCopy(int fd, FileTransaction& transaction);

    bool write(const void* data, size_t size) override;
    // Waits until every byte is written: false, errno set, when any write
    // failed.
    bool flush() override;
    bool failed() const { return writer_.failed(); }

private:
    FileWriter writer_;
    FileTransaction& transaction_;
    dev_t device_ = 0;
    uint64_t taken_ = 0;
};
