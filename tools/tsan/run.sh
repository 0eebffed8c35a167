#!/usr/bin/env bash
# Runs a ThreadSanitizer program with the kernel's address randomisation off for it.
# ThreadSanitizer expects the program's mappings in fixed ranges; a kernel that
# randomises more address bits than it knows (vm.mmap_rnd_bits above 28) puts them
# elsewhere and the program stops at once with "unexpected memory mapping". Where the
# personality call is refused (some containers), the program runs as it is.
arch=$(uname -m)
if setarch "$arch" -R true 2>/dev/null; then
  exec setarch "$arch" -R "$@"
fi
exec "$@"
