#!/usr/bin/env bash
# Configures a build tree: `tools/configure.sh wine DIR` (32-bit Windows, tests under
# Wine) or `tools/configure.sh native DIR` (host clang with sanitizers and fuzzers).
# Installs what is missing and cross-builds the libraries first (both idempotent).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: configure.sh wine|native DIR [cmake args...]}
dir=${2:?usage: configure.sh wine|native DIR [cmake args...]}
shift 2
"$root/tools/setup/install-packages.sh" >&2
case "$kind" in
  wine)
    deps=$("$root/tools/setup/build-deps.sh" | tail -n1)
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DKORVEX_DEPS_DIR="$deps" "$@" >/dev/null
    ;;
  native)
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVEX_FUZZ=ON "$@" >/dev/null
    ;;
  *) echo "configure.sh: unknown tree '$kind'" >&2; exit 2 ;;
esac
