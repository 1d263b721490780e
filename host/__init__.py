"""What the host tools, the tests, the demo and the benchmarks share: the
build's programs (host.build), private network namespaces (host.netns) and
small signed packages (host.packages). The media live in the media package,
the virtual machines in vm; all three are imported from the source root."""
