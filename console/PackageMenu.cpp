#include "console/PackageMenu.h"

#include "console/ConsoleOutput.h"
#include "console/Prompts.h"
#include "packages/format/Matching.h"

#include <cstdio>

namespace {

constexpr char welcomeText[] = "Welcome to Quorvane Router Software installation\n";
constexpr char helpText[] = "Move around menu using 'p' and 'n' or arrow keys, select with 'spacebar'. "
                            "Select all with 'a', minimum with 'm'. "
                            "Press 'i' to install locally or 'q' to cancel and reboot.";

// The entries take rows 7 to 20, directly above the description at 21 to 23, so these figures must
// change together.
constexpr int firstEntryRow = 7;
constexpr size_t maxRows = 14;
constexpr size_t columns = 3;
constexpr size_t pageSize = maxRows * columns;
// An entry is at most 1 + 5 + 19 + 1 = 26 bytes, the width of a column.
constexpr int columnWidth = 26;
constexpr int maxShownName = 19;
constexpr int firstDescriptionRow = 21;
constexpr int descriptionRows = 3;
constexpr int endRow = 25;

constexpr int escape = 27;
// Keys are compared with bit 5 cleared, so that small and capital letters are one key.
constexpr int caseBit = 0x20;

constexpr int keyCode(int c)
{
    // 'p' (112) becomes 80, which is 'P'. The blank becomes 0, so the case labels must go through
    // keyCode as well.
    return c & ~caseBit;
}

void printCentredLines(const char* text)
{
    for (;;) {
        const char* end = text;
        while (*end && *end != '\n')
            ++end;
        // The line end closing welcomeText leaves an empty last piece, which makes a blank line
        // under the title.
        printLine(text, size_t(end - text), true);
        if (!*end)
            return;
        text = end + 1;
    }
}

void clearEntryRows()
{
    for (size_t row = 0; row < maxRows; ++row) {
        moveCursor(firstEntryRow + int(row), 0);
        fputs("\033[2K", stdout);
    }
}

} // namespace

// Seven packages make (7 + 2) / 3 = 3 rows. The list is held by reference and its size taken once,
// so it must outlive the menu and keep its length. An empty list gives 0 rows, by which drawEntry
// would divide; run returns before that.
PackageMenu::PackageMenu(PackageList& packages)
    : packages_(packages), count_(packages.size()), rows_((packages.size() + columns - 1) / columns)
{
    if (rows_ > maxRows)
        rows_ = maxRows;
}

bool PackageMenu::run()
{
    // Callers never pass an empty list; with nothing to choose there is nothing to install.
    if (packages_.empty())
        return false;
    open();
    for (;;) {
        drawDescription();
        Action action;
        // Selection keys also return none: they have redrawn the entries, and the description
        // still fits because the cursor has not moved.
        while ((action = readAction()) == Action::none) {
        }
        if (action != Action::describe)
            return finish(action == Action::install);
    }
}

void PackageMenu::open()
{
    enterRawMode(console_);
    fputs("\033[2J\033[H", stdout);
    fputs("\033[?25l", stdout);
    setTextAttributes(textBold);
    printCentredLines(welcomeText);
    setTextAttributes(0);
    printWrapped(helpText);
    drawAllEntries();
    // The menu starts from the minimum, whatever flags the caller's list carried.
    selectMinimum();
}

// Reads one key, or the three of an arrow key, and does what it asks. The
// end of input cancels, since no choice can follow.
PackageMenu::Action PackageMenu::readAction()
{
    fflush(stdout);
    int key = readKey();
    if (key == escape) {
        // A lone Escape waits for another key; unless that is '[', it counts as an ordinary key,
        // so Escape and then q cancels.
        key = readKey();
        if (key == '[') {
            switch (readKey()) {
            case 'A':
                return actionOf('p');
            case 'B':
                return actionOf('n');
            case 'C':
                // One column to the right is rows_ entries on. With 7 packages in 3 rows, index 2
                // moves to 5, but 5 stays, as 8 is past the end.
                if (cursor_ + rows_ >= count_)
                    return Action::none;
                moveTo(cursor_ + rows_);
                return Action::describe;
            case 'D':
                if (cursor_ < rows_)
                    return Action::none;
                moveTo(cursor_ - rows_);
                return Action::describe;
            case EOF:
                return Action::cancel;
            default:
                return Action::none;
            }
        }
    }
    if (key == EOF)
        return Action::cancel;
    return actionOf(key);
}

