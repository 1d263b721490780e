#pragma once

#include <cstdint>
#include <string>

// What tpk build says while it packs a folder and when it is done. On a
// terminal one line shows the share of the bytes packed so far, redrawn in
// place; a pipe or a log gets only the summary, so that scripts see one line
// per package rather than a hundred carriage returns.
class BuildProgress {
public:
    BuildProgress(std::string packagePath, bool redrawn) : packagePath_(std::move(packagePath)), redrawn_(redrawn) {}

    // The whole of the work, known once the folder has been listed.
    void start(uint64_t files, uint64_t bytes);
    void addBytes(uint64_t bytes);
    void fileDone();

    // Ends a shown line, so that an error report stands on a line of its own.
    void breakLine();

    // Clears the line and prints the summary: files, their bytes and the
    // size of the package file that holds them.
    void finish(uint64_t packageBytes);

    uint64_t files() const { return doneFiles_; }
    uint64_t bytes() const { return doneBytes_; }

private:
    void redraw();

    std::string packagePath_;
    bool redrawn_;
    uint64_t totalFiles_ = 0;
    uint64_t totalBytes_ = 0;
    uint64_t doneFiles_ = 0;
    uint64_t doneBytes_ = 0;
    int shownPercent_ = -1;
    bool lineShown_ = false;
};

// A byte count as people read it: "512 bytes", "4.9 KiB", "300.0 MiB".
std::string sizeText(uint64_t bytes);
