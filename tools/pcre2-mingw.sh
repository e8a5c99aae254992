#!/usr/bin/env bash
# Builds a static 8-bit PCRE2 with its JIT for the 32-bit Windows build, from Debian's own source
# package. The win32 configure runs it once per build tree; a second run finds the stamp and
# returns at once.
#
# Usage: tools/pcre2-mingw.sh DEST TOOLCHAIN_FILE
#   DEST/src      the unpacked source package (Debian's patches applied by dpkg-source)
#   DEST/build    the cross build
#   DEST/install  include/pcre2.h and lib/libpcre2-8.a, what the Windows build links
# Needs the deb-src lines that tools/setup.sh enables, dpkg-dev, cmake, ninja and mingw-w64.
set -euo pipefail
dest=$1
toolchain=$2
stamp="$dest/install/.built"
[ -f "$stamp" ] && exit 0

rm -rf "$dest"
mkdir -p "$dest/download"
cd "$dest/download"
# The candidate first; a mirror may list a security update whose files it does not have yet,
# so the other listed versions follow, newest first.
fetched=""
for version in "" $(apt-cache showsrc pcre2 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
  if apt-get source -d -qq "pcre2${version:+=$version}" >"$dest/download.log" 2>&1; then
    fetched=yes
    break
  fi
  rm -f ./*.dsc
done
if [ -z "$fetched" ]; then
  cat "$dest/download.log" >&2
  echo "pcre2-mingw: apt-get source pcre2 failed; run tools/setup.sh as root to enable the deb-src lines" >&2
  exit 1
fi
dsc=$(ls ./*.dsc | head -n 1)
dpkg-source -x "$dsc" "$dest/src" >"$dest/unpack.log" 2>&1 || { cat "$dest/unpack.log" >&2; exit 1; }

cmake -S "$dest/src" -B "$dest/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$dest/install" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
  -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF \
  -DPCRE2_SUPPORT_LIBEDIT=OFF >"$dest/configure.log" 2>&1 || { cat "$dest/configure.log" >&2; exit 1; }
cmake --build "$dest/build" --target install >"$dest/build.log" 2>&1 || { cat "$dest/build.log" >&2; exit 1; }
echo "$(basename "$dsc" .dsc)" >"$stamp"
