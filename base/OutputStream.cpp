/*
 * Formats text and numbers and passes the bytes to the sink. Numbers become text in writeSigned()
 * or writeUnsigned() and then go through the string_view operator, the one place that pads, so
 * width and fill treat them like text. write() records a missing or failing sink in bad_, yet
 * later calls still try the sink. The free functions at the end let flushes and format changes be
 * chained with <<.
 */
#include "base/OutputStream.h"

#include <cstdio>

OutputStream& OutputStream::write(const void* data, size_t size)
{
    if (!sink_ || !sink_->write(data, size))
        bad_ = true;
    return *this;
}

OutputStream& OutputStream::flush()
{
    if (!sink_ || !sink_->flush())
        bad_ = true;
    return *this;
}

OutputStream& OutputStream::endLine()
{
    // put() bypasses padding, so a width that is set stays for the next item.
    put('\n');
    return flush();
}

OutputStream& OutputStream::operator<<(std::string_view text)
{
    size_t width = width_ > 0 ? size_t(width_) : 0;
    // Cleared even when the text needs no padding, since a width covers one item.
    width_ = 0;
    if (width <= text.size())
        return write(text.data(), text.size());
    std::string padding(width - text.size(), fill_);
    if (leftAdjust_)
        return write(text.data(), text.size()).write(padding.data(), padding.size());
    return write(padding.data(), padding.size()).write(text.data(), text.size());
}

OutputStream& OutputStream::writeSigned(long long value, int bits)
{
    if (base_ == NumberBase::decimal) {
        char text[24];
        int length = snprintf(text, sizeof text, "%lld", value);
        return *this << std::string_view(text, size_t(length));
    }
    // Other bases show the bits of the value as an unsigned number of its own width.
    auto bitsOf = static_cast<unsigned long long>(value);
    // An int arrives sign-extended to 64 bits: in hexadecimal -1 would show sixteen f digits, and
    // the mask leaves eight.
    if (bits == 32)
        bitsOf &= 0xffffffffULL;
    return writeUnsigned(bitsOf);
}

OutputStream& OutputStream::writeUnsigned(unsigned long long value)
{
    // The longest text is octal: 22 digits for 64 bits, a leading zero and the terminator, 24
    // bytes.
    char text[32];
    int length = 0;
    switch (base_) {
    case NumberBase::decimal:
        length = snprintf(text, sizeof text, "%llu", value);
        break;
    case NumberBase::hexadecimal:
        // The prefix counts towards the field width: 255 in a width of 6 gets two fill characters,
        // then 0xff.
        length = snprintf(text, sizeof text, showBase_ ? "0x%llx" : "%llx", value);
        break;
    case NumberBase::octal:
        length = snprintf(text, sizeof text, showBase_ ? "0%llo" : "%llo", value);
        break;
    }
    return *this << std::string_view(text, size_t(length));
}

OutputStream& endl(OutputStream& stream) { return stream.endLine(); }
OutputStream& flush(OutputStream& stream) { return stream.flush(); }
OutputStream& hex(OutputStream& stream)
{
    stream.setBase(NumberBase::hexadecimal);
    return stream;
}
OutputStream& oct(OutputStream& stream)
{
    stream.setBase(NumberBase::octal);
    return stream;
}
OutputStream& dec(OutputStream& stream)
{
    stream.setBase(NumberBase::decimal);
    return stream;
}
OutputStream& showBase(OutputStream& stream)
{
    stream.setShowBase(true);
    return stream;
}
OutputStream& noShowBase(OutputStream& stream)
{
    stream.setShowBase(false);
    return stream;
}
OutputStream& left(OutputStream& stream)
{
    stream.setLeftAdjust(true);
    return stream;
}
OutputStream& right(OutputStream& stream)
{
    stream.setLeftAdjust(false);
    return stream;
}
