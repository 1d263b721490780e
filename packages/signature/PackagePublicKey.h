#pragma once

#include "packages/signature/MontgomeryLadder.h"

// The x-coordinate of the package signer's public point, little-endian.
// The build compiles it in from the PACKAGE_PUBLIC_KEY setting, or from a
// development key pair it generates in the build tree when none is given.
extern const CurveBytes packagePublicKey;
