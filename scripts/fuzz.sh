#!/usr/bin/env bash
# Fuzzes the project loader, the container reader and the Syslinux release
# archive reader with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# one target after another, SECONDS each (default 60). Not part of CI.
#
#   scripts/fuzz.sh [SECONDS]
#
# The build goes to build-fuzz (or $SPINDRA_FUZZ_BUILD_DIR). Each target
# starts from the seeds that fuzz/make_seeds.py writes and from what earlier
# runs added to build-fuzz/corpus/<target>; inputs that crash, leak or hang
# are kept in build-fuzz/artifacts/<target>/ and make the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"

# Besides the build's own packages: clang with its runtime libraries
# (libFuzzer and the sanitizers), and Python for the seed script.
"$root/scripts/install-deps.sh" clang libclang-rt-dev python3

build="${SPINDRA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
    -DSPINDRA_FUZZ=ON -DSPINDRA_BUILD_TESTS=OFF
targets=(fuzz_project_file fuzz_container fuzz_release_archive)
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

rm -rf "$build/seeds"
python3 "$root/fuzz/make_seeds.py" "$build/seeds"

failed=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$artifacts/")
    [ -f "$root/fuzz/$target.dict" ] && options+=(-dict="$root/fuzz/$target.dict")
    echo "== $target: $seconds s"
    if ! "$build/fuzz/$target" "${options[@]}" "$corpus" "$build/seeds/$target" \
        2> >(tee "$build/$target.log" >&2); then
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Findings in: ${failed[*]} (inputs in $build/artifacts)" >&2
    exit 1
fi
echo "No findings."
