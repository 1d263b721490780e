# The verdict of scripts/test, sourced by it: each stage's result is recorded
# as it ends, and one block at the end says how every stage went.
# CI reads the last line, "N passed, N failed"; a stage that could not run its
# tests (a failed build) counts as one failure there, so that no broken stage
# ever reads as "0 failed".

verdict_lines=()
verdict_passed=0
verdict_failed=0
verdict_run=0
verdict_seconds=0
verdict_failed_stages=()

# stage_result NAME PASSED FAILED SECONDS [PROBLEM]: PROBLEM names what kept
# the stage from finishing (such as "build failed"); it fails the stage.
stage_result() {
  local name=$1 passed=$2 failed=$3 seconds=$4 problem=${5:-}
  local run=$((passed + failed)) result=pass note=""
  ((failed > 0)) && note="$failed failed"
  [[ -n $problem ]] && note="${note:+$note, }$problem"
  if [[ -n $note ]]; then
    result=FAIL
    verdict_failed_stages+=("$name")
  fi
  verdict_lines+=("$(verdict_row "$name" "$result" "$run" "$seconds" "$note")")
  verdict_passed=$((verdict_passed + passed))
  verdict_failed=$((verdict_failed + failed + (${#problem} > 0 ? 1 : 0)))
  verdict_run=$((verdict_run + run))
  verdict_seconds=$((verdict_seconds + seconds))
}

verdict_row() {
  printf '  %-8s %-4s %5d run %4dm%02ds%s' "$1" "$2" "$3" $(($4 / 60)) $(($4 % 60)) "${5:+  $5}"
}

# print_verdict: the block, the overall result last but for CI's line; its
# status is non-zero when any stage failed.
print_verdict() {
  local overall=pass note=""
  if ((${#verdict_failed_stages[@]} > 0)); then
    overall=FAIL
    note="failed: ${verdict_failed_stages[*]}"
  fi
  echo "== verdict"
  printf '%s\n' "${verdict_lines[@]}"
  verdict_row overall "$overall" "$verdict_run" "$verdict_seconds" "$note"
  echo
  echo "$verdict_passed passed, $verdict_failed failed"
  [[ $overall == pass ]]
}

# ctest_counts LOG: "PASSED FAILED" from ctest's summary line in LOG, or
# "0 0" when ctest ran no tests.
ctest_counts() {
  local summary
  summary=$(grep -oE '[0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1 || true)
  if [[ $summary =~ ^([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+)$ ]]; then
    echo "$((BASH_REMATCH[2] - BASH_REMATCH[1])) ${BASH_REMATCH[1]}"
  else
    echo "0 0"
  fi
}
