#pragma once

#include "base/ByteStream.h"
#include "base/OutputStream.h"

#include <cstdint>
#include <string>

// Formatted and block input over a byte source, with one character of
// look-ahead and an error state: end of input, and failure (no or unusable
// input). A failed read never stops the program; the caller tests the state.
class InputStream {
public:
    explicit InputStream(ByteSource* source = nullptr) : source_(source) {}
    virtual ~InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    void setSource(ByteSource* source) { source_ = source; }

    // One byte, or -1 at the end of input (which sets the end and failure states).
    int get();
    // Looks at the next byte without taking it; -1 at the end of input (no state change).
    int peek();

    // Skips white space, then reads a word up to the next white space (left
    // unread), or up to one less than the field width when one is set.
    InputStream& readWord(std::string& word);
    // An integer: a word of at most 15 characters (or the field width less
    // one when smaller) converted in the stream's base; any character left
    // unconverted fails the read.
    InputStream& readInteger(long& value);
    InputStream& readUnsigned(unsigned long& value);
    // Reads up to the delimiter, which is consumed and not stored. Input that
    // ends first keeps what was read but sets the end and failure states.
    InputStream& readLine(std::string& line, char delimiter = '\n');
    // Reads exactly size bytes; fewer sets the end and failure states.
    // lastCount() tells how many arrived.
    InputStream& readBlock(void* buffer, size_t size);
    size_t lastCount() const { return lastCount_; }

    InputStream& operator>>(std::string& word) { return readWord(word); }
    InputStream& operator>>(long& value) { return readInteger(value); }
    InputStream& operator>>(unsigned long& value) { return readUnsigned(value); }
    InputStream& operator>>(int& value);
    InputStream& operator>>(unsigned& value);

    void setBase(NumberBase base) { base_ = base; }
    void setWidth(int width) { width_ = width; }

    bool good() const { return !eof_ && !fail_; }
    bool eof() const { return eof_; }
    bool fail() const { return fail_; }
    explicit operator bool() const { return !fail_; }
    void clear() { eof_ = fail_ = false; }

private:
    int fetch();
    bool skipWhiteSpace();
    bool readNumberWord(std::string& word);
    void setEnd() { eof_ = fail_ = true; }

    ByteSource* source_;
    int pending_ = -1;
    NumberBase base_ = NumberBase::decimal;
    int width_ = 0;
    size_t lastCount_ = 0;
    bool eof_ = false;
    bool fail_ = false;
};
