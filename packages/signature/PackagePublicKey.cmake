# Writes the source that defines packagePublicKey from a 32-byte public key
# file. Included by the build, or run with -P and -DKEY_FILE= -DOUTPUT=.

function(write_public_key_source key_file output)
  file(READ "${key_file}" key_hex HEX)
  string(LENGTH "${key_hex}" key_length)
  if(NOT key_length EQUAL 64)
    message(FATAL_ERROR "${key_file} is no public key: it must hold exactly 32 bytes")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " key_bytes "${key_hex}")
  file(WRITE "${output}.new"
    "// Generated from ${key_file}.\n#include \"packages/signature/PackagePublicKey.h\"\n\n"
    "const CurveBytes packagePublicKey = {${key_bytes}};\n")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  write_public_key_source("${KEY_FILE}" "${OUTPUT}")
endif()
