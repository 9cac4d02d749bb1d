#!/usr/bin/env bash
# Every C/C++ file changed since the commit that brought in .clang-format (in
# later commits, in the working tree, or new and not ignored) must read as
# clang-format 14 writes it; files nobody has touched since are left as they are.
# Prints the difference for each file that does not and fails.
# Usage: scripts/check-format.sh [--fix]   (--fix formats those files in place)
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=$(command -v clang-format-14 || true)
if [ -z "$formatter" ]; then
  echo "clang-format-14 not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

base=$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)
if [ "$(git rev-parse --is-shallow-repository)" = true ] && ! git rev-parse -q --verify "${base:-HEAD}^" >/dev/null; then
  # In a shallow clone the oldest commit shows every file as added.
  echo "check-format: the history is shallow and may not reach the commit that added .clang-format;" >&2
  echo "fetch all of it first (git fetch --unshallow)" >&2
  exit 1
fi
if [ -z "$base" ]; then
  base=HEAD   # .clang-format is not committed yet: the working tree's changes count
fi

mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" --; git ls-files --others --exclude-standard; } \
  | grep -E '\.(c|cc|cpp|h|hpp)$' | sort -u)

unformatted=0
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  if [ "${1:-}" = --fix ]; then
    "$formatter" -i "$file"
  elif ! "$formatter" "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -; then
    unformatted=$((unformatted + 1))
  fi
done

if [ "$unformatted" -ne 0 ]; then
  echo "check-format: $unformatted file(s) changed since .clang-format came in are not formatted;" >&2
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "check-format: ${#files[@]} changed C/C++ file(s), all formatted"
