#pragma once

#include "packages/database/InstalledPackage.h"

// Fills what the database directory "/flash/var/pdb/" + name + "/" says
// about record: its metadata files when no image gave it a version, its
// markers and a scheduled action.
void loadRecordState(InstalledPackage& record);
