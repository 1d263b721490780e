/*
 * Prints each step at once and collects it in memory, until write puts the collected lines into a
 * temporary file and renames that over the final path.
 */
#include "demo/system/KilnRecord.h"

#include "base/FileStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

void KilnRecord::add(std::string line)
{
    printf("kiln: %s\n", line.c_str());
    fflush(stdout);
    lines_.push_back(std::move(line));
}

void KilnRecord::fail(const std::string& line)
{
    printf("kiln: FAILED: %s\n", line.c_str());
    fflush(stdout);
}

bool KilnRecord::write() const
{
    // The results are ignored: an existing folder is fine, and a missing one makes the open below
    // fail.
    mkdir("/var", 0755);
    mkdir("/var/log", 0755);
    std::string partial = std::string(path) + ".part";
    OutputFile file;
    bool written = file.open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const std::string& line : lines_)
        file << line << "\n";
    written = written && file.close() && rename(partial.c_str(), path) == 0;
    if (!written) {
        printf("kiln: FAILED: could not write %s: %s\n", path, strerror(errno));
        remove(partial.c_str());
    }
    fflush(stdout);
    return written;
}
