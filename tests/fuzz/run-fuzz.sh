#!/usr/bin/env bash
# Runs one fuzz target for a while, from the seed corpus in the repository.
# New inputs go to a scratch folder, so the repository's corpus stays as it is.
#
#   run-fuzz.sh <target> <seed folder> <seconds> [libFuzzer options...]
set -euo pipefail
target=$1 seeds=$2 seconds=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
    "$@" "$scratch" "$seeds"
