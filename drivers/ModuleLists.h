#pragma once

// The driver modules the installer tries, as paths under the running
// kernel's module directory. Each list ends with a null entry and is loaded
// in its order; where several are loaded, always disk, then USB, then FAT.
// The paths are data in ModuleLists.txt, which the media builders read too.

// The network card driver, loaded at start-up in every mode, and the
// common network cards' drivers loaded right after it.
extern const char* const networkModule;
extern const char* const networkCardModules[];

extern const char* const diskModules[];
extern const char* const usbModules[];
extern const char* const fatModules[];
