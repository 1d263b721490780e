#pragma once

#include "base/TextOrder.h"

#include <initializer_list>
#include <string>
#include <vector>

// The options of one tpk command: "--name VALUE", "--name=VALUE" or a flag.
struct OptionSpec {
    const char* name;
    bool takesValue;
};

struct CommandArguments {
    TextMap<std::vector<std::string>> values;
    std::vector<std::string> positional;
    bool help = false;

    bool has(const char* name) const { return values.count(name) > 0; }
    // The last value given for the option, or null.
    const std::string* last(const char* name) const;
    const std::vector<std::string>& all(const char* name) const;
};

// Exit codes of every command.
inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

// Parses argv (argv[0] is the command's name). False after printing the
// problem and the usage text to standard error.
bool parseCommandLine(int argc, char** argv, std::initializer_list<OptionSpec> options, const char* usage,
                      CommandArguments& arguments);

// Prints "tpk COMMAND: message" and the usage text to standard error; gives exitUsage.
int usageError(const char* command, const std::string& message, const char* usage);
