#include "startup/KernelConsoleLevel.h"

#include <sys/klog.h>

namespace {

// The syslog action that sets the console's log level, and the level: a
// message reaches the console when its own level is below it, so 3 keeps
// the emergency, alert and critical levels (0 to 2) and holds back errors
// (3) and everything less severe.
constexpr int setConsoleLevel = 8;
constexpr int criticalAndAbove = 3;

} // namespace

void keepKernelMessagesOffConsole()
{
    klogctl(setConsoleLevel, nullptr, criticalAndAbove);
}
