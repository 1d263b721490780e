// A seeded property test over generated install sequences: packages of a
// few names in a few versions, with dependencies and conflicts among them,
// some for another architecture, some broken, some in bundles, installed
// one after another by installing children. After every step nothing
// staged is left, every record names a package some step installed, and
// every "installed" line has its record with that version.

#include "tests/packages/CraftedPackage.h"
#include "tests/packages/InstallFeeding.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <set>

namespace {

// Fixed, so that a failing sequence and step lead to the same packages on the next run. Adding or
// reordering a random draw changes what is generated after it.
constexpr unsigned seed = 20261218;
constexpr int sequences = 300;
constexpr int stepsPerSequence = 5;
const char* const names[] = {"system", "ppp", "dhcp", "wireless", "routing"};

// Makes random packages from one stream of numbers. The names it reports through mayInstall are an
// upper bound: a package that is damaged or gets refused is listed too.
class Generator {
public:
    explicit Generator(unsigned s) : random_(s) {}

    // One package or bundle file, with the names it may install.
    std::string next(std::set<std::string>& mayInstall)
    {
        if (chance(5)) {
            std::string bundle = "suite" + std::to_string(pick(3));
            std::vector<std::string> members;
            // count is drawn once, in the initialiser, giving one to three members; two of them
            // may carry the same name.
            for (int i = 0, count = 1 + pick(3); i < count; ++i)
                members.push_back(package(mayInstall));
            mayInstall.insert(bundle);
            return craftBundle(bundle, version(), members);
        }
        return package(mayInstall);
    }

private:
    // A plain remainder of mt19937, whose output the standard fixes; a library distribution could
    // give other values elsewhere for the same seed.
    int pick(int n) { return int(random_() % unsigned(n)); }
    bool chance(int oneIn) { return pick(oneIn) == 0; }
    PackedVersion version() { return packVersion(6, uint8_t(40 + pick(3)), 'f', 0); }
    std::string name() { return names[pick(std::size(names))]; }

    std::string package(std::set<std::string>& mayInstall)
    {
        std::string own = name();
        CraftedPackage package = craftedPackage(own, {{"lib/" + own + "/" + std::to_string(pick(4)), own}});
        package.version = version();
        // Braces evaluate from left to right, so the name is drawn before the bound. About half
        // the dependencies ask for at least 6.41, the rest take any version. The name may be one
        // not installed yet, or even the package's own.
        if (chance(3))
            package.dependencies.push_back({name(), chance(2) ? packVersion(6, 41, 'f', 0) : 0, 0, 0});
        if (chance(5))
            package.conflicts.push_back({name(), 0, 0, 0});
        if (chance(8))
            package.architecture = "mipsbe";
        std::string bytes = craftPackage(package);
        // One flipped bit leaves the length as it was, so only the content is damaged.
        if (chance(10))
            bytes[bytes.size() - 75] ^= 1;
        mayInstall.insert(own);
        return bytes;
    }

    std::mt19937 random_;
};

std::set<std::string> recordNames()
{
    std::set<std::string> found;
    if (std::filesystem::exists("/flash/var/pdb"))
        for (const auto& entry : std::filesystem::directory_iterator("/flash/var/pdb"))
            found.insert(entry.path().filename().string());
    return found;
}

// "installed NAME-VERSION" and "installed (disabled) NAME-VERSION" lines.
std::string installedName(const std::string& line, std::string& version)
{
    std::string rest;
    // The longer prefix is tested first, since the shorter one matches both forms.
    if (line.starts_with("installed (disabled) "))
        rest = line.substr(21);
    else if (line.starts_with("installed "))
        rest = line.substr(10);
    // The last dash parts name from version, so a name may hold dashes itself: "ppp-6.41" gives
    // ppp and 6.41. Without a dash the name is empty and the caller skips the line.
    size_t dash = rest.rfind('-');
    if (dash == std::string::npos)
        return "";
    version = rest.substr(dash + 1);
    return rest.substr(0, dash);
}

std::string recordedVersion(const std::string& name)
{
    std::string text = readFile("/flash/var/pdb/" + name + "/version");
    // The record holds the packed version as decimal text. For 0x06290000 the top byte is 6 and
    // the next, 0x29, is 41, giving "6.41"; the lower two bytes are dropped. Empty text is read as
    // 0, because stoul throws on it.
    unsigned long packed = std::stoul(text.empty() ? "0" : text);
    return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xff);
}

} // namespace

TEST(InstallSequence, GeneratedSequencesKeepTheDatabaseTruthful)
{
    runInSandbox([] {
        // A child that exits early then shows up as a failed write in feed, not as a signal that
        // ends the test.
        signal(SIGPIPE, SIG_IGN);
        Generator generate(seed);
        for (int sequence = 0; sequence < sequences; ++sequence) {
            std::filesystem::remove_all("/flash/var");
            std::filesystem::remove_all("/flash/lib");
            std::filesystem::create_directories("/flash/var/pdb");
            std::set<std::string> installedSoFar;
            for (int step = 0; step < stepsPerSequence; ++step) {
                SCOPED_TRACE("sequence " + std::to_string(sequence) + ", step " + std::to_string(step));
                std::set<std::string> mayInstall;
                Lines said = feed(generate.next(mayInstall));
                for (const auto& line : said) {
                    std::string version;
                    std::string name = installedName(line, version);
                    if (name.empty())
                        continue;
                    EXPECT_TRUE(std::filesystem::exists("/flash/var/pdb/" + name)) << line;
                    EXPECT_EQ(recordedVersion(name), version) << line;
                }
                // This prefix matches the disabled form too. One such line admits all names of the
                // step, so a bundle with one installed member also accounts for records of its
                // other members.
                if (std::any_of(said.begin(), said.end(), [](const std::string& line) { return line.starts_with("installed "); }))
                    installedSoFar.insert(mayInstall.begin(), mayInstall.end());
                EXPECT_EQ(leftOver(), "");
                for (const auto& name : recordNames())
                    EXPECT_TRUE(installedSoFar.contains(name)) << "record " << name << " that no step installed";
                // Later steps would build on a state already known to be wrong.
                if (testing::Test::HasFailure())
                    return;
            }
        }
    });
}
