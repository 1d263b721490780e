#pragma once

#include "console/ConsoleState.h"
#include "packages/format/PackageInfo.h"

#include <cstddef>

// The full-screen menu in which the user chooses the packages of a medium.
// It works on the caller's list and leaves the choice in the selected flags;
// "system" can never be deselected.
//
// Up to 42 packages fit the screen in three columns of 14. A longer list is
// shown a page of 42 at a time, the page following the cursor, and a name
// longer than 19 characters is cut so that it never runs into the next
// column.
class PackageMenu {
public:
    explicit PackageMenu(PackageList& packages);

    // Runs the menu on a non-empty list: true when the user chose to
    // install, false when the user cancelled.
    bool run();

private:
    enum class Action { none, describe, install, cancel };

    void open();
    Action readAction();
    Action actionOf(int key);
    void moveTo(size_t newCursor);
    void drawEntry(size_t index);
    void drawAllEntries();
    void drawDescription();
    void selectMinimum();
    void selectAll();
    void toggle(size_t index);
    bool finish(bool install);

    PackageList& packages_;
    size_t count_;
    size_t cursor_ = 0;
    size_t rows_;
    size_t page_ = 0;
    ConsoleState console_;
};
