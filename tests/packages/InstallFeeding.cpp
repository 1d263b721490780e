#include "tests/packages/InstallFeeding.h"

#include "packages/child/InstallChild.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

Lines feed(const std::string& bytes, const NameSet& nameSet, bool systemMode, size_t stopAfter)
{
    return consoleLines(capturedOutput([&] {
        InstallChild child = startInstallChild(nameSet, systemMode, !systemMode);
        ASSERT_TRUE(child.valid());
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            if (stopAfter && at >= stopAfter) {
                kill(child.pid(), SIGKILL);
                break;
            }
            child.stream().write(bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
        }
        EXPECT_TRUE(stopAfter || child.stream().good()) << "the child stopped reading";
        // Its verdict is what it printed and left on disk.
        (void)child.finish();
    }));
}

std::map<std::string, std::string> targetTree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string path = entry.path().string();
        if (path == "/flash/image" || path == root + "/lost+found")
            continue;
        // The link test comes first because is_regular_file and is_directory follow links.
        tree[path] = entry.is_symlink() ? "link" : entry.is_regular_file() ? readFile(path) : entry.is_directory() ? "directory" : "other";
    }
    return tree;
}

std::string leftOver()
{
    for (const char* root : {"/flash", "/ram"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            // A temporary name is "tmp" plus six more characters, like tmpAb12Cd.
            std::string name = entry.path().filename().string();
            if (name == ".transaction" || (name.starts_with("tmp") && name.size() == 9))
                return entry.path().string();
        }
    return "";
}
