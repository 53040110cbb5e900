#!/usr/bin/env bash
# Builds the bridge, its tools and its tests for another processor and runs
# the whole unit and end-to-end suite on this machine under user-mode
# emulation (qemu-user), or for Windows under Wine.
#
#   scripts/cross-test.sh aarch64     64-bit ARM Linux, in build-aarch64/
#   scripts/cross-test.sh windows     64-bit Windows (MinGW-w64), in build-windows/
#                                     (scripts/windows-test.sh)
#
# The cross compiler and the emulator are Debian packages of this machine.
# The libraries the build links are the target's own Debian packages,
# downloaded with a private apt state under build-aarch64/apt (this machine's
# package set and architectures stay as they are) and unpacked into
# build-aarch64/sysroot, which the compiler links against and the emulator
# loads from. Run as root it installs what is missing; otherwise it names the
# packages to install and exits with 2.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-packages.sh

usage() {
  echo "usage: scripts/cross-test.sh aarch64|windows" >&2
  exit 2
}
[ $# -eq 1 ] || usage
case "$1" in
  windows) exec scripts/windows-test.sh ;;
  aarch64)
    triple=aarch64-linux-gnu
    debian_arch=arm64
    emulator=qemu-aarch64
    ;;
  *) usage ;;
esac

out="$PWD/build-$1"
sysroot="$out/sysroot"
aptdir="$out/apt"

# What runs on this machine: the build, the cross compiler, the emulator and
# the tools the end-to-end tests drive (tmux for the window).
host_packages=(cmake make tmux pkg-config "g++-$triple" qemu-user)
# What the build links, as the target's packages (the find_package and
# pkg_check_modules calls of the CMakeLists.txt files), and the C++ run-time
# the emulated programs load.
target_packages=(libgtest-dev libgmock-dev libncurses-dev libpng-dev zlib1g-dev
                 libcpp-httplib-dev nlohmann-json3-dev libzstd-dev libstdc++6)

need_packages cross-test "${host_packages[@]}"

# --- the sysroot -------------------------------------------------------------
# apt with its own state: the target architecture as its only one.
write_apt_config() {
  write_private_apt "$aptdir" deb "APT::Architecture \"$debian_arch\";" \
    "APT::Architectures { \"$debian_arch\"; };" 'APT::Install-Recommends "false";'
  mkdir -p "$aptdir/debs"
}

# The packages and every package they depend on, at the versions apt picks.
resolve_packages() {
  APT_CONFIG="$aptdir/apt.conf" apt-get install -s -qq "${target_packages[@]}" |
    sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p'
}

make_sysroot() {
  echo "== $debian_arch sysroot: ${target_packages[*]} and what they depend on" >&2
  write_apt_config
  APT_CONFIG="$aptdir/apt.conf" apt-get update -qq
  local resolved
  mapfile -t resolved < <(resolve_packages)
  [ ${#resolved[@]} -gt 0 ] || { echo "cross-test: apt found none of ${target_packages[*]}" >&2; exit 1; }
  (cd "$aptdir/debs" && APT_CONFIG="$aptdir/apt.conf" apt-get download -qq "${resolved[@]}")
  rm -rf "$sysroot"
  # The target's layout: /lib, /bin and /sbin are links into /usr, so a
  # library shipped in /lib and one shipped in /usr/lib meet in one folder.
  mkdir -p "$sysroot/usr/lib" "$sysroot/usr/bin" "$sysroot/usr/sbin"
  ln -s usr/lib "$sysroot/lib"
  ln -s usr/bin "$sysroot/bin"
  ln -s usr/sbin "$sysroot/sbin"
  local deb
  for deb in "$aptdir"/debs/*.deb; do
    dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$sysroot"
  done
  # Links that name an absolute path mean the target's root: point them into
  # the sysroot, not at this machine's own files.
  local link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$sysroot$target" "$link"
  done < <(find "$sysroot" -type l -lname '/*' -print0)
  printf '%s\n' "${target_packages[@]}" >"$sysroot/.packages"
}

if ! cmp -s <(printf '%s\n' "${target_packages[@]}") "$sysroot/.packages" 2>/dev/null; then
  make_sysroot
fi

# --- build and test ----------------------------------------------------------
jobs=$(nproc)
jobs=$(( jobs > 8 ? 8 : jobs ))
echo "== build-$1: configure and build" >&2
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triple.cmake" -DMARLQUIN_SYSROOT="$sysroot" \
  -DMARLQUIN_BENCH=OFF >/dev/null
cmake --build "$out" -j "$jobs" >/dev/null

echo "== build-$1: tests under $emulator" >&2
# The emulated programs run several times slower than native ones: every
# wait of the tests gets a longer bound (the checks stay the same).
export MARLQUIN_TEST_TIME_SCALE="${MARLQUIN_TEST_TIME_SCALE:-4}"
ctest --test-dir "$out" --output-on-failure --no-tests=error -j "$jobs" --timeout 1200
echo "Cross test ($1) passed." >&2
