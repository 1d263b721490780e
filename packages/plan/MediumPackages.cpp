#include "packages/plan/MediumPackages.h"

#include "base/DirectoryHandle.h"
#include "base/FileStream.h"
#include "base/StandardStreams.h"
#include "base/TextOrder.h"
#include "packages/format/PackageFileReader.h"
#include "packages/format/PackageInfoReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

bool isPackageFileName(const char* name)
{
    size_t length = strlen(name);
    return length >= 4 && strcmp(name + length - 4, ".tpk") == 0;
}

void noPackagesFound()
{
    standardOutput() << "FATAL ERROR: No packages found" << endl;
}

void placeAt(PackageList& list, size_t index, const char* name)
{
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry->name == name; });
    if (found == list.end())
        return;
    std::unique_ptr<PackageEntry> entry = std::move(*found);
    list.erase(found);
    list.insert(list.begin() + std::ptrdiff_t(std::min(index, list.size())), std::move(entry));
}

// Reads the next whitespace-separated word, keeping at most limit bytes of
// it: a longer word is consumed whole and comes back empty, since it cannot
// be a package name. False at the end of input.
bool readBoundedWord(InputStream& in, std::string& word, size_t limit)
{
    word.clear();
    int c;
    while ((c = in.peek()) >= 0 && isspace(c))
        in.get();
    if (c < 0)
        return false;
    bool tooLong = false;
    while ((c = in.peek()) >= 0 && !isspace(c)) {
        in.get();
        if (word.size() < limit)
            word.push_back(char(c));
        else
            tooLong = true;
    }
    if (tooLong)
        word.clear();
    return true;
}

void selectDefaultPackages(PackageList& list)
{
    InputFile defaults;
    if (!defaults.open(mediumFile("defpacks").c_str()))
        return;
    std::string word;
    while (readBoundedWord(defaults, word, packageNameSize)) {
        auto found = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry->name == word; });
        if (!word.empty() && found != list.end())
            (*found)->selected = true;
    }
}

} // namespace

bool mediumHoldsPackages()
{
    DirectoryHandle medium(mediumRoot);
    while (const dirent* file = medium.nextWithoutDots())
        if (isPackageFileName(file->d_name))
            return true;
    return false;
}

bool readMediumPackages(PackageList& list)
{
    DirectoryHandle medium(mediumRoot);
    if (!medium) {
        noPackagesFound();
        return false;
    }
    while (const dirent* file = medium.nextWithDots()) {
        if (!isPackageFileName(file->d_name))
            continue;
        list.push_back(std::make_unique<PackageEntry>());
        PackageEntry& entry = *list.back();
        if (!readPackageFile(entry, mediumFile(file->d_name))) {
            standardOutput() << "FATAL ERROR: Bad package " << entry.fullName() << "\n" << flush;
            return false;
        }
    }
    if (list.empty()) {
        noPackagesFound();
        return false;
    }

    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return compareText(a->name, b->name) < 0; });
    const char* firstNames[] = {"system", "ppp", "dhcp"};
    for (size_t k = 0; k < 3; ++k)
        placeAt(list, k, firstNames[k]);

    selectDefaultPackages(list);
    return true;
}

std::string mediumFile(std::string_view name)
{
    return std::string(mediumRoot) + "/" + std::string(name);
}
