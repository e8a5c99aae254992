#!/usr/bin/env bash
# Installs everything the two builds and the tests need on a fresh Debian 12, as root.
# Quick when everything is already there: it only calls apt when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format git
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  googletest
  wine wine32:i386
  xvfb openbox xdotool x11-utils imagemagick python3-xlib
  hyperfine time valgrind gawk mawk perl sed python3 gnuplot-nox patch strace ripgrep sd
  pandoc man-db bash-completion zsh fish lintian
  libpcre2-dev libhyperscan-dev dpkg-dev
)

# The Windows build compiles PCRE2 from Debian's own source package (apt-get source), which
# needs the source lines beside the binary ones. Prints 1 when it had to add them.
enable_source_lists() {
  if grep -Eqs '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
    return 0
  fi
  [ "$(id -u)" = 0 ] || { echo "setup: run as root to enable the deb-src lines" >&2; exit 1; }
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
  done
  if [ -s /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/tarnwick-src.list
  fi
  echo 1
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sources_added=$(enable_source_lists)

if [ ${#missing[@]} -gt 0 ] || [ -n "$sources_added" ]; then
  [ "$(id -u)" = 0 ] || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# The mingw build uses the posix thread model so that std::thread and thread_local work.
for tool in i686-w64-mingw32-g++ i686-w64-mingw32-gcc; do
  if [ -e "/usr/bin/$tool-posix" ]; then
    update-alternatives --set "$tool" "/usr/bin/$tool-posix" >/dev/null 2>&1 || true
  fi
done
echo "setup: all tools present"
