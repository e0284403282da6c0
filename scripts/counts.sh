# Sourced by scripts/test and scripts/sanitize: "N passed, N failed" out of a ctest log.
# ctest_counts LOG: the counts of ctest's closing line ("..% tests passed, F tests failed out
# of T"); a log without one (the build failed, ctest did not run) counts as 0 passed, 1 failed.
ctest_counts() {
  local line failed total
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$1" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "0 passed, 1 failed"
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  echo "$((total - failed)) passed, $failed failed"
}

# run_logged LOG COMMAND...: runs the command with its output on the terminal and in LOG;
# returns its exit status.
run_logged() {
  local log=$1
  shift
  set +e
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  set -e
  return "$status"
}
