#!/usr/bin/env bash
# Configures a build tree. Installs what is missing and cross-builds the libraries
# first (both idempotent).
#   tools/configure.sh wine DIR    Windows build that Wine runs here (tests run)
#   tools/configure.sh win32 DIR   the product's 32-bit Windows build (tests run only
#                                  where this machine can execute 32-bit x86 code)
#   tools/configure.sh native DIR  host clang, sanitizers and fuzzers (pure code)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: configure.sh wine|win32|native DIR [cmake args...]}
dir=${2:?usage: configure.sh wine|win32|native DIR [cmake args...]}
shift 2
"$root/tools/setup/install-packages.sh" >&2

cross() {
  local arch=$1; shift
  local deps
  local cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
  mkdir -p "$cache"
  # One library build at a time: concurrent configures wait for the first.
  deps=$(flock "$cache/deps-$arch.lock" "$root/tools/setup/build-deps.sh" "$arch" | tail -n1)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" -DKORVEX_DEPS_DIR="$deps" "$@" >/dev/null
}

case "$kind" in
  wine)
    arch=$("$root/tools/wine/arch.sh")
    if [ "$arch" != i686 ]; then
      echo "configure: this machine cannot execute 32-bit x86 code, so the Wine tree is $arch:" \
           "code must be pointer-size clean; 32-bit layout checks belong under" \
           "'#if defined(_WIN32) && !defined(_WIN64)'; the product's 32-bit tree: configure.sh win32 DIR" >&2
    fi
    cross "$arch" "$@"
    ;;
  win32) cross i686 "$@" ;;
  native)
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVEX_FUZZ=ON "$@" >/dev/null
    ;;
  *) echo "configure.sh: unknown tree '$kind'" >&2; exit 2 ;;
esac
