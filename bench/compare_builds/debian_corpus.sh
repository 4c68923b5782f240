#!/usr/bin/env bash
# Copies real images from installed Debian packages into FOLDER, one subfolder per package, for
# `compare_builds` (and any other run over real files): screenshots and diagrams of the GNOME
# help, wallpapers and boot-theme art, icons at every size, raw developers' PNG exports (8- and
# 16-bit, grey, wide-gamut, with eXIf, text and iCCP chunks), JPEG photographs of every
# sampling, and a few animated PNGs assembled from gnome-icon-theme's spinner sprite sheets.
#   bench/compare_builds/debian_corpus.sh [FOLDER]     (default ./debian_corpus)
# FOLDER must be new or empty: the set is always the same files from the same packages. The
# selection is fixed (the rules below, in sorted order), so two machines with the same package
# versions get the same set. A package that is not installed is named on standard error with
# the `apt-get install` line that adds it, and the set is made without it. The images are
# copied, never linked, and never committed: they belong to their packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=${1:-./debian_corpus}
if [ $# -gt 1 ]; then
  echo "usage: $0 [FOLDER]" >&2
  exit 2
fi
if [ -e "$folder" ] && [ -n "$(ls -A -- "$folder")" ]; then
  echo "debian_corpus: $folder is not empty; name a new or empty folder" >&2
  exit 2
fi
mkdir -p -- "$folder"

# Files larger than this are left out: one of them would take the run's whole time.
readonly max_file_bytes=$((40 * 1024 * 1024))
missing=()

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# take PACKAGE REGEX: copies every regular file (not a link: links repeat a file the package
# already ships) of PACKAGE whose path matches the extended REGEX, to FOLDER/PACKAGE/ followed by
# its path below /usr/share, in sorted order.
take() {
  local package=$1 regex=$2 path rel
  if ! installed "$package"; then
    missing+=("$package")
    return
  fi
  while IFS= read -r path; do
    [ -f "$path" ] && [ ! -L "$path" ] || continue
    [ "$(stat -c %s -- "$path")" -le "$max_file_bytes" ] || continue
    rel=${path#/usr/share/}
    rel=${rel#"$package"/}
    mkdir -p -- "$folder/$package/$(dirname -- "$rel")"
    cp -p -- "$path" "$folder/$package/$rel"
  done < <(dpkg -L "$package" | grep -E -- "$regex" | LC_ALL=C sort)
}

image='\.(png|jpe?g)$'

# Raw developers' exports and codec test images: photographs at 64 and 500 pixels (eXIf, iCCP),
# 8/12/14/16-bit PNGs, grey, alpha, wide-gamut test charts, JPEGs of every sampling and
# progressive; the 4-5 MB flower PNGs are the set's large photographs.
take libjxl-testdata "$image"
# Screenshots and diagrams: the untranslated figures, and the German and Croatian ones (other
# text on the same layouts; the Croatian ones are larger captures).
take gnome-user-docs "/help/(C|de|hr)/.*$image"
# Wallpapers (PNG and JPEG) and icons of every size.
take xfdesktop4-data "$image"
# Boot and login art: GRUB backgrounds, login previews, logos and three plymouth themes (its
# icons are the same emblem at every size; the icon themes below give icons).
take desktop-base "/(grub|login|debian-logos|previews)/.*$image"
take desktop-base "/plymouth/themes/(emerald|softwaves|spacefun)/.*$image"
# Icons of every size from 16 to 512 pixels, a few names each.
take adwaita-icon-theme "/Adwaita/[0-9x]+/.*/(computer|folder|user-trash-full|drive-harddisk|input-gaming|applications-graphics)\.png$"
take gnome-icon-theme "/gnome/[0-9x]+/.*/(computer|user-trash-full|document-new|folder|help-browser|process-working)\.png$"
# A diagram drawn by a graph tool.
take python3-pip "$image"

# Animations: the spinner sheets played frame by frame, written by Pillow.
if installed gnome-icon-theme; then
  if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    /usr/bin/python3 "$here/sprite_sheet_apngs.py" "$folder/gnome-icon-theme-animations"
  else
    missing+=(python3-pil)
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "debian_corpus: not installed, left out: ${missing[*]}" >&2
  echo "debian_corpus: apt-get install ${missing[*]}" >&2
fi
count=$(find "$folder" -type f | wc -l)
bytes=$(find "$folder" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "debian_corpus: $count files, $bytes bytes in $folder" >&2
