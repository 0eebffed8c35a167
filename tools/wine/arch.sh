#!/usr/bin/env bash
# Prints the Windows architecture whose programs Wine can run on this machine: i686
# (the product's) when the kernel runs 32-bit x86 code, else x86_64. Some kernels
# (this workplace's among them) have no 32-bit compatibility mode at all; there the
# same sources are built for 64-bit Windows as well, and that build is what runs.
#
# The answer comes from the kernel, not from Wine, so it is the same before Wine is
# installed (the installer asks it which packages to fetch) and after: a 93-byte static
# 32-bit x86 program that only calls exit(0) is written out and started.
set -u

probe_bytes() {
  # ELF header: 32-bit, little-endian, executable, i386, entry 0x08048054.
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'
  # One loadable, executable segment: the whole 93-byte file at 0x08048000.
  printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
  printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
  # mov eax, 1 (exit); xor ebx, ebx; int 0x80
  printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80'
}

kernel_runs_i386() {
  local dir probe status
  for dir in "${TMPDIR:-/tmp}" /dev/shm "$HOME"; do
    [ -d "$dir" ] && [ -w "$dir" ] || continue
    probe=$(mktemp "$dir/korvex-i386-probe.XXXXXX" 2>/dev/null) || continue
    # A folder mounted without program execution says nothing of the kernel: a shell
    # script must start there first.
    printf '#!/bin/sh\nexit 0\n' >"$probe" && chmod +x "$probe"
    if ! "$probe" 2>/dev/null; then
      rm -f "$probe"
      continue
    fi
    probe_bytes >"$probe"
    "$probe" 2>/dev/null
    status=$?
    rm -f "$probe"
    [ "$status" = 0 ]
    return
  done
  return 1
}

# A registered user-mode emulator (qemu-user-binfmt) would start the probe too, but
# Wine does not run under it: there only Wine's own 32-bit loader can tell.
emulated_i386() {
  local entry
  for entry in /proc/sys/fs/binfmt_misc/*i386* /proc/sys/fs/binfmt_misc/*i486*; do
    [ -f "$entry" ] && head -n1 "$entry" | grep -qx enabled && return 0
  done
  return 1
}

wine32_runs() {
  [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

if emulated_i386; then
  wine32_runs && echo i686 || echo x86_64
elif kernel_runs_i386; then
  echo i686
else
  echo x86_64
fi
