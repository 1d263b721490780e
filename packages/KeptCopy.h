#pragma once

#include "base/BlockStream.h"
#include "packages/FileTransaction.h"

#include <cstdint>
#include <sys/types.h>

// The kept copy of a package as it is read, written in large blocks to a
// file of the target beside the transaction. The transaction reckons the
// target's room from one figure of the system and what was written since,
// so every byte of the copy is told to it as it is taken.
class KeptCopy final : public ByteSink {
public:
    KeptCopy(int fd, FileTransaction& transaction);

    bool write(const void* data, size_t size) override;
    bool flush() override { return sink_.flush(); }
    bool failed() const { return sink_.failed(); }

private:
    BlockSink sink_;
    FileTransaction& transaction_;
    dev_t device_ = 0;
    uint64_t taken_ = 0;
};
