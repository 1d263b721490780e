/*
 * Writes JSON piece by piece, with first_ as the only state: true right after an opening bracket,
 * false after a value or a closing one. Keys, values and brackets that open go through separate,
 * which puts the comma where needed. Callers must pair the brackets.
 */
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
    // The closed container is itself a value of its parent, so the next sibling needs a comma.
    first_ = false;
}

std::string jsonQuoted(std::string_view text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += char(c);
        }
    }
    return quoted + "\"";
}

void JsonWriter::quoted(std::string_view text)
{
    fputs(jsonQuoted(text).c_str(), out_);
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
