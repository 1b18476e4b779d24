#!/usr/bin/env bash
# Formats the C++ sources with the checked-in .clang-format, or with --check
# lists the files that differ and fails. The formatter is pinned to Debian
# 12's clang-format-14: another version lays some constructs out otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=clang-format-14
if ! command -v "$fmt" >/dev/null 2>&1; then
  echo "error: $fmt is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -d '' files < <(find src tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [[ "${1:-}" == "--check" ]]; then
  # --dry-run names each file that would change in its warnings.
  bad=$(printf '%s\0' "${files[@]}" |
    xargs -0 -P "$(nproc)" -n 32 "$fmt" --dry-run 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
  if [[ -n "$bad" ]]; then
    echo "$bad" | sed 's/^/not formatted: /' >&2
    echo "error: $(echo "$bad" | wc -l) file(s) differ from $fmt; run scripts/format.sh" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files match $fmt"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 32 "$fmt" -i
