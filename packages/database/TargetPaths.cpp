#include "packages/database/TargetPaths.h"

namespace {

constexpr std::string_view targetPrefix = "/flash/";

// True when some component is ".."; sets named when some component is
// neither empty nor ".".
bool climbsUp(std::string_view path, bool& named)
{
    named = false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (component == "..")
            return true;
        if (!component.empty() && component != ".")
            named = true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool isSafePackageName(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos || name.find('\n') != std::string_view::npos)
        return false;
    bool named = false;
    return !climbsUp(name, named) && named;
}

bool namesFile(std::string_view name)
{
    return !name.empty() && !name.ends_with("/") && name != "." && !name.ends_with("/.");
}

bool isInstallerFile(std::string_view path)
{
    if (!path.starts_with(targetPrefix))
        return false;
    std::string_view rest = path.substr(targetPrefix.size());
    while (rest.starts_with("/") || rest.starts_with("./"))
        rest.remove_prefix(rest.starts_with("/") ? 1 : 2);
    for (std::string_view name : {"image", "bootimage", "UPGRADED"})
        if (rest == name)
            return true;
    return false;
}

bool isInsideTarget(std::string_view path)
{
    return path.starts_with(targetPrefix) && isSafePackageName(path.substr(targetPrefix.size()));
}

bool isSafeRecordName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0\n", 3)) == std::string_view::npos;
}
