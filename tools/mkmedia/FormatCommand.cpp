// mkmedia format DEVICE_OR_IMAGE [--label TEXT]: writes an empty ext2/ext3
// file system named "system"; TEXT is the progress line's label. The line is
// redrawn in place only on a terminal; a pipe or a log gets its final state.
// Success means every block reached the device (flushed and closed).
#include "tools/mkmedia/MediaCommand.h"

#include "disk/FormatPartition.h"

#include <unistd.h>

int formatCommand(int argc, char** argv)
{
    std::string usage = usageText(commandNamed(argv[0]));
    CommandArguments arguments;
    int code = exitOk;
    if (!parseCommandLine(argc, argv, {{"label", true}}, usage.c_str(), arguments, code))
        return code;
    if (arguments.positional.size() != 1 || arguments.positional[0][0] == '-')
        return usageError(argv[0], "one device or image is required", usage.c_str());
    const char* path = arguments.positional[0].c_str();
    const std::string* label = arguments.last("label");
    if (!checkWritableTarget(path))
        return exitFailed;
    ProgressLine line = isatty(STDOUT_FILENO) ? ProgressLine::redrawn : ProgressLine::finalOnly;
    return formatPartition(path, label ? label->c_str() : "Formatting disk", line) ? exitOk : exitFailed;
}