PackageMenu::Action PackageMenu::actionOf(int key)
{
    switch (keyCode(key)) {
    case keyCode('p'):
        if (cursor_ == 0)
            return Action::none;
        moveTo(cursor_ - 1);
        return Action::describe;
    case keyCode('n'):
        if (cursor_ + 1 >= count_)
            return Action::none;
        moveTo(cursor_ + 1);
        return Action::describe;
    case keyCode('a'):
        selectAll();
        return Action::none;
    case keyCode('m'):
        selectMinimum();
        return Action::none;
    case keyCode(' '):
        toggle(cursor_);
        // toggle may have changed other entries too, so one redrawn entry would not do.
        drawAllEntries();
        return Action::none;
    case keyCode('i'):
        return Action::install;
    case keyCode('q'):
        return Action::cancel;
    default:
        return Action::none;
    }
}

void PackageMenu::moveTo(size_t newCursor)
{
    size_t old = cursor_;
    cursor_ = newCursor;
    // Going from index 41 to 42 changes the page from 0 to 1. The rows are cleared first because
    // the new page may have fewer entries to overwrite the old ones.
    if (cursor_ / pageSize != page_) {
        page_ = cursor_ / pageSize;
        clearEntryRows();
        drawAllEntries();
        return;
    }
    // cursor_ has already moved, so this draws the old entry plain and the next call draws the new
    // one in reverse.
    drawEntry(old);
    drawEntry(cursor_);
}

void PackageMenu::drawEntry(size_t index)
{
    // drawAllEntries passes every index and relies on this test to skip the other pages.
    if (index / pageSize != page_)
        return;
    size_t slot = index % pageSize;
    const PackageEntry& entry = *packages_[index];
    // Slots fill a column downwards first: with 14 rows, slot 16 goes to row 7 + 2 = 9 and column
    // 26 * 1 = 26.
    moveCursor(firstEntryRow + int(slot % rows_), columnWidth * int(slot / rows_));
    putchar(' ');
    bool current = index == cursor_;
    if (current)
        setTextAttributes(textReverse);
    int shown = entry.name.size() > size_t(maxShownName) ? maxShownName : int(entry.name.size());
    printf(" [%c] %.*s ", entry.selected ? 'X' : ' ', shown, entry.name.c_str());
    if (current)
        setTextAttributes(0);
}

void PackageMenu::drawAllEntries()
{
    for (size_t i = 0; i < count_; ++i)
        drawEntry(i);
}

void PackageMenu::drawDescription()
{
    for (int row = firstDescriptionRow; row < firstDescriptionRow + descriptionRows; ++row) {
        moveCursor(row, 0);
        fputs("\033[2K", stdout);
    }
    moveCursor(firstDescriptionRow, 0);
    const PackageEntry& entry = *packages_[cursor_];
    std::string line = entry.name + " (depends on ";
    if (entry.dependencies.empty())
        line += "nothing";
    for (size_t i = 0; i < entry.dependencies.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += entry.dependencies[i].name;
    }
    line += "):";
    puts(line.c_str());
    printWrapped(entry.description.c_str());
}

void PackageMenu::selectMinimum()
{
    // Sets the flags directly, without following dependencies as toggle does.
    for (auto& entry : packages_)
        entry->selected = entry->name == "system";
    drawAllEntries();
}

void PackageMenu::selectAll()
{
    for (auto& entry : packages_)
        entry->selected = true;
    drawAllEntries();
}

// Selecting pulls in what the package needs, recursively; deselecting drops
// the packages that need it directly, one level deep.
void PackageMenu::toggle(size_t index)
{
    PackageEntry& entry = *packages_[index];
    if (entry.selected) {
        if (entry.name == "system")
            return;
        entry.selected = false;
        for (auto& other : packages_)
            if (dependsOn(*other, entry))
                other->selected = false;
        return;
    }
    // The mark must come before the recursion. If two packages need each other, the second finds
    // the first already selected and the recursion ends.
    entry.selected = true;
    for (const auto& dependency : entry.dependencies) {
        for (size_t i = 0; i < count_; ++i) {
            // A dependency that is not in the list is passed over. One already selected must not
            // be toggled, as that would deselect it.
            if (packages_[i]->name == dependency.name) {
                if (!packages_[i]->selected)
                    toggle(i);
                break;
            }
        }
    }
}

bool PackageMenu::finish(bool install)
{
    // Later output starts below the menu. The selected flags keep their marks on cancel too, so
    // the caller must go by the result.
    moveCursor(endRow, 0);
    leaveRawMode(console_);
    fflush(stdout);
    return install;
}
