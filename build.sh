#!/usr/bin/env bash
# Sets up, builds and runs the project on Debian 12.
#
#   ./build.sh run     install what the build needs, build, install the launcher,
#                      the stand-in agent and error reporter where they belong,
#                      and start the launcher on the demo game (not installed):
#                      on the display, or without one under the offscreen
#                      platform until it shows its first screen
#   ./build.sh test    install what the build needs, build and run every test,
#                      normally, under AddressSanitizer + UBSan, and under
#                      ThreadSanitizer
#   ./build.sh build   build only (Release, into build/release)
#   ./build.sh bench   build Release and run the benchmarks
#   ./build.sh deps    install what the build needs, nothing else
#
# VESTRANE_SKIP_INSTALL=1 skips the package installation.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libcpp-httplib-dev
    qtbase5-dev qttools5-dev qttools5-dev-tools libqt5webkit5-dev
    libexpat1-dev zlib1g-dev libbz2-dev lzma-dev liblzma-dev
    libogg-dev libvorbis-dev libtheora-dev libsdl2-dev vorbis-tools
    libunwind-dev libdw-dev
    locales fonts-dejavu-core fonts-nanum
    libspdlog-dev bsdiff clang libclang-rt-14-dev python3 zip
    pci.ids
)

jobs=$(nproc)

install_packages() {
    [ "${VESTRANE_SKIP_INSTALL:-0}" = 1 ] && return 0
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_and_build() { # dir type sanitize
    local dir=$1 type=$2 sanitize=$3
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVESTRANE_SANITIZE="$sanitize"
    cmake --build "$dir" -j "$jobs"
}

run_tests() { # dir
    # A test that fails is run once more; a fault that fails twice fails the run.
    # The second try is for tests of whole processes (the flow against the
    # stand-in agent) that have been seen failing once on a machine loaded far
    # beyond its cores; each such case is a defect to chase, not to hide.
    (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600 \
        --repeat until-pass:2)
}

# The installed launcher on the demo game "Ashgrave_enUS", which the
# stand-in agent's scenario does not know, so it is not installed yet.
run_launcher() {
    local data=${VESTRANE_COMMON_APPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}
    local client="$data/Ornhall/Client"
    local program="$client/Vestrane Launcher.exe"
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        (cd "$client" && exec "$program" --game=Ashgrave_enUS)
        return
    fi
    echo "No display: running the launcher under the offscreen platform until it shows its first screen."
    local log="$client/Logs/Vestrane Launcher.log"
    local lines=0
    [ -f "$log" ] && lines=$(wc -l < "$log")
    (cd "$client" && QT_QPA_PLATFORM=offscreen exec "$program" --game=Ashgrave_enUS) &
    local pid=$! shown=0
    for _ in $(seq 1 600); do
        if tail -n +"$((lines + 1))" "$log" 2>/dev/null | grep -q '\[UIController\] Opening Screen'; then
            shown=1
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    tail -n +"$((lines + 1))" "$log" 2>/dev/null || true
    if [ "$shown" = 1 ]; then
        echo "The launcher reached its install welcome screen."
    else
        echo "The launcher did not show its first screen." >&2
        return 1
    fi
}

case "${1:-}" in
    deps)
        install_packages
        ;;
    run)
        install_packages
        configure_and_build build/release Release ""
        tools/agent/install.sh build/release
        run_launcher
        ;;
    build)
        install_packages
        configure_and_build build/release Release ""
        ;;
    test)
        install_packages
        configure_and_build build/debug Debug ""
        run_tests build/debug
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        configure_and_build build/asan Debug "address,undefined"
        run_tests build/asan
        export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
        configure_and_build build/tsan Debug "thread"
        run_tests build/tsan
        ;;
    bench)
        install_packages
        configure_and_build build/release Release ""
        for b in build/release/bench/bench_*; do "$b"; done
        ;;
    *)
        sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
