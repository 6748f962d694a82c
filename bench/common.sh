# Sourced by the benchmark scripts after they set `root`: installs the
# measuring tools when they are missing (Debian packages; root or sudo needed
# then), gives a scratch folder `work` removed on exit, and `bench_build`,
# which builds targets in Release mode in `build`.
bench_require() {
    local missing=()
    command -v hyperfine >/dev/null || missing+=(hyperfine)
    [ -x /usr/bin/time ] || missing+=(time)
    command -v python3 >/dev/null || missing+=(python3)
    command -v zip >/dev/null || missing+=(zip)
    command -v unzip >/dev/null || missing+=(unzip)
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

bench_build() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSPINDRA_BUILD_BENCH=ON -DSPINDRA_BUILD_TESTS=OFF >/dev/null
    local target
    for target in "$@"; do
        cmake --build "$build" --target "$target" >/dev/null
    done
}

bench_require
build="${SPINDRA_BENCH_BUILD_DIR:-$root/build-bench}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
