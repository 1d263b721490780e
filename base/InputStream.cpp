/*
 * Turns source bytes into characters, words, numbers and lines through one byte of look-ahead,
 * pending_, where -1 means empty. peek() fills it, fetch() empties it before asking the source,
 * and the parsing loops take a character by peeking and then setting it to -1. Number reads first
 * collect a bounded word and then convert it, storing a value only if the whole word was used. The
 * end and failure states last until clear().
 */
#include "base/InputStream.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

int InputStream::fetch()
{
    if (pending_ >= 0)
        return std::exchange(pending_, -1);
    uint8_t byte;
    if (!source_ || source_->read(&byte, 1) != 1)
        return -1;
    return byte;
}

int InputStream::get()
{
    int c = fetch();
    if (c < 0)
        setEnd();
    return c;
}

int InputStream::peek()
{
    // At the end of input pending_ stays -1, so a later call asks the source again.
    if (pending_ < 0)
        pending_ = fetch();
    return pending_;
}

bool InputStream::skipWhiteSpace()
{
    while (true) {
        int c = peek();
        if (c < 0) {
            setEnd();
            return false;
        }
        if (!isspace(c))
            return true;
        pending_ = -1;
    }
}

InputStream& InputStream::readWord(std::string& word)
{
    word.clear();
    if (!skipWhiteSpace())
        return *this;
    size_t limit = width_ > 0 ? size_t(width_ - 1) : SIZE_MAX;
    width_ = 0;
    while (word.size() < limit) {
        int c = peek();
        // Input that ends after some characters still gives a good word; the end shows at the next
        // read.
        if (c < 0 || isspace(c))
            break;
        word.push_back(char(c));
        pending_ = -1;
    }
    return *this;
}

bool InputStream::readNumberWord(std::string& word)
{
    // readWord() clears the width, so it is put back afterwards: a number read leaves the width in
    // force, a word read does not.
    int savedWidth = width_;
    // Width 5 allows 4 characters; no width, or one above 15, becomes 16 and allows 15.
    width_ = savedWidth > 0 && savedWidth - 1 < 15 ? savedWidth : 16;
    readWord(word);
    width_ = savedWidth;
    if (fail_)
        return false;
    if (word.empty()) {
        fail_ = true;
        return false;
    }
    return true;
}

static int numberBaseValue(NumberBase base)
{
    switch (base) {
    case NumberBase::hexadecimal:
        return 16;
    case NumberBase::octal:
        return 8;
    case NumberBase::decimal:
        break;
    }
    return 10;
}

InputStream& InputStream::readInteger(long& value)
{
    std::string word;
    if (!readNumberWord(word))
        return *this;
    char* end = nullptr;
    long result = strtol(word.c_str(), &end, numberBaseValue(base_));
    // In decimal, 12ab stops the conversion at the a, so the read fails and value keeps its old
    // content.
    if (*end != '\0') {
        fail_ = true;
        return *this;
    }
    value = result;
    return *this;
}

InputStream& InputStream::readUnsigned(unsigned long& value)
{
    std::string word;
    if (!readNumberWord(word))
        return *this;
    char* end = nullptr;
    unsigned long result = strtoul(word.c_str(), &end, numberBaseValue(base_));
    if (*end != '\0') {
        fail_ = true;
        return *this;
    }
    value = result;
    return *this;
}

InputStream& InputStream::operator>>(int& value)
{
    long wide = 0;
    // A word can hold a number too large for int, such as 3000000000, which fails here and leaves
    // value unchanged.
    if (readInteger(wide) && wide >= INT_MIN && wide <= INT_MAX)
        value = int(wide);
    else
        fail_ = true;
    return *this;
}

InputStream& InputStream::operator>>(unsigned& value)
{
    unsigned long wide = 0;
    if (readUnsigned(wide) && wide <= UINT_MAX)
        value = unsigned(wide);
    else
        fail_ = true;
    return *this;
}

InputStream& InputStream::readLine(std::string& line, char delimiter)
{
    line.clear();
    while (true) {
        int c = fetch();
        if (c < 0) {
            setEnd();
            return *this;
        }
        // fetch() gives bytes as 0 to 255 while char may be signed, so the delimiter is converted
        // to match.
        if (c == static_cast<unsigned char>(delimiter))
            return *this;
        line.push_back(char(c));
    }
}

InputStream& InputStream::readBlock(void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // A byte already taken by peek() comes first and counts towards size.
    if (size > 0 && pending_ >= 0) {
        out[done++] = uint8_t(std::exchange(pending_, -1));
    }
    if (done < size && source_) {
        ssize_t n = source_->readFull(out + done, size - done);
        if (n > 0)
            done += size_t(n);
    }
    lastCount_ = done;
    if (done < size)
        setEnd();
    return *this;
}
