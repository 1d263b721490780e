/*
 * Reads option lines from a file and merges them into the parsed command line. The values gather
 * in a map of their own first, so a bad line leaves the arguments untouched.
 */
#include "tools/tpk/Manifest.h"

#include "base/FileStream.h"

#include <cstdio>

bool readManifest(const std::string& path, std::initializer_list<OptionRule> options, CommandArguments& arguments)
{
    InputFile file;
    if (!file.open(path.c_str())) {
        fprintf(stderr, "tpk: cannot open manifest %s\n", path.c_str());
        return false;
    }
    TextMap<std::vector<std::string>> fromManifest;
    std::string line;
    // A last line without a line break is still handled, since its text keeps the loop going;
    // clearing the line then lets the loop end.
    for (int number = 1; file.readLine(line) || !line.empty(); ++number, line.clear()) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t blank = line.find(' ');
        std::string name = line.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        const OptionRule* rule = nullptr;
        for (const OptionRule& option : options) {
            // Leaves out "manifest", so one manifest cannot name another.
            if (name == option.name && name != "manifest")
                rule = &option;
        }
        // True when a needed value is missing or an unwanted one is given.
        if (!rule || rule->takesValue == value.empty()) {
            fprintf(stderr, "tpk: %s:%d: %s\n", path.c_str(), number,
                    !rule ? ("unknown entry '" + name + "'").c_str() : rule->takesValue ? "a value is missing" : "this entry takes no value");
            return false;
        }
        fromManifest[name].push_back(value);
    }
    for (auto& [name, values] : fromManifest) {
        std::vector<std::string>& all = arguments.values[name];
        all.insert(all.begin(), values.begin(), values.end());
    }
    return true;
}
