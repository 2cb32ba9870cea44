#!/usr/bin/env bash
# Copies the editor's three fonts from their installed Debian packages into a folder,
# under the file names the embedded resource table uses. What each name really holds,
# and under which licence, is written down in resources/FONTS.md.
#
#   scripts/fonts.sh OUTPUT_DIR   copy the three fonts (a file already identical is left alone)
#   scripts/fonts.sh --packages   print the Debian packages needed, on one line
#   scripts/fonts.sh --list       print "resource name<TAB>package<TAB>installed path" lines
set -euo pipefail

# resource file name | Debian package | installed path
FONTS=(
  "Roboto-Regular.ttf|fonts-roboto-unhinted|/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"
  "1492_Quadrata_lim.TTF|fonts-quattrocento|/usr/share/fonts/opentype/quattrocento/Quattrocento-Regular.otf"
  "Michroma-Regular.ttf|fonts-urw-base35|/usr/share/fonts/opentype/urw-base35/URWGothic-Book.otf"
)

usage() {
  echo "usage: $0 OUTPUT_DIR | --packages | --list" >&2
  exit 2
}

[ $# -eq 1 ] || usage

case "$1" in
  --packages)
    packages=()
    for entry in "${FONTS[@]}"; do
      IFS='|' read -r _ package _ <<<"$entry"
      case " ${packages[*]-} " in *" $package "*) ;; *) packages+=("$package") ;; esac
    done
    echo "${packages[*]}"
    exit 0
    ;;
  --list)
    for entry in "${FONTS[@]}"; do
      IFS='|' read -r name package path <<<"$entry"
      printf '%s\t%s\t%s\n' "$name" "$package" "$path"
    done
    exit 0
    ;;
  -*)
    usage
    ;;
esac

out="$1"
missing=0
for entry in "${FONTS[@]}"; do
  IFS='|' read -r name package path <<<"$entry"
  if [ ! -f "$path" ]; then
    echo "fonts.sh: $path not found: the font for $name comes from the Debian package $package (apt-get install $package)" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

mkdir -p "$out"
for entry in "${FONTS[@]}"; do
  IFS='|' read -r name package path <<<"$entry"
  target="$out/$name"
  # Leave an identical copy untouched so its time stamp does not trigger rebuilds.
  if ! cmp -s "$path" "$target"; then
    cp -f "$path" "$target"
    chmod 0644 "$target"
  fi
done
