// Runs the install scenarios kept as data in scenarios/*.scenario: packages
// made by tpk build and tpk bundle, installed into a fresh target tree by
// tpk install, and the messages, the database as tpk list shows it and the
// tree compared with what the scenario expects.
//
// A scenario is a list of lines; "#" starts a comment. Commands:
//   disk SIZE                              (first) the target is a file system of SIZE (64M) made
//                                          by mkmedia format on a loop device, which e2fsck finds
//                                          clean at the end; else a folder in memory
//   build FILE PATH[:SIZE]... -- OPTIONS   tpk build OPTIONS --out FILE of a folder holding PATHs
//                                          (SIZE bytes of noise, else the PATH as text)
//   craft FILE NAME VERSION ENTRY...       a package signed with the build's key whose files are
//                                          ENTRYs as they are named, which tpk build never makes:
//                                          PATH, PATH:SIZE as for build, PATH*COUNT for COUNT empty
//                                          files PATH0, PATH1...
//   bundle FILE -- OPTIONS                 tpk bundle OPTIONS --out FILE
//   payload FILE SIZE                      a payload file of noise for --payload
//   damage FILE                            flips a byte of the files part, so the signature fails
//   keep NAME [disabled]                   a kept choice of the old system (--keep-names)
//   env NAME=VALUE                         environment of the following installs
//   write PATH TEXT                        a file of the target before installing
//   install FILE...                        tpk install into the target, which installs them all
//   install-refused FILE...                the same, and some package is not installed (exit 1)
//   output / database / json               the indented lines after it: the messages of the
//                                          last install / tpk list of the target / its records
//                                          as tpk list --json gives them (each sorted)
//   exists PATH, missing PATH, content PATH TEXT (further lines indented after it),
//   link PATH TARGET, same PATH FILE
//   remember / unchanged                   the whole tree (but the kept copy "image" at its top)
//                                          is as it was at the last remember
// Paths are relative to the target tree; FILEs to the package folder.

#include "tests/support/CapturedOutput.h"
#include "tests/packages/CraftedPackage.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"
#include "tools/tpk/VersionParsing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> scenarioFiles()
{
    std::vector<std::string> names;
    std::string dir = std::string(TEST_SOURCE_DIR) + "/tests/packages/scenarios";
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name.size() > 9 && name.ends_with(".scenario"))
                names.push_back(name.substr(0, name.size() - 9));
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

std::string joined(const std::vector<std::string>& list, size_t from, size_t to, bool quoted)
{
    std::string text;
    for (size_t i = from; i < to && i < list.size(); ++i)
        text += (text.empty() ? "" : " ") + (quoted ? shellQuote(list[i]) : list[i]);
    return text;
}

// Bytes that do not compress, so that a package is as large as its content.
std::string noise(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    return bytes;
}

std::vector<std::string> scenarioLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Scenario {
public:
    Scenario(const std::string& root, const std::string& device) : packages_(root + "/packages"), target_(root + "/target")
    {
        mkdir(packages_.c_str(), 0755);
        mkdir(target_.c_str(), 0755);
        if (!device.empty()) {
            EXPECT_EQ(mount(device.c_str(), target_.c_str(), "ext3", 0, nullptr), 0) << strerror(errno);
        }
        mounted_ = !device.empty();
    }
    ~Scenario()
    {
        if (mounted_)
            umount(target_.c_str());
    }

    void run(const std::string& path)
    {
        std::vector<std::string> lines = scenarioLines(path);
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(path + ":" + std::to_string(i + 1));
            const std::string& line = lines[i];
            std::vector<std::string> block;
            while (i + 1 < lines.size() && lines[i + 1].starts_with("  "))
                block.push_back(lines[++i].substr(2));
            step(line, block);
        }
    }

