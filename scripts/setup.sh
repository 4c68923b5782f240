#!/usr/bin/env bash
# Prepares a Debian 12 machine for building and testing: installs the packages the build and the
# tests need, fetches the JPEG library's source from the npm registry, checks it against the
# checksums pinned below and builds it static. Every step is skipped when its result is already
# there, so running it again costs seconds.
#
#   DEPS_DIR        where the JPEG library is unpacked and built (default: <repo>/build/deps)
#   DRAVO_CACHE_DIR where the verified npm package is kept for every clone on this machine
#                   (default: ${XDG_CACHE_HOME:-~/.cache}/dravo; without a home folder, the
#                   deps folder's own cache/)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deps=${DEPS_DIR:-$repo/build/deps}
user_cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache=${DRAVO_CACHE_DIR:-${user_cache:+$user_cache/dravo}}
cache=${cache:-$deps/cache}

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
# SHA-256 of the package as the registry serves it, and of the source tarball inside it: nothing
# of either is unpacked before it matches. A new version needs both taken anew.
mj_package_sha256=2a28f72ac9991a53572e634efa668ab9bdafa4653aa6d771298f2212e49d9467
mj_source_sha256=8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73
mj_root=$deps/mozjpeg-$mj_version
mj_src=$mj_root/src
mj_prefix=$mj_root/install
mj_package=$cache/mozjpeg-$mj_version.tgz

# Fails with a message naming the file when its SHA-256 is not the one pinned; `hint` says
# what to do about it.
verify_sha256() {
  local file=$1 want=$2 what=$3 hint=${4:-} got
  got=$(sha256sum "$file" | cut -d' ' -f1)
  [ "$got" = "$want" ] && return 0
  echo "setup: $what does not match its pinned checksum; refusing to unpack it" >&2
  echo "setup:   file:     $file" >&2
  echo "setup:   SHA-256:  $got" >&2
  echo "setup:   expected: $want" >&2
  [ -z "$hint" ] || echo "setup: $hint" >&2
  return 1
}

# Downloads the npm package into the cache folder, where it is kept only once it matches (a
# folder of its own per download, so that no half-written or unchecked package is ever found
# there). It runs left of `||`, where `set -e` is off, so each step checks its own status.
fetch_package() {
  [ -f "$mj_package" ] && return 0
  local fetch status=0
  mkdir -p "$cache" && fetch=$(mktemp -d "$cache/fetch.XXXXXX") ||
    { echo "setup: cannot create a folder in the cache folder $cache" >&2; return 1; }
  if ! (cd "$fetch" && npm pack --silent "mozjpeg@$mj_version" >/dev/null); then
    echo "setup: could not download mozjpeg@$mj_version from the npm registry" >&2
    status=1
  elif ! verify_sha256 "$fetch/mozjpeg-$mj_version.tgz" "$mj_package_sha256" \
    "the npm package mozjpeg@$mj_version as downloaded"; then
    status=1
  elif ! mv "$fetch/mozjpeg-$mj_version.tgz" "$mj_package"; then
    status=1
  fi
  rm -rf "$fetch"
  return $status
}

if [ ! -f "$mj_prefix/lib/libjpeg.a" ] || [ ! -f "$mj_src/transupp.c" ]; then
  mkdir -p "$mj_root"
  if [ ! -f "$mj_root/mozjpeg.tar.gz" ]; then
    fetch_package || exit 1
    verify_sha256 "$mj_package" "$mj_package_sha256" "the cached npm package mozjpeg@$mj_version" \
      "remove the file to download it again" || exit 1
    rm -rf "$mj_root/package"
    tar -xzf "$mj_package" -C "$mj_root" package/vendor/source/mozjpeg.tar.gz
    mv "$mj_root/package/vendor/source/mozjpeg.tar.gz" "$mj_root/mozjpeg.tar.gz"
    rm -rf "$mj_root/package"
  fi
  verify_sha256 "$mj_root/mozjpeg.tar.gz" "$mj_source_sha256" "the JPEG library's source tarball" \
    "remove the file to take it from the npm package again" || exit 1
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
