#!/usr/bin/env bash
# Configures a build tree. Installs what is missing and cross-builds the libraries
# first (both idempotent).
#   tools/configure.sh wine DIR    Windows build that Wine runs here (tests run)
#   tools/configure.sh win32 DIR   the product's 32-bit Windows build (tests run only
#                                  where this machine can execute 32-bit x86 code)
#   tools/configure.sh native DIR  host clang, sanitizers and fuzzers (pure code)
#   tools/configure.sh tsan DIR    host clang with ThreadSanitizer: the tests of the
#                                  units several threads touch (target thread_tests)
#   tools/configure.sh bench DIR   host clang, optimised as the product is built and
#                                  uninstrumented: what the benchmarks measure (64-bit)
#   tools/configure.sh bench32 DIR the same with -m32 (only where this machine can
#                                  execute 32-bit x86 code)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: configure.sh wine|win32|native|tsan|bench|bench32 DIR [cmake args...]"
kind=${1:?$usage}
dir=${2:?$usage}
shift 2
"$root/tools/setup/install-packages.sh" >&2

# Compiler cache: paths under the source root are hashed relative to it, so work trees
# of the same sources in other folders share their objects; the tests' precompiled
# header is hashed by its contents, not its time.
launcher=()
if command -v ccache >/dev/null; then
  cache_env="CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=true;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
  launcher=("-DCMAKE_C_COMPILER_LAUNCHER=env;$cache_env;ccache" "-DCMAKE_CXX_COMPILER_LAUNCHER=env;$cache_env;ccache")
fi

cross() {
  local arch=$1; shift
  local deps
  local cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
  mkdir -p "$cache"
  # One library build at a time: concurrent configures wait for the first.
  deps=$(flock "$cache/deps-$arch.lock" "$root/tools/setup/build-deps.sh" "$arch" | tail -n1)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" -DKORVEX_DEPS_DIR="$deps" "${launcher[@]}" "$@" >/dev/null
}

# The benchmark tree: the product's optimisation and floating-point flags (the Windows
# build's -O2 -msse2 -mfpmath=sse), no sanitizers, no fuzzers.
release() {
  local width=$1; shift
  local flags="$width -msse2 -mfpmath=sse"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVEX_SANITIZE=OFF -DKORVEX_FUZZ=OFF \
    -DCMAKE_C_FLAGS="${flags# }" -DCMAKE_CXX_FLAGS="${flags# }" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${launcher[@]}" "$@" >/dev/null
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
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVEX_FUZZ=ON "${launcher[@]}" "$@" >/dev/null
    ;;
  # Optimised a little: ThreadSanitizer's checks on every access make -O0 code slow.
  tsan)
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
      -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKORVEX_SANITIZE=thread -DKORVEX_FUZZ=OFF "${launcher[@]}" "$@" >/dev/null
    ;;
  bench) release "" "$@" ;;
  bench32)
    if [ "$("$root/tools/wine/arch.sh")" != i686 ]; then
      echo "configure.sh: this machine cannot execute 32-bit x86 code: no bench32 tree here" >&2
      exit 2
    fi
    # The 32-bit libraries sit in the multiarch folders; pkg-config must find theirs.
    PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
      release -m32 -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu -DCMAKE_EXE_LINKER_FLAGS=-m32 "$@"
    ;;
  *) echo "configure.sh: unknown tree '$kind'" >&2; exit 2 ;;
esac
