#!/usr/bin/env bash
# Makes sure the Debian packages that the build, the tests and the demo need
# are installed: installs the missing ones when run as root, otherwise names
# them and fails.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libpng-dev
          tmux pkg-config libcpp-httplib-dev nlohmann-json3-dev libzstd-dev clang
          clang-format
          # scripts/check-layers.py and its test; the browser view's viewers
          # benchmark (clients with a small window).
          python3
          # nft cuts a test client's connection without a FIN or RST.
          nftables iproute2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The browser tests: Chromium, and Node.js with npm (any Node.js that has
# npm will do, so they are looked for as commands).
[ -x /usr/bin/chromium ] || missing+=(chromium)
command -v npm >/dev/null || missing+=(nodejs npm)
# The Windows stage of scripts/test.sh (the MinGW-w64 build under Wine):
# installed with the rest when root; otherwise named, and the stage is
# skipped without them.
# socat makes the Windows stage's null-modem pairs of pseudo-terminals.
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 socat)
windows_missing=()
for p in "${windows_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    windows_missing+=("$p")
done
if [ ${#windows_missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    missing+=("${windows_missing[@]}")
  else
    echo "For the Windows stage: sudo apt-get install ${windows_missing[*]}" >&2
  fi
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
