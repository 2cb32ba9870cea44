#!/usr/bin/env bash
# Formats the project's own C++ sources with clang-format and the repository's
# .clang-format.
#   scripts/format.sh            format every first-party source in place
#   scripts/format.sh --check    change nothing; list the files that are not
#                                formatted and exit 1 if there are any
#   scripts/format.sh [--check] FILE...   the same for the given files only
# First-party sources are the C++ files git tracks under the project's own
# folders; generated files live in build folders, which git ignores.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" >/dev/null; then
  echo "format.sh: $clang_format not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' file; do files+=("$file"); done < <(
    git ls-files -z -- 'engine/*' 'plugin/*' 'editor/*' 'resources/*' 'tests/*' 'bench/*' 'tools/*' |
      grep -z -E '\.(cpp|h|hpp|cc)$')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$check" -eq 0 ]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  if ! "$clang_format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted (run scripts/format.sh):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "All ${#files[@]} sources are formatted."
