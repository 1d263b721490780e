#include "tools/tpk/BuildProgress.h"

#include <cinttypes>
#include <cstdio>

void BuildProgress::start(uint64_t files, uint64_t bytes)
{
    totalFiles_ = files;
    totalBytes_ = bytes;
    redraw();
}

void BuildProgress::addBytes(uint64_t bytes)
{
    doneBytes_ += bytes;
    redraw();
}

void BuildProgress::fileDone()
{
    ++doneFiles_;
    // The last file ends at 100% already shown; its count still changes.
    if (doneFiles_ == totalFiles_)
        shownPercent_ = -1;
    redraw();
}

// Redrawn only when the percentage changes: a line per file of a tree of
// small files would cost the terminal more than the packing.
void BuildProgress::redraw()
{
    if (!redrawn_)
        return;
    uint64_t done = totalBytes_ ? doneBytes_ : doneFiles_;
    uint64_t total = totalBytes_ ? totalBytes_ : totalFiles_;
    int percent = total ? int(done * 100 / total) : 100;
    if (percent == shownPercent_ && lineShown_)
        return;
    shownPercent_ = percent;
    printf("\r\033[KPacking %s: %d%% (%" PRIu64 " of %" PRIu64 " files, %s of %s)", packagePath_.c_str(), percent,
           doneFiles_, totalFiles_, sizeText(doneBytes_).c_str(), sizeText(totalBytes_).c_str());
    fflush(stdout);
    lineShown_ = true;
}

void BuildProgress::breakLine()
{
    if (lineShown_) {
        printf("\n");
        fflush(stdout);
    }
    lineShown_ = false;
}

void BuildProgress::finish(uint64_t packageBytes)
{
    if (lineShown_)
        printf("\r\033[K");
    lineShown_ = false;
    printf("%s: %" PRIu64 " %s, %s, compressed to %s\n", packagePath_.c_str(), doneFiles_, doneFiles_ == 1 ? "file" : "files",
           sizeText(doneBytes_).c_str(), sizeText(packageBytes).c_str());
    fflush(stdout);
}

std::string sizeText(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024)
        snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
    else if (bytes < 1024 * 1024)
        snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024);
    else if (bytes < uint64_t(1) << 30)
        snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024 * 1024));
    else
        snprintf(text, sizeof text, "%.2f GiB", double(bytes) / (1 << 30));
    return text;
}
