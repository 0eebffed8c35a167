#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when every
# package is present it returns at once without touching apt.
set -euo pipefail

packages=(
  wine wine32:i386
  g++-mingw-w64-i686-posix mingw-w64-i686-dev
  cmake ninja-build pkg-config
  xvfb xauth xdotool imagemagick x11-utils
  libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 libvulkan1:i386 mesa-vulkan-drivers:i386
  pulseaudio pulseaudio-utils libpulse0:i386 sox
  locales nasm fonts-ipafont-gothic
  libz-mingw-w64-dev googletest
  clang libclang-rt-14-dev libpixman-1-dev libbenchmark-dev
  libpng-dev libjpeg-dev zlib1g-dev
  dpkg-dev devscripts
  qemu-user-static
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}; arch=${p#*:}; [ "$arch" = "$p" ] && arch=""
  q=$name; [ -n "$arch" ] && q="$name:$arch"
  status=$(dpkg-query -W -f='${Status}' "$q" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  missing+=(wine32:i386)
fi

# Source packages for the cross-built libraries: add deb-src next to the existing list.
src_list=/etc/apt/sources.list.d/korvex-deb-src.sources
if [ ! -f "$src_list" ]; then
  main_list=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 || true)
  if [ -n "$main_list" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$main_list" | as_root tee "$src_list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee /etc/apt/sources.list.d/korvex-deb-src.list >/dev/null
    as_root touch "$src_list"
  fi
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  echo "installing: ${missing[*]:-(source lists)}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  [ ${#missing[@]} -gt 0 ] && as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Wine's ANSI code page follows LANG; the Japanese locale must exist.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf-\?8$'; then
  as_root localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

# Some kernels (this project's CI machines among them) cannot run 32-bit x86 code at
# all. Wine's 32-bit loader then runs under qemu's user-mode emulation, registered
# for 32-bit x86 ELF files with the kernel's binfmt_misc (kernel state: every boot).
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  misc=/proc/sys/fs/binfmt_misc
  [ -f "$misc/register" ] || as_root mount -t binfmt_misc binfmt_misc "$misc"
  if [ ! -f "$misc/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:FOC' \
      | as_root tee "$misc/register" >/dev/null
  fi
  /usr/lib/wine/wine --version >/dev/null 2>&1 || { echo "install: 32-bit Wine cannot run on this machine" >&2; exit 1; }
  echo "install: 32-bit x86 programs run under qemu user-mode emulation on this kernel" >&2
fi
