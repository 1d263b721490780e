/*
 * Builds the status line of a running installation, with a bar that follows the share of input
 * consumed.
 */
#include "packages/child/InstallPackage.h"

#include <algorithm>

namespace {

constexpr int statusWidth = 76;

} // namespace

void showProgress(Repository& repository, const InstalledPackage& record, const PartReader& reader)
{
    std::string text = "installing ";
    if (record.disabled && !record.isMember())
        text += " (disabled) ";
    text += record.displayName() + " [";
    uint64_t width = uint64_t(std::max(statusWidth - int(text.size()), 0));
    // With width 40, 50 of 200 bytes give 10 marks; a total of zero fills the bar.
    uint64_t done = reader.total() ? reader.consumed() * width / reader.total() : width;
    done = std::min(done, width);
    repository.setStatus(text + std::string(done, '#') + std::string(width - done, ' ') + "]");
}
