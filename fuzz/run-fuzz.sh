#!/usr/bin/env bash
# run-fuzz.sh corpus BIN_DIR CORPUS_DIR NAME...   each target over its saved corpus only
# run-fuzz.sh fuzz SECONDS BIN_DIR CORPUS_DIR NAME...   each target fuzzing for SECONDS, new
#   inputs kept in the corpus; a crash leaves crash-* beside the corpus and fails the run.
set -euo pipefail
mode=$1; shift
if [ "$mode" = fuzz ]; then secs=$1; shift; fi
bin=$1 corpus=$2; shift 2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
for name in "$@"; do
  mkdir -p "$corpus/$name"
  if [ "$mode" = corpus ]; then
    # -runs=0 with a corpus folder: run every saved input once, then stop.
    if (cd "$work" && "$bin/fuzz_$name" -runs=0 "$corpus/$name" >"$work/$name.log" 2>&1); then
      passed=$((passed + 1)); echo "fuzz_$name: corpus of $(ls "$corpus/$name" | wc -l) inputs passes"
    else
      failed=$((failed + 1)); echo "fuzz_$name: FAILED"; tail -40 "$work/$name.log"
    fi
  else
    # New inputs go to a scratch folder first, then merged (minimised) into the saved corpus.
    mkdir -p "$work/$name"
    if (cd "$work" && "$bin/fuzz_$name" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
          -artifact_prefix="$corpus/crash-$name-" "$work/$name" "$corpus/$name" >"$work/$name.log" 2>&1); then
      "$bin/fuzz_$name" -merge=1 "$corpus/$name" "$work/$name" >/dev/null 2>&1 || true
      passed=$((passed + 1)); echo "fuzz_$name: $(grep -E '^#[0-9]+.*DONE' "$work/$name.log" | tail -1)"
    else
      failed=$((failed + 1)); echo "fuzz_$name: FAILED (artifact under $corpus)"; tail -60 "$work/$name.log"
    fi
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
