# Common settings for every target built from this project's own sources.

if(ENABLE_SANITIZERS)
  set(SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

# project_target(TARGET [INSTALLER]): warnings as errors, sanitizers when on,
# and the source root on the include path. INSTALLER marks code that runs
# inside the installer binary, which is built without exceptions.
function(project_target target)
  cmake_parse_arguments(PT "INSTALLER" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wno-missing-field-initializers -Werror ${SANITIZER_FLAGS})
  target_link_options(${target} PRIVATE ${SANITIZER_FLAGS})
  get_target_property(kind ${target} TYPE)
  if(NOT kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  endif()
  if(PT_INSTALLER)
    target_compile_options(${target} PRIVATE -fno-exceptions)
  endif()
endfunction()

# installer_library(NAME [DEPENDS lib...]): one subsystem folder as a static
# library of every .cpp in it, except main.cpp.
function(installer_library name)
  cmake_parse_arguments(IL "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A subsystem with nothing built yet still takes part in the link graph.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${IL_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  project_target(${name} INSTALLER)
  target_link_libraries(${name} PUBLIC ${IL_DEPENDS})
endfunction()

# add_child_folders([EXCEPT name...]): add_subdirectory for every folder
# beside the calling CMakeLists.txt that has a CMakeLists.txt of its own.
function(add_child_folders)
  cmake_parse_arguments(AC "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${children})
    get_filename_component(leaf ${dir} NAME)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND NOT leaf IN_LIST AC_EXCEPT)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# link_statically(TARGET): a program that runs where there are no shared
# libraries (the first process of a bare kernel, a new root of its own) is
# linked statically, and the build fails if it still names a program
# interpreter. Sanitizer builds cannot link statically and leave
# INSTALLER_STATIC off.
function(link_statically target)
  if(INSTALLER_STATIC)
    target_link_options(${target} PRIVATE -static)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh -c "! readelf -l \"$1\" | grep -q INTERP || { echo \"$2 is not static\" >&2; exit 1; }" _ $<TARGET_FILE:${target}> ${target}
      VERBATIM)
  endif()
endfunction()
