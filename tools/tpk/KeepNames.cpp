/*
 * Reads package choices line by line into a map from name to whether it is disabled.
 */
#include "tools/tpk/KeepNames.h"

#include "base/FileStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool readKeepNames(const std::string& path, NameSet& nameSet)
{
    InputFile file;
    if (!file.open(path.c_str())) {
        fprintf(stderr, "tpk install: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    for (;;) {
        std::string line;
        file.readLine(line);
        size_t blank = line.find(' ');
        std::string name = line.substr(0, blank);
        std::string state = blank == std::string::npos ? "" : line.substr(blank + 1);
        // A name given twice keeps the state of its last line.
        if (!name.empty())
            nameSet[name] = state == "disabled";
        // Tested after the line is used, so text read together with the failure still counts.
        if (file.fail())
            return true;
    }
}
