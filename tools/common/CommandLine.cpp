/*
 * Parses a command line against a table of option rules and collects the values by option name, in
 * the order given, with the remaining words as positional arguments. Problems found on the way are
 * printed through usageError, and parsing stops at the first one.
 */
#include "tools/common/CommandLine.h"

#include <cstdio>
#include <cstring>

const std::string* CommandArguments::last(const char* name) const
{
    auto found = values.find(name);
    return found == values.end() || found->second.empty() ? nullptr : &found->second.back();
}

const std::vector<std::string>& CommandArguments::all(const char* name) const
{
    // The result is a reference, so the empty list has to outlive the call.
    static const std::vector<std::string> none;
    auto found = values.find(name);
    return found == values.end() ? none : found->second;
}

int usageError(const char* command, const std::string& message, const char* usage)
{
    if (*command)
        fprintf(stderr, "%s %s: %s\n%s", commandLineTool, command, message.c_str(), usage);
    else
        fprintf(stderr, "%s: %s\n%s", commandLineTool, message.c_str(), usage);
    return exitUsage;
}

const OptionRule* findOptionRule(std::span<const OptionRule> options, const std::string& name)
{
    for (const OptionRule& option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

bool parseCommandLine(int argc, char** argv, std::span<const OptionRule> options, const char* usage,
                      CommandArguments& arguments, int& exitCode)
{
    // Set first, so that each error path below only has to return false. It still holds exitUsage
    // after a successful parse.
    exitCode = exitUsage;
    // A tool without commands is started by its own name, which its
    // messages already begin with.
    const char* base = strrchr(argv[0], '/');
    // Only the part after the last slash is compared, so a tool started through a path is
    // recognised too.
    const char* command = strcmp(base ? base + 1 : argv[0], commandLineTool) == 0 ? "" : argv[0];
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!optionsEnded && (word == "--help" || word == "-h")) {
            fputs(usage, stdout);
            exitCode = exitOk;
            return false;
        }
        // Only two dashes begin an option: "-" and "-x" are positional, and after a bare "--" so
        // is every word, even "--help".
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            arguments.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        size_t equals = word.find('=');
        // For "--size=5" the equals sign is at 6, so the name is the 4 characters from 2 on,
        // "size".
        std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionRule* rule = findOptionRule(options, name);
        if (!rule) {
            usageError(command, "unknown option --" + name, usage);
            return false;
        }
        std::vector<std::string>& values = arguments.values[name];
        if (!rule->takesValue) {
            if (equals != std::string::npos) {
                usageError(command, "--" + name + " takes no value", usage);
                return false;
            }
            // A flag stores an empty string, so last() gives a non-null pointer for it as well.
            values.push_back("");
        } else if (equals != std::string::npos) {
            values.push_back(word.substr(equals + 1));
        } else if (i + 1 < argc) {
            // The next word is taken as the value whatever it looks like, even when it begins with
            // dashes.
            values.push_back(argv[++i]);
        } else {
            usageError(command, "--" + name + " needs a value", usage);
            return false;
        }
    }
    return true;
}
