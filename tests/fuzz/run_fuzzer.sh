#!/usr/bin/env bash
# Runs one fuzz target for a bounded time: new inputs go to WORK/<target>/corpus, a crash to
# WORK/<target>/crash-* (and the run fails). The seeds stay as make_seeds.py wrote them.
# Usage: run_fuzzer.sh FUZZER SEEDS WORK SECONDS [libFuzzer flags...]
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
name=$(basename "$fuzzer")
mkdir -p "$work/$name/corpus"
# The targets write their inputs to files: keep that in memory where the machine allows.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$seeds/$name.dict" -artifact_prefix="$work/$name/" "$@" \
  "$work/$name/corpus" "$seeds/$name"
