#!/usr/bin/env bash
# The test command: installs dependencies, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs every test, then
# builds the tests that start threads with ThreadSanitizer in a second build
# folder and runs them there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="${SPINDRA_TEST_BUILD_DIR:-$root/build-test}"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DSPINDRA_SANITIZE=ON \
    -DSPINDRA_WERROR=ON
cmake --build "$build" --parallel "$(nproc)"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)")

# ThreadSanitizer and AddressSanitizer exclude each other, hence the second
# folder; only the targets of the threaded tests are built.
tsan="${SPINDRA_TSAN_BUILD_DIR:-$build-tsan}"
thread_tests=(test_process_util test_syslinux_fetcher test_iso_builder test_burner
              test_burner_linux test_image_prep)
cmake -S "$root" -B "$tsan" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DSPINDRA_TSAN=ON \
    -DSPINDRA_WERROR=ON
cmake --build "$tsan" --parallel "$(nproc)" --target "${thread_tests[@]}"
cd "$tsan"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" \
    -R '^(test_process_util|test_syslinux_fetcher|test_iso_builder|test_burner|test_burner_linux|test_image_prep_threads)$'
