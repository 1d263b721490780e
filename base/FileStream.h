#pragma once

#include "base/SmallBufferStream.h"
#include "base/FileDescriptor.h"
#include "base/InputStream.h"
#include "base/OutputStream.h"

#include <fcntl.h>

// A formatted output stream on a file it opens and owns.
class OutputFile : public OutputStream {
public:
    OutputFile() : OutputStream(&sink_) {}
    ~OutputFile() override { (void)close(); }

    // Opens path for writing (created or truncated, mode as given less the
    // creation mask). False with errno set when it cannot.
    [[nodiscard]] bool open(const char* path, int flags = O_WRONLY | O_CREAT | O_TRUNC, mode_t mode = 0666);
    // Takes over an open descriptor.
    void adopt(FileDescriptor fd);
    bool isOpen() const { return file_.valid(); }
    int fd() const { return file_.get(); }

    // Writes out what is buffered and closes; false if that or any earlier
    // write failed.
    [[nodiscard]] bool close();

private:
    FileDescriptor file_;
    SmallBufferSink sink_{-1};
};

// A formatted input stream on a file it opens and owns.
class InputFile : public InputStream {
public:
    InputFile() : InputStream(&source_) {}

    [[nodiscard]] bool open(const char* path, int flags = O_RDONLY);
    void adopt(FileDescriptor fd);
    bool isOpen() const { return file_.valid(); }
    int fd() const { return file_.get(); }
    void close() { file_.reset(); }
    ByteSource& source() { return source_; }

private:
    FileDescriptor file_;
    SmallBufferSource source_{-1};
};
