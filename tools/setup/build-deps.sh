#!/usr/bin/env bash
# Cross-builds the third-party static libraries for 32-bit Windows from Debian's source
# packages into a cache outside the tree. The cache folder is keyed by this script and
# the toolchain file, so a changed recipe builds anew and an unchanged one is reused.
# Usage: build-deps.sh i686|x86_64. Prints the install prefix on its last line.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
arch=${1:-i686}
triplet=$arch-w64-mingw32
toolchain=$root/cmake/toolchain-mingw-$arch.cmake
[ -f "$toolchain" ] || { echo "build-deps: unknown architecture '$arch'" >&2; exit 2; }
cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
key=$(cat "$0" "$toolchain" | sha256sum | cut -c1-12)
prefix=$cache/deps-$arch-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

src=$cache/src
work=$cache/work-$arch-$key
mkdir -p "$src" "$work"
rm -rf "$prefix"
mkdir -p "$prefix"
log=$cache/build-deps-$arch.log
: >"$log"
jobs=$(nproc)
export CFLAGS="-O2 -msse2 -mfpmath=sse" CXXFLAGS="-O2 -msse2 -mfpmath=sse"

step() { echo "build-deps: $*" >&2; }
fail() { echo "build-deps: FAILED: $* (log: $log)" >&2; tail -30 "$log" >&2; exit 1; }

# Fetch and unpack a source package (Debian patches applied). The newest listed
# version is not always served (a security update may be missing), so fall back.
unpack() {
  local pkg=$1 dir
  dir=$(ls -d "$work/$pkg"-*/ 2>/dev/null | head -n1 || true)
  if [ -n "$dir" ]; then echo "${dir%/}"; return; fi
  local ok=""
  for ver in $(apt-cache showsrc "$pkg" | awk '/^Version:/{print $2}' | sort -rV); do
    if (cd "$src" && apt-get source -q --download-only "$pkg=$ver" >>"$log" 2>&1); then ok=$ver; break; fi
  done
  [ -n "$ok" ] || fail "no source of $pkg could be fetched"
  local dsc
  dsc=$(ls "$src/${pkg}_${ok#*:}.dsc")
  (cd "$work" && dpkg-source -x "$dsc" >>"$log" 2>&1) || fail "unpacking $pkg"
  ls -d "$work/$pkg"-*/ | head -n1 | sed 's:/$::'
}

cmake_lib() {  # name source-dir [cmake args...]
  local name=$1 dir=$2; shift 2
  step "$name"
  cmake -S "$dir" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" "$@" >>"$log" 2>&1 || fail "configure $name"
  ninja -C "$work/build-$name" -j"$jobs" >>"$log" 2>&1 || fail "build $name"
  ninja -C "$work/build-$name" install >>"$log" 2>&1 || fail "install $name"
}

zlib_args=(-DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include)

cmake_lib png "$(unpack libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF "${zlib_args[@]}"
[ -f "$prefix/lib/libpng.a" ] || cp "$prefix/lib/libpng16.a" "$prefix/lib/libpng.a"

cmake_lib jpeg "$(unpack libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_JPEG8=ON \
  -DWITH_TURBOJPEG=OFF -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_SYSTEM_PROCESSOR=$arch

cmake_lib ogg "$(unpack libogg)" -DBUILD_SHARED_LIBS=OFF -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF

cmake_lib vorbis "$(unpack libvorbis)" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
  -DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a"

# libtheora has autotools only.
step theora
theora=$(unpack libtheora)
mkdir -p "$work/build-theora"
(cd "$work/build-theora" && "$theora/configure" --host=$triplet --prefix="$prefix" \
   --disable-shared --enable-static --disable-examples --disable-oggtest --disable-vorbistest \
   --disable-sdltest --disable-spec --disable-doc --with-ogg="$prefix" \
   CC=$triplet-gcc-posix CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
   OGG_CFLAGS="-I$prefix/include" OGG_LIBS="-L$prefix/lib -logg" >>"$log" 2>&1) || fail "configure theora"
make -C "$work/build-theora/lib" -j"$jobs" >>"$log" 2>&1 || fail "build theora"
make -C "$work/build-theora/lib" install >>"$log" 2>&1 || fail "install theora"
make -C "$work/build-theora/include" install >>"$log" 2>&1 || fail "install theora headers"

cmake_lib bullet "$(unpack bullet)" -DBUILD_SHARED_LIBS=OFF -DBUILD_BULLET2_DEMOS=OFF \
  -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF \
  -DBUILD_PYBULLET=OFF -DBUILD_BULLET3=OFF -DINSTALL_LIBS=ON -DUSE_GLUT=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_PythonLibs=TRUE

for l in png jpeg ogg vorbis vorbisfile vorbisenc theoradec theoraenc theora BulletDynamics BulletCollision LinearMath; do
  [ -f "$prefix/lib/lib$l.a" ] || fail "lib$l.a missing after the build"
done
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
