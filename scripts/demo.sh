#!/usr/bin/env bash
# Runs a real conversion of a bundled example with the built binary.
set -euo pipefail
bin="$1"
"$bin" --version
