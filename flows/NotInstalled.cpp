#include "flows/NotInstalled.h"

#include <cstdio>

void NotInstalled::note(const FeedOutcome& fed, std::string_view name)
{
    if (fed.installed())
        return;
    if (!names_.empty())
        names_ += ", ";
    names_ += fed.packageName.empty() ? name : std::string_view(fed.packageName);
}

bool NotInstalled::announce() const
{
    puts("");
    if (names_.empty()) {
        puts("Software installed.");
        return true;
    }
    printf("ERROR: not installed: %s\n", names_.c_str());
    return false;
}
