#!/usr/bin/env bash
# Checks that every C and C++ file tracked by git is laid out as
# .clang-format says, and lists the files that are not (format them with
# `clang-format -i FILE`). Run as the CTest test pev_format_check; exits 77
# (skipped) outside a git checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}

if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "check_format: $CLANG_FORMAT not found (bash scripts/install_deps.sh installs it)" >&2
  exit 1
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_format: not a git checkout, nothing to check"
  exit 77
fi

files=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] && files+=("$f")
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')

# clang-format over batches of files, two batches at a time; a file it would
# change is named at the start of its diagnostics.
rc=0
out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 100 -P 2 "$CLANG_FORMAT" --dry-run --Werror 2>&1) || rc=$?
bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
if [ -n "$bad" ]; then
  echo "check_format: $(wc -l <<<"$bad") of ${#files[@]} files are not formatted (clang-format -i FILE):"
  sed 's/^/  /' <<<"$bad"
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  echo "check_format: $CLANG_FORMAT failed ($rc):"
  head -20 <<<"$out"
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
