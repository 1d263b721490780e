#pragma once

// Mounts "/proc", "/dev" (devtmpfs) and "/sys" and creates the mount points
// "/flash" and "/ram": what the first process of a bare kernel needs before
// anything else. Nothing is checked: a medium may already provide any of
// these.
void prepareKernelFileSystems();
