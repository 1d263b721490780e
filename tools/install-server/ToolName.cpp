#include "tools/common/CommandLine.h"

const char* const commandLineTool = "install-server";
