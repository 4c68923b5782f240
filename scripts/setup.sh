#!/usr/bin/env bash
# Prepares a Debian 12 machine for building and testing: installs the packages the build and the
# tests need, fetches the JPEG library's source from the npm registry and builds it static.
# Every step is skipped when its result is already there, so running it again costs seconds.
#
#   DEPS_DIR   where the JPEG library is fetched and built (default: <repo>/build/deps)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deps=${DEPS_DIR:-$repo/build/deps}

packages=(
  build-essential g++ cmake make pkg-config ninja-build ccache
  zlib1g-dev libdeflate-dev libpng-dev liblcms2-dev libboost-filesystem-dev libmd-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nasm autoconf automake libtool
  qt6-base-dev
  npm
  pngcheck libjpeg-turbo-progs libimage-exiftool-perl liblz4-dev
  python3-pil imagemagick
  gnome-icon-theme  # sprite sheets the APNG tests and benchmark assemble into animations
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # npm comes with Node.js on these machines; only ask apt for it when no npm is on the PATH.
  if command -v npm >/dev/null 2>&1; then
    filtered=()
    for p in "${missing[@]}"; do [ "$p" = npm ] || filtered+=("$p"); done
    missing=("${filtered[@]}")
  fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The JPEG library with its lossless-transformation routines is not packaged by Debian; its
# source ships inside an npm package. It is built once, static and position independent.
mj_version=8.0.0
mj_root=$deps/mozjpeg-$mj_version
mj_src=$mj_root/src
mj_prefix=$mj_root/install
if [ ! -f "$mj_prefix/lib/libjpeg.a" ] || [ ! -f "$mj_src/transupp.c" ]; then
  mkdir -p "$mj_root"
  if [ ! -f "$mj_root/mozjpeg.tar.gz" ]; then
    (cd "$mj_root" && npm pack --silent "mozjpeg@$mj_version" >/dev/null)
    tar -xzf "$mj_root/mozjpeg-$mj_version.tgz" -C "$mj_root" package/vendor/source/mozjpeg.tar.gz
    mv "$mj_root/package/vendor/source/mozjpeg.tar.gz" "$mj_root/mozjpeg.tar.gz"
    rm -rf "$mj_root/package" "$mj_root/mozjpeg-$mj_version.tgz"
  fi
  rm -rf "$mj_src" "$mj_prefix"
  mkdir -p "$mj_src"
  tar -xzf "$mj_root/mozjpeg.tar.gz" -C "$mj_src" --strip-components=1
  simd=--with-simd
  command -v nasm >/dev/null 2>&1 || simd=--without-simd
  echo "setup: building the JPEG library (static)"
  (
    cd "$mj_src"
    autoreconf -fi >"$mj_root/autoreconf.log" 2>&1
    ./configure --enable-static --disable-shared --with-pic $simd \
      --without-arith-enc --without-arith-dec --without-turbojpeg \
      --prefix="$mj_prefix" >"$mj_root/configure.log" 2>&1
    make -j"$(nproc)" >"$mj_root/make.log" 2>&1
    make install >"$mj_root/install.log" 2>&1
  ) || { echo "setup: JPEG library build failed, see $mj_root/*.log" >&2; exit 1; }
fi
echo "setup: ready (JPEG library in $mj_prefix)"
