#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// text as a JSON string, quotes included: anything but plain printable ASCII
// is escaped byte by byte, so any bytes give valid JSON.
std::string jsonQuoted(std::string_view text);

// Writes one JSON document to a FILE, keeping track of commas.
class JsonWriter {
public:
    explicit JsonWriter(FILE* out) : out_(out) {}

    void beginObject(const char* key = nullptr) { open(key, '{'); }
    void endObject() { close('}'); }
    void beginArray(const char* key = nullptr) { open(key, '['); }
    void endArray() { close(']'); }

    void field(const char* key, std::string_view text);
    void field(const char* key, const char* text) { field(key, std::string_view(text)); }
    void field(const char* key, uint64_t number);
    void field(const char* key, int64_t number);
    void field(const char* key, bool value);

    // Ends the document with a line break.
    void finish() { fputc('\n', out_); }

private:
    void open(const char* key, char bracket);
    void close(char bracket);
    void separate(const char* key);
    void quoted(std::string_view text);

    FILE* out_;
    bool first_ = true;
};
