#pragma once

#include "base/TextOrder.h"

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

// The options of one command of a host tool: "--name VALUE", "--name=VALUE"
// or a flag.
struct OptionRule {
    const char* name;
    bool takesValue;
};

struct CommandArguments {
    TextMap<std::vector<std::string>> values;
    std::vector<std::string> positional;

    bool has(const char* name) const { return values.count(name) > 0; }
    // The last value given for the option, or null.
    const std::string* last(const char* name) const;
    const std::vector<std::string>& all(const char* name) const;
};

// The tool's name, which starts every usage error: each tool defines it once.
extern const char* const commandLineTool;

// Exit codes of every command of every tool.
inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

// Parses argv (argv[0] is the command's name, or the tool's own when it has
// no commands). False when the command is to stop at once with exitCode:
// after --help or -h printed the usage text (exitOk), or after a problem was
// printed with it to standard error (exitUsage).
bool parseCommandLine(int argc, char** argv, std::span<const OptionRule> options, const char* usage,
                      CommandArguments& arguments, int& exitCode);
inline bool parseCommandLine(int argc, char** argv, std::initializer_list<OptionRule> options, const char* usage,
                             CommandArguments& arguments, int& exitCode)
{
    return parseCommandLine(argc, argv, std::span<const OptionRule>(options.begin(), options.size()), usage, arguments, exitCode);
}

// The rule of the named option among options, or null.
const OptionRule* findOptionRule(std::span<const OptionRule> options, const std::string& name);

// Prints "TOOL COMMAND: message" ("TOOL: message" for an empty command) and
// the usage text to standard error; gives exitUsage.
int usageError(const char* command, const std::string& message, const char* usage);
