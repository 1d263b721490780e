/*
 * Splits a command's words into option values, kept in order under each name, and positional
 * words, checking each option against the caller's rules. Parsing stops at the first problem or
 * help request, and arguments then holds what was read so far.
 */
#include "tools/common/CommandLine.h"

#include <cstdio>

const std::string* CommandArguments::last(const char* name) const
{
    auto found = values.find(name);
    // A name can have an empty list: the parser creates the entry before it finds that the value
    // is missing.
    return found == values.end() || found->second.empty() ? nullptr : &found->second.back();
}

const std::vector<std::string>& CommandArguments::all(const char* name) const
{
    // Static, so the returned reference outlives the call.
    static const std::vector<std::string> none;
    auto found = values.find(name);
    return found == values.end() ? none : found->second;
}

int usageError(const char* command, const std::string& message, const char* usage)
{
    fprintf(stderr, "%s %s: %s\n%s", commandLineTool, command, message.c_str(), usage);
    return exitUsage;
}

bool parseCommandLine(int argc, char** argv, std::initializer_list<OptionRule> options, const char* usage,
                      CommandArguments& arguments, int& exitCode)
{
    // Set ahead for every error return below. It keeps this value on success too, so it means
    // something only when the result is false.
    exitCode = exitUsage;
    const char* command = argv[0];
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!optionsEnded && (word == "--help" || word == "-h")) {
            fputs(usage, stdout);
            exitCode = exitOk;
            return false;
        }
        // Words with a single dash, such as "-x" or "-", count as positional.
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            arguments.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        size_t equals = word.find('=');
        // For "--port=80" the equals sign is at 6, so the name is the 4 characters from 2: "port".
        std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionRule* rule = nullptr;
        for (const OptionRule& option : options) {
            if (name == option.name)
                rule = &option;
        }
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
            // The empty entry makes has() true for a flag.
            values.push_back("");
        } else if (equals != std::string::npos) {
            values.push_back(word.substr(equals + 1));
        } else if (i + 1 < argc) {
            // The next word is taken whatever it looks like, even "--help".
            values.push_back(argv[++i]);
        } else {
            usageError(command, "--" + name + " needs a value", usage);
            return false;
        }
    }
    return true;
}
