#include "packages/database/Repository.h"

#include <algorithm>

int Repository::findInstalled(std::string_view name) const
{
    for (size_t i = 0; i < installed.size(); ++i)
        if (installed[i]->name == name)
            return int(i);
    return -1;
}

InstalledPackage* Repository::getInstalled(std::string_view name) const
{
    int index = findInstalled(name);
    return index < 0 ? nullptr : installed[size_t(index)].get();
}

bool Repository::holds(const InstalledPackage* record) const
{
    return std::any_of(installed.begin(), installed.end(), [&](const auto& owned) { return owned.get() == record; });
}

std::unique_ptr<InstalledPackage> Repository::take(const InstalledPackage* record)
{
    auto it = std::find_if(installed.begin(), installed.end(), [&](const auto& owned) { return owned.get() == record; });
    if (it == installed.end())
        return nullptr;
    auto owned = std::move(*it);
    installed.erase(it);
    return owned;
}

Repository& theRepository()
{
    static Repository* repository = new Repository;
    return *repository;
}
