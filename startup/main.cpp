#include "base/BuildVersion.h"
#include "base/OutOfMemory.h"
#include "base/StandardStreams.h"

int main()
{
    installOutOfMemoryHandler();
    standardOutput() << "Router installer " << installerVersionText << endl;
    return 0;
}
