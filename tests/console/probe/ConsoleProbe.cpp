// Runs one console operation on the terminal it is given, so that tests can
// drive it through a pseudo-terminal and compare what it writes byte for byte.
//
//   console_probe line TEXT CENTRE       printLine (CENTRE 0 or 1)
//   console_probe wrapped TEXT           printWrapped
//   console_probe attributes FLAGS       setTextAttributes
//   console_probe ask QUESTION           askYesNo in raw mode, then "=yes" or "=no"
//   console_probe enter                  waitForEnter in raw mode, then "=returned"
//   console_probe raw                    one key in raw mode, then a line in normal mode
// The last two write "=raw" once raw mode is on.
//   console_probe dots TICKS             dots until TICKS ticks, then the tick count twice, 2.5 s apart
//   console_probe mode TEXT [PANEL]      showModeScreen, with PANEL as the front panel
//   console_probe menu FILE              the package menu on the packages of FILE, one
//                                        "name|dependency,...|description" per line

#include "console/ConsoleOutput.h"
#include "console/ConsoleState.h"
#include "console/DotTicker.h"
#include "console/ModeScreen.h"
#include "console/PackageMenu.h"
#include "console/Prompts.h"
#include "console/ProcessConsole.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Keys sent before raw mode is on would be discarded by it, so the tests
// wait for this line first.
void announceRawMode()
{
    puts("=raw");
    fflush(stdout);
}

PackageList readPackages(const char* path)
{
    PackageList packages;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        auto entry = std::make_unique<PackageEntry>();
        size_t first = line.find('|');
        size_t second = line.find('|', first + 1);
        entry->name = line.substr(0, first);
        std::string dependencies = line.substr(first + 1, second - first - 1);
        for (size_t start = 0; start < dependencies.size();) {
            size_t comma = dependencies.find(',', start);
            if (comma == std::string::npos)
                comma = dependencies.size();
            entry->dependencies.push_back({dependencies.substr(start, comma - start)});
            start = comma + 1;
        }
        entry->description = line.substr(second + 1);
        entry->selected = true;
        packages.push_back(std::move(entry));
    }
    return packages;
}

int runMenu(const char* path)
{
    PackageList packages = readPackages(path);
    bool install = PackageMenu(packages).run();
    printf("=%s", install ? "install" : "cancel");
    for (const auto& entry : packages)
        if (entry->selected)
            printf(" %s", entry->name.c_str());
    printf("\n");
    return 0;
}

int runDots(int ticks)
{
    int start = tickCount;
    startDots("Counting");
    while (tickCount - start < ticks)
        pause();
    stopDots();
    printf("=%d\n", tickCount - start);
    fflush(stdout);
    usleep(2500000);
    printf("=%d\n", tickCount - start);
    return 0;
}

int runRaw()
{
    ConsoleState state;
    enterRawMode(state);
    enterRawMode(state);
    announceRawMode();
    printf("=key %d\n", readKey());
    leaveRawMode(state);
    char line[80] = {};
    fflush(stdout);
    if (fgets(line, sizeof line, stdin))
        printf("=line %s", line);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string operation = argv[1];
    if (operation == "line" && argc == 4)
        printLine(argv[2], strlen(argv[2]), atoi(argv[3]) != 0);
    else if (operation == "wrapped" && argc == 3)
        printWrapped(argv[2]);
    else if (operation == "attributes" && argc == 3)
        setTextAttributes(atoi(argv[2]));
    else if (operation == "ask" && argc == 3) {
        enterRawMode(consoleState);
        printf("=%s\n", askYesNo(argv[2]) ? "yes" : "no");
    } else if (operation == "enter") {
        enterRawMode(consoleState);
        announceRawMode();
        waitForEnter();
        printf("=returned\n");
    } else if (operation == "raw")
        return runRaw();
    else if (operation == "dots" && argc == 3)
        return runDots(atoi(argv[2]));
    else if (operation == "mode" && argc >= 3) {
        if (argc == 4)
            frontPanelFd = open(argv[3], O_RDWR);
        showModeScreen(argv[2]);
    } else if (operation == "menu" && argc == 3)
        return runMenu(argv[2]);
    else
        return 2;
    return 0;
}
