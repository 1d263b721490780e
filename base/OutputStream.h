/*
 * Declares formatted output and the manipulators that steer it from inside a << chain. The
 * operators for text and integers reduce their argument to a string_view or a 64-bit value, and
 * the integer path picks the digits by base_. Base, prefix, adjustment and fill stay until
 * changed, while the width is spent by the next item. Settings without an argument are plain
 * functions on the stream; width and fill travel as small structs with their own operator<<.
 */
#pragma once

#include "base/ByteStream.h"

#include <cstdint>
#include <string>
#include <string_view>

// Also used by InputStream, to choose the base its numbers are converted in.
enum class NumberBase { decimal, hexadecimal, octal };

// Formatted output over a byte sink, with a format state (base, show-base,
// left adjustment, a one-item field width and a fill character) and an error
// state. A failed write sets the bad state; nothing stops the program.
class OutputStream {
public:
    // Only stores the pointer, so a derived class may pass its own sink member before that is
    // constructed. With a null sink, writes and flushes set the bad state.
    explicit OutputStream(ByteSink* sink = nullptr) : sink_(sink) {}
    virtual ~OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void setSink(ByteSink* sink) { sink_ = sink; }
    ByteSink* sink() const { return sink_; }

    // Unformatted bytes.
    OutputStream& write(const void* data, size_t size);
    // Unlike << with a char, this neither applies nor clears the width.
    OutputStream& put(char c) { return write(&c, 1); }
    OutputStream& flush();
    // Writes "\n" and flushes.
    OutputStream& endLine();

    OutputStream& operator<<(std::string_view text);
    // text must not be null, because string_view measures its length.
    OutputStream& operator<<(const char* text) { return *this << std::string_view(text); }
    OutputStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    OutputStream& operator<<(char c) { return *this << std::string_view(&c, 1); }
    // The 32 makes hexadecimal and octal output show an int at its own width.
    OutputStream& operator<<(int value) { return writeSigned(value, 32); }
    OutputStream& operator<<(long value) { return writeSigned(value, 64); }
    OutputStream& operator<<(long long value) { return writeSigned(value, 64); }
    OutputStream& operator<<(unsigned value) { return writeUnsigned(value); }
    OutputStream& operator<<(unsigned long value) { return writeUnsigned(value); }
    OutputStream& operator<<(unsigned long long value) { return writeUnsigned(value); }
    // Makes stream << endl work: the function's name converts to this pointer type and is called
    // on the stream.
    OutputStream& operator<<(OutputStream& (*manipulator)(OutputStream&)) { return manipulator(*this); }

    void setBase(NumberBase base) { base_ = base; }
    NumberBase base() const { return base_; }
    void setShowBase(bool on) { showBase_ = on; }
    void setLeftAdjust(bool on) { leftAdjust_ = on; }
    void setWidth(int width) { width_ = width; }
    void setFill(char fill) { fill_ = fill; }

    bool good() const { return !bad_; }
    bool bad() const { return bad_; }
    // Until this is called, the bad state outlasts later writes that succeed.
    void clear() { bad_ = false; }

protected:
    // Lets a derived class report a failed close, which no sink call would show.
    void setBadAfterClose() { bad_ = true; }

private:
    OutputStream& writeSigned(long long value, int bits);
    OutputStream& writeUnsigned(unsigned long long value);

    ByteSink* sink_;
    NumberBase base_ = NumberBase::decimal;
    bool showBase_ = false;
    bool leftAdjust_ = false;
    // Zero or less means no field.
    int width_ = 0;
    char fill_ = ' ';
    bool bad_ = false;
};

OutputStream& endl(OutputStream& stream);
OutputStream& flush(OutputStream& stream);
OutputStream& hex(OutputStream& stream);
OutputStream& oct(OutputStream& stream);
OutputStream& dec(OutputStream& stream);
OutputStream& showBase(OutputStream& stream);
OutputStream& noShowBase(OutputStream& stream);
OutputStream& left(OutputStream& stream);
OutputStream& right(OutputStream& stream);

// A type of its own, so that << sets the width instead of printing the number.
struct SetWidth { int width; };
inline SetWidth setWidth(int width) { return {width}; }
inline OutputStream& operator<<(OutputStream& stream, SetWidth w)
{
    stream.setWidth(w.width);
    return stream;
}
// Likewise distinct from char, which << would print.
struct SetFill { char fill; };
inline SetFill setFill(char fill) { return {fill}; }
inline OutputStream& operator<<(OutputStream& stream, SetFill f)
{
    stream.setFill(f.fill);
    return stream;
}
