#include "tools/tpk/JsonWriter.h"

#include <cinttypes>

void JsonWriter::separate(const char* key)
{
    if (!first_)
        fputc(',', out_);
    first_ = false;
    if (key) {
        quoted(key);
        fputc(':', out_);
    }
}

void JsonWriter::open(const char* key, char bracket)
{
    separate(key);
    fputc(bracket, out_);
    first_ = true;
}

void JsonWriter::close(char bracket)
{
    fputc(bracket, out_);
    first_ = false;
}

void JsonWriter::quoted(std::string_view text)
{
    fputc('"', out_);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\')
            fprintf(out_, "\\%c", c);
        else if (byte < 0x20 || byte >= 0x7F)
            fprintf(out_, "\\u%04x", byte);
        else
            fputc(c, out_);
    }
    fputc('"', out_);
}

void JsonWriter::field(const char* key, std::string_view text)
{
    separate(key);
    quoted(text);
}

void JsonWriter::field(const char* key, uint64_t number)
{
    separate(key);
    fprintf(out_, "%" PRIu64, number);
}

void JsonWriter::field(const char* key, int64_t number)
{
    separate(key);
    fprintf(out_, "%" PRId64, number);
}

void JsonWriter::field(const char* key, bool value)
{
    separate(key);
    fputs(value ? "true" : "false", out_);
}
