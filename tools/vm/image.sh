#!/usr/bin/env bash
# Builds the guest that runs the product's 32-bit tree where this machine's kernel cannot
# execute 32-bit x86 code: a Debian amd64 system of this machine's own release, whose
# stock kernel can, with 32-bit Wine and what the Windows tests use (virtual display,
# null sound sink, Mesa, GStreamer) and nothing to build with. tools/vm/run-ctest.sh
# boots it under full-system emulation.
#
#   tools/vm/image.sh        prints the guest's folder on its last line
#
# The guest is cached outside the tree like the cross-built libraries, keyed by this
# script (its package list) and the guest's init, so a changed recipe builds anew and
# an unchanged one is reused. The folder holds vmlinuz, initrd.img and root.img (a sparse
# ext4 image made from the root folder by mke2fs, no loop mount). Packages come from the
# mirror this machine's own apt sources name, read here at run time. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
key=$(cat "$0" "$here/guest-init.sh" <(echo "$release") | sha256sum | cut -c1-12)
vm=$cache/vm-i686-$key
[ -f "$vm/.complete" ] && { echo "$vm"; exit 0; }

"$root/tools/setup/install-packages.sh" >&2
mkdir -p "$cache"
exec 9>"$cache/vm-image.lock"
flock 9
[ -f "$vm/.complete" ] && { echo "$vm"; exit 0; }

# What the tests run with in the guest: the packages tools/setup/install-packages.sh
# installs for running the Windows tests on a 32-bit-capable machine, without compilers
# or libraries to build against (the tree arrives built), plus the kernel and ctest.
packages=(
  linux-image-amd64 initramfs-tools kmod iproute2 procps
  cmake
  wine wine32:i386 wine64
  xvfb xauth xdotool x11-utils
  libgl1 libglx-mesa0 libgl1-mesa-dri libvulkan1 mesa-vulkan-drivers
  pulseaudio pulseaudio-utils libpulse0 sox
  locales fonts-ipafont-gothic
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 libvulkan1:i386 mesa-vulkan-drivers:i386
  libpulse0:i386 gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
)

log=$cache/vm-image.log
: >"$log"
step() { echo "vm image: $* ($(date -u +%T))" >&2; }
fail() { echo "vm image: FAILED: $* (log: $log)" >&2; tail -30 "$log" >&2; exit 1; }

# This machine's Debian mirror: the first deb source of its release that is not the
# security archive, from the deb822 files or the one-line list.
host_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v release="$release" '
      /^Types:/  { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
      /^URIs:/   { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if (deb && $i == release) print uri }
      /^$/       { deb = 0; uri = "" }
    ' "$f"
  done
  [ -f /etc/apt/sources.list ] &&
    sed -n "s/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) $release .*/\2/p" /etc/apt/sources.list
  return 0
}
mirror=$(host_mirror | grep -v security | head -n1)
[ -n "$mirror" ] || fail "no $release mirror in this machine's apt sources"
# An apt proxy of this machine also serves debootstrap's downloads.
proxy=$(apt-config dump 2>/dev/null | sed -n 's/^Acquire::http::Proxy "\(.*\)";$/\1/p' | head -n1)
[ -n "$proxy" ] && [ "$proxy" != DIRECT ] && export http_proxy=$proxy

# Removes a guest folder, after taking away any file system an interrupted build left
# bound into its root.
forget() {
  awk -v d="$1/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r | while read -r m; do
    umount -l "$m"
  done
  rm -rf "$1"
}
# A half-made guest from an interrupted run is started again from nothing.
forget "$vm"
mkdir -p "$vm"
dir=$vm/root
step "base system ($release)"
debootstrap --variant=minbase "$release" "$dir" "$mirror" >>"$log" 2>&1 || fail "debootstrap"

# The same package sources and apt proxy as this machine (binary sources only).
rm -f "$dir/etc/apt/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -qx 'Types: deb' "$f" && cp "$f" "$dir/etc/apt/sources.list.d/"
done
[ -f /etc/apt/sources.list ] && grep '^deb ' /etc/apt/sources.list >"$dir/etc/apt/sources.list"
apt-config dump 2>/dev/null | grep -i '^Acquire::[a-z]*::Proxy' >"$dir/etc/apt/apt.conf.d/01host-proxy" || true

# The chroot gets the kernel's file systems, taken away again on any exit; no service
# starts inside it.
mounted=()
unmount_all() { local m; for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done; mounted=(); }
trap unmount_all EXIT
for m in /proc /sys /dev /dev/pts; do
  mkdir -p "$dir$m" && mount --bind "$m" "$dir$m" && mounted=("$dir$m" "${mounted[@]}")
done
printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
chmod +x "$dir/usr/sbin/policy-rc.d"
in_guest() { chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@" >>"$log" 2>&1; }

step "packages"
in_guest dpkg --add-architecture i386 || fail "adding i386"
in_guest apt-get update -q || fail "apt-get update"
in_guest apt-get install -y -q --no-install-recommends "${packages[@]}" || fail "apt-get install"
in_guest apt-get clean
# Wine's ANSI code page follows LANG: the Japanese locale must exist, as on the host.
in_guest localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 || fail "ja_JP locale"
rm -f "$dir/usr/sbin/policy-rc.d"
unmount_all
trap - EXIT

# What a booted system would otherwise make for itself, and the guest's own init.
echo korvex-vm >"$dir/etc/hostname"
printf '127.0.0.1 localhost korvex-vm\n::1 localhost\n' >"$dir/etc/hosts"
[ -s "$dir/etc/machine-id" ] || head -c16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/etc/machine-id"
printf '/dev/vda / ext4 rw 0 1\n' >"$dir/etc/fstab"
install -m 755 "$here/guest-init.sh" "$dir/usr/local/sbin/korvex-vm-init"

kernel=$(ls "$dir"/boot/vmlinuz-* | sort -V | tail -n1)
cp "$kernel" "$vm/vmlinuz"
cp "$dir/boot/initrd.img-${kernel##*/vmlinuz-}" "$vm/initrd.img" || fail "no initramfs for $kernel"

step "disk image"
mke2fs -q -t ext4 -L korvex-vm -d "$dir" "$vm/root.img" 16G >>"$log" 2>&1 || fail "mke2fs"
rm -rf "$dir"
# Guests of older recipes are not used again.
for old in "$cache"/vm-i686-*; do
  [ "$old" = "$vm" ] || forget "$old"
done
touch "$vm/.complete"
step "ready"
echo "$vm"
