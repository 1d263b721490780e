#include "drivers/ModuleLists.h"

// Written by the build from ModuleLists.txt: the definitions of the lists.
#include "ModuleListsData.inc"
