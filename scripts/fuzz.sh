#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (ASan and UBSan, coverage in the
# libraries too) and runs each for a bounded time, one after the other.
#   scripts/fuzz.sh                  every target, 60 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh classify_fuzz request_parser_fuzz
# Runs start from the seeds in fuzz/seeds/<target>/ (one well-formed input of each kind);
# corpora grow in build-fuzz/corpus/<target>/; a crash leaves its input in
# build-fuzz/findings/<target>/. A fault found, or a target that does not build, makes
# the script exit 1 once every target has had its turn. (Targets linking the logger need
# clang 15 or later, for std::source_location.)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build_dir=build-fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVIGILON_FUZZ=ON \
  -DVIGILON_BENCHMARKS=OFF -DVIGILON_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null

status=0
for target in "${targets[@]}"; do
  if ! cmake --build "$build_dir" -j"${FUZZ_JOBS:-2}" --target "$target" >"$build_dir/$target.build.log" 2>&1; then
    echo "$target: does not build, see $build_dir/$target.build.log"
    status=1
    continue
  fi
  corpus="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${seconds}s"
  if ! "$build_dir/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" \
      $([ -d "fuzz/seeds/$target" ] && echo "fuzz/seeds/$target") \
      2>"$build_dir/$target.log"; then
    echo "$target: FOUND A FAULT, see $build_dir/$target.log and $findings/"
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ +DONE' \
    "$build_dir/$target.log" || true
done
exit "$status"
