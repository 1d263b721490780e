#pragma once

#include "packages/database/NameSet.h"

// Fills names from the package database of the old system at "/flash": every
// enabled package, and every package the user disabled (userDisabled true).
// Packages disabled for any other reason are not remembered.
void readPackageStates(NameSet& names);
