# Turns the assembled boot program into a C++ array of bootCodeSize bytes,
# padded with zeros; the compiler stops the build when the program is larger,
# so the room has one home, disk/BootCode.h.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR length "${digits} / 2")
string(REGEX REPLACE "(..)" "0x\\1, " initialiser "${bytes}")
file(WRITE "${OUTPUT}" "// Made at build time from disk/BootCode.s (${length} bytes).\n#include \"disk/BootCode.h\"\n\nstatic_assert(${length} <= bootCodeSize, \"the boot program is larger than the boot record's room for it\");\n\nconst uint8_t bootCode[bootCodeSize] = {${initialiser}};\n")