private:
    void step(const std::string& line, const std::vector<std::string>& block)
    {
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0].starts_with("#") || w[0] == "disk")
            return;
        const std::string& command = w[0];
        auto dashes = std::find(w.begin(), w.end(), "--") - w.begin();
        if (command == "build") {
            makeFolder(w, 2, size_t(dashes));
            tpk("build " + joined(w, size_t(dashes) + 1, w.size(), true) + " --out " + shellQuote(w[1]) + " folder");
        } else if (command == "craft") {
            craft(w);
        } else if (command == "remember") {
            remembered_ = tree();
        } else if (command == "unchanged") {
            EXPECT_EQ(tree(), remembered_);
        } else if (command == "bundle") {
            tpk("bundle " + joined(w, size_t(dashes) + 1, w.size(), true) + " --out " + shellQuote(w[1]));
        } else if (command == "payload") {
            ASSERT_TRUE(writeFile(packages_ + "/" + w[1], noise(std::stoul(w[2]))));
        } else if (command == "damage") {
            std::string file = packages_ + "/" + w[1];
            std::string bytes = readFile(file);
            ASSERT_GT(bytes.size(), 75u);
            // The signature part is the last: 6 header bytes and 68 of block.
            bytes[bytes.size() - 75] ^= 1;
            ASSERT_TRUE(writeFile(file, bytes));
        } else if (command == "keep") {
            keep_ += w[1] + (w.size() > 2 ? " " + w[2] : "") + "\n";
        } else if (command == "env") {
            environment_ += shellQuote(w[1]) + " ";
        } else if (command == "write") {
            std::string file = target_ + "/" + w[1];
            runCommand("mkdir -p " + shellQuote(file.substr(0, file.rfind('/'))));
            ASSERT_TRUE(writeFile(file, joined(w, 2, w.size(), false) + "\n"));
        } else if (command == "install" || command == "install-refused") {
            install(w, command == "install" ? 0 : 1);
        } else if (command == "output") {
            EXPECT_EQ(output_, block);
        } else if (command == "database") {
            EXPECT_EQ(sorted(listed("")), sorted(block));
        } else if (command == "json") {
            // One record a line between "[" and "]", a comma after all but the last.
            std::vector<std::string> shown = listed(" --json");
            ASSERT_GE(shown.size(), 2u);
            EXPECT_EQ(shown.front(), "[");
            EXPECT_EQ(shown.back(), "]");
            std::vector<std::string> records(shown.begin() + 1, shown.end() - 1);
            for (size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i].ends_with(","), i + 1 < records.size()) << records[i];
                if (records[i].ends_with(","))
                    records[i].pop_back();
                records[i] = records[i].substr(records[i].find_first_not_of(' '));
            }
            EXPECT_EQ(sorted(records), sorted(block));
        } else {
            check(w, block);
        }
    }

    void check(const std::vector<std::string>& w, const std::vector<std::string>& block)
    {
        const std::string& command = w[0];
        std::string path = target_ + "/" + w[1];
        struct stat st {};
        if (command == "exists") {
            EXPECT_EQ(lstat(path.c_str(), &st), 0) << w[1] << " is missing";
        } else if (command == "missing") {
            EXPECT_NE(lstat(path.c_str(), &st), 0) << w[1] << " is there";
        } else if (command == "content") {
            std::string expected = joined(w, 2, w.size(), false) + "\n";
            for (const auto& line : block)
                expected += line + "\n";
            EXPECT_EQ(readFile(path), expected) << w[1];
        } else if (command == "link") {
            char target[256] = {};
            EXPECT_GT(readlink(path.c_str(), target, sizeof target - 1), 0) << w[1] << " is no link";
            EXPECT_EQ(std::string(target), w[2]);
        } else if (command == "same") {
            EXPECT_TRUE(readFile(path) == readFile(packages_ + "/" + w[2])) << w[1] << " differs from " << w[2];
        } else {
            ADD_FAILURE() << "unknown scenario command " << command;
        }
    }

    // A folder of files whose content names them (PATH), or SIZE bytes (PATH:SIZE).
    void makeFolder(const std::vector<std::string>& w, size_t from, size_t to)
    {
        std::string folder = packages_ + "/folder";
        runCommand("rm -rf " + shellQuote(folder) + " && mkdir " + shellQuote(folder));
        for (size_t i = from; i < to; ++i) {
            std::string name = w[i];
            std::string content = name + "\n";
            if (size_t colon = name.find(':'); colon != std::string::npos) {
                content = noise(std::stoul(name.substr(colon + 1)));
                name = name.substr(0, colon);
            }
            std::string file = folder + "/" + name;
            runCommand("mkdir -p " + shellQuote(file.substr(0, file.rfind('/'))));
            ASSERT_TRUE(writeFile(file, content));
        }
    }

    void craft(const std::vector<std::string>& w)
    {
        ASSERT_GE(w.size(), 4u);
        CraftedPackage package = craftedPackage(w[2]);
        ASSERT_TRUE(parseVersionText(w[3], package.version)) << w[3];
        for (size_t i = 4; i < w.size(); ++i) {
            std::string name = w[i];
            if (size_t star = name.rfind('*'); star != std::string::npos) {
                size_t count = std::stoul(name.substr(star + 1));
                for (size_t n = 0; n < count; ++n)
                    package.files.push_back({name.substr(0, star) + std::to_string(n), ""});
            } else if (size_t colon = name.rfind(':'); colon != std::string::npos) {
                package.files.push_back({name.substr(0, colon), noise(std::stoul(name.substr(colon + 1)))});
            } else {
                package.files.push_back({name, name + "\n"});
            }
        }
        ASSERT_TRUE(writeFile(packages_ + "/" + w[1], craftPackage(package)));
    }

    // Every path of the target with its kind, mode and content.
    std::map<std::string, std::string> tree() const
    {
        std::map<std::string, std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target_)) {
            std::string path = entry.path().string().substr(target_.size() + 1);
            if (path == "image")
                continue;
            struct stat st {};
            lstat(entry.path().c_str(), &st);
            std::string& seen = paths[path];
            seen = std::to_string(st.st_mode) + " ";
            if (S_ISREG(st.st_mode))
                seen += readFile(entry.path());
        }
        return paths;
    }

    std::vector<std::string> listed(const std::string& options)
    {
        CommandResult list = runCommand(builtProgram("tpk") + " list" + options + " --target " + shellQuote(target_) + " 2>&1");
        EXPECT_EQ(list.exitCode, 0) << list.output;
        std::vector<std::string> lines;
        std::istringstream in(list.output);
        for (std::string entry; std::getline(in, entry);)
            lines.push_back(entry);
        return lines;
    }

    static std::vector<std::string> sorted(std::vector<std::string> lines)
    {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    void tpk(const std::string& arguments)
    {
        CommandResult result = runCommand("cd " + shellQuote(packages_) + " && " + builtProgram("tpk") + " " + arguments + " 2>&1");
        ASSERT_EQ(result.exitCode, 0) << "tpk " << arguments << "\n" << result.output;
    }

    void install(const std::vector<std::string>& w, int exitCode)
    {
        std::string keepOption;
        if (!keep_.empty()) {
            ASSERT_TRUE(writeFile(packages_ + "/keep", keep_));
            keepOption = " --keep-names keep";
        }
        CommandResult result = runCommand("cd " + shellQuote(packages_) + " && env " + environment_ + builtProgram("tpk")
            + " install --target " + shellQuote(target_) + keepOption + " " + joined(w, 1, w.size(), true) + " 2>&1");
        EXPECT_EQ(result.exitCode, exitCode) << result.output;
        output_ = consoleLines(result.output);
    }

    std::string packages_;
    std::string target_;
    std::string keep_;
    std::string environment_;
    std::vector<std::string> output_;
    std::map<std::string, std::string> remembered_;
    bool mounted_ = false;
};

class InstallScenario : public testing::TestWithParam<std::string> {};

} // namespace

TEST_P(InstallScenario, Runs)
{
    std::string path = std::string(TEST_SOURCE_DIR) + "/tests/packages/scenarios/" + GetParam() + ".scenario";
    std::vector<std::string> lines = scenarioLines(path);
    std::unique_ptr<MemoryDisk> disk;
    if (!lines.empty() && lines[0].starts_with("disk ")) {
        disk = std::make_unique<MemoryDisk>(words(lines[0])[1], builtProgram("mkmedia") + " format");
        if (!disk->ready())
            GTEST_SKIP() << "no loop device could be attached here";
    }
    SandboxOptions options;
    if (disk)
        options.devices = {disk->device()};
    runInSandbox([&] {
        TemporaryDirectory root;
        Scenario(root.path(), disk ? disk->device() : "").run(path);
    }, options);
    if (disk) {
        CommandResult fsck = disk->check();
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InstallScenario, testing::ValuesIn(scenarioFiles()),
    [](const testing::TestParamInfo<std::string>& param) {
        std::string name = param.param;
        std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InstallScenario);
