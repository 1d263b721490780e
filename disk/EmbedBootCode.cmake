# Turns the assembled boot program into a C++ array of exactly SIZE bytes,
# padded with zeros, and stops the build when the program is larger.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR length "${digits} / 2")
if(length GREATER SIZE)
  message(FATAL_ERROR "the boot program has ${length} bytes; the boot record has room for ${SIZE}")
endif()
string(REGEX REPLACE "(..)" "0x\\1, " initialiser "${bytes}")
file(WRITE "${OUTPUT}" "// Made at build time from disk/BootCode.s (${length} bytes).\n#include \"disk/BootCode.h\"\n\nconst uint8_t bootCode[bootCodeSize] = {${initialiser}};\n")
