#!/usr/bin/env bash
# Prints the Windows architecture whose programs Wine can run on this machine: i686
# (the product's) when the kernel runs 32-bit x86 code, else x86_64. Some kernels
# (this workplace's among them) have no 32-bit compatibility mode at all; there the
# same sources are built for 64-bit Windows as well, and that build is what runs.
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo i686
else
  echo x86_64
fi
