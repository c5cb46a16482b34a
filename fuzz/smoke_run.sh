#!/bin/sh
# A short fuzzing run for the test suite: usage smoke_run.sh FUZZER WORK_DIR SEED_DIR REGRESSION_DIR
# It starts from an empty working corpus in WORK_DIR, so that libFuzzer writes what it finds
# there and never into the seeds or the committed regressions, which it reads (the
# regressions when there are any).
set -eu
fuzzer=$1 work=$2 seeds=$3 regressions=$4
rm -rf "$work"
mkdir -p "$work"
set -- "$work" "$seeds"
if [ -d "$regressions" ]; then set -- "$@" "$regressions"; fi
exec "$fuzzer" -max_total_time=5 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@"
