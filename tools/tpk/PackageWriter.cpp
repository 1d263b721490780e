#include "tools/tpk/PackageWriter.h"

#include "base/Endian.h"
#include "base/FileStream.h"
#include "base/System.h"
#include "packages/signature/PackageSignature.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Removes an unfinished temporary file; finish clears the name after the rename, so a finished
// package is left alone.
PackageWriter::~PackageWriter()
{
    if (!temporary_.empty())
        unlink(temporary_.c_str());
}

bool PackageWriter::fail(const char* what)
{
    if (!failed_) {
        int error = errno;
        if (beforeReport_)
            beforeReport_();
        fprintf(stderr, "tpk: %s %s: %s\n", what, path_.c_str(), strerror(error));
    }
    failed_ = true;
    return false;
}

bool PackageWriter::open(const std::string& path)
{
    path_ = path;
    temporary_ = path + ".partial";
    file_ = FileDescriptor::open(temporary_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (!file_) {
        // The name is dropped so that the destructor does not unlink a file this writer could not
        // open.
        temporary_.clear();
        return fail("cannot create");
    }
    uint8_t header[fileHeaderSize];
    storeLe32(header, packageMagic);
    // Holds the place until finish knows the length.
    storeLe32(header + 4, 0);
    return write(header, sizeof header);
}

bool PackageWriter::write(const void* data, size_t size)
{
    if (failed_)
        return false;
    if (!sys::writeAll(file_.get(), data, size))
        return fail("cannot write");
    size_ += size;
    return true;
}

bool PackageWriter::beginPart(uint16_t type)
{
    partStart_ = size_;
    // A bundle header does not move this mark, so sign covers the bytes from the latest package
    // header on.
    if (type == PartType::packageHeader)
        packageStart_ = size_;
    uint8_t header[partHeaderSize];
    storeLe16(header, type);
    storeLe32(header + 2, 0);
    return write(header, sizeof header);
}

bool PackageWriter::endPart()
{
    if (failed_)
        return false;
    // For a part begun at 8 with 10 data bytes, size_ is 24 and the length is 24 - 8 - 6 = 10,
    // stored at offset 10, just after the two type bytes.
    uint64_t length = size_ - partStart_ - partHeaderSize;
    if (length > UINT32_MAX) {
        errno = EFBIG;
        return fail("a part is larger than 4 GiB in");
    }
    uint8_t field[4];
    storeLe32(field, uint32_t(length));
    if (!sys::writeAllAt(file_.get(), field, sizeof field, off_t(partStart_ + 2)))
        return fail("cannot write");
    return true;
}

bool PackageWriter::part(uint16_t type, std::string_view data)
{
    return beginPart(type) && write(data.data(), data.size()) && endPart();
}

bool PackageWriter::writeParts(const void* data, size_t size)
{
    return write(data, size);
}

bool PackageWriter::sign(const SigningKey& key)
{
    if (failed_)
        return false;
    // Read back what the package has so far: its part lengths were patched
    // in after their data, so the digest can only be taken now.
    InputFile written;
    if (!written.open(temporary_.c_str()) || !written.source().skipForward(packageStart_))
        return fail("cannot read back");
    Sha1 sha;
    uint64_t left = size_ - packageStart_;
    static uint8_t chunk[1 << 16];
    while (left > 0) {
        size_t want = left < sizeof chunk ? size_t(left) : sizeof chunk;
        if (written.source().readFull(chunk, want) != ssize_t(want))
            return fail("cannot read back");
        sha.update(chunk, want);
        left -= want;
    }
    uint8_t header[partHeaderSize];
    storeLe16(header, PartType::signature);
    storeLe32(header + 2, signatureBlockSize);
    // The signature part's own header is hashed with its final, fixed length, so no later patch
    // alters bytes that were hashed.
    sha.update(header, sizeof header);
    SignatureBlock block = signDigest(key, sha.finish());
    return write(header, sizeof header) && write(block.data(), block.size());
}

bool PackageWriter::finish()
{
    if (failed_)
        return false;
    uint64_t length = size_ - fileHeaderSize;
    if (length > UINT32_MAX) {
        errno = EFBIG;
        return fail("the package is larger than 4 GiB:");
    }
    uint8_t field[4];
    storeLe32(field, uint32_t(length));
    if (!sys::writeAllAt(file_.get(), field, sizeof field, 4))
        return fail("cannot write");
    // Closed before the rename, so that an error reported only at close keeps the target from
    // being replaced.
    if (!file_.close())
        return fail("cannot write");
    if (rename(temporary_.c_str(), path_.c_str()) != 0)
        return fail("cannot create");
    temporary_.clear();
    return true;
}
