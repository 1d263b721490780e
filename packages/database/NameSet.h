#pragma once

#include "base/TextOrder.h"

// Package names of the old installation with their userDisabled flag: what
// disk preparation keeps and every package installation honours.
using NameSet = TextMap<bool>;
