#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when every
# package is present it returns at once without touching apt.
set -euo pipefail

packages=(
  wine wine32:i386 wine64
  g++-mingw-w64-i686-posix mingw-w64-i686-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  cmake ninja-build pkg-config python3
  xvfb xauth xdotool imagemagick x11-utils
  libgl1 libglx-mesa0 libgl1-mesa-dri libvulkan1 mesa-vulkan-drivers
  pulseaudio pulseaudio-utils libpulse0 sox
  locales nasm fonts-ipafont-gothic
  libz-mingw-w64-dev googletest
  clang libclang-rt-14-dev lld libpixman-1-dev libbenchmark-dev
  # the named baselines of the YUV and DXT benchmarks (linked into those benchmarks only)
  libyuv-dev libsquish-dev
  libpng-dev libjpeg-dev zlib1g-dev libvorbis-dev
  libtheora-dev libbullet-dev
  dpkg-dev devscripts ccache
  # MP3 test fixture, encoded at build time; Wine's DirectShow parser and decoder run on GStreamer
  lame gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

# What the 32-bit Wine runs the product's tests with: drawing, sound, and the GStreamer
# elements Wine's DirectShow uses (MP3 parsing and decoding, the AVI reader). Only where
# the kernel runs 32-bit code; elsewhere the 64-bit tree runs and the host's are enough.
# (wine32 itself stays on both kinds: the 64-bit prefix's set-up runs its 32-bit half.)
packages_i386=(
  libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 libvulkan1:i386 mesa-vulkan-drivers:i386
  libpulse0:i386
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
  # the 32-bit benchmark tree (configure.sh bench32): clang -m32 against the i386 C and
  # C++ libraries and the i386 builds of the libraries the engine links
  libc6-dev:i386 libgcc-12-dev:i386 libstdc++-12-dev:i386
  libpng-dev:i386 libjpeg-dev:i386 zlib1g-dev:i386 libvorbis-dev:i386 libbullet-dev:i386 libpixman-1-dev:i386
  libyuv-dev:i386 libsquish-dev:i386
)
# Where the kernel cannot run 32-bit code, the product's 32-bit tree runs its tests in a
# virtual machine instead (tools/vm): an emulated PC and the tool that makes its root.
packages_vm=(qemu-system-x86 debootstrap)
if [ "$("$(dirname "$0")/../wine/arch.sh")" = i686 ]; then
  packages+=("${packages_i386[@]}")
else
  packages+=("${packages_vm[@]}")
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

installed() {  # package[:arch]; an unqualified name means the machine's own arch (or arch all)
  local q=$1
  case "$q" in
    *:*) ;;
    *) dpkg-query -W -f='${Status}\n' "$q:$(dpkg --print-architecture)" 2>/dev/null | grep -q '^install ok installed$' && return 0 ;;
  esac
  [ "$(dpkg-query -W -f='${Status}' "$q" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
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

