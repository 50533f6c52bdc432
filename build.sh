#!/usr/bin/env bash
# Sets up, builds and runs the project on Debian 12.
#
#   ./build.sh run     install what the build needs, build the launcher and
#                      the stand-in programs (no tests), install them where
#                      they belong, and start the launcher on the demo game
#                      (not installed): on the display, or without one under
#                      the offscreen platform until it shows its first screen
#   ./build.sh stop    stop the stand-in agent that the launcher started
#   ./build.sh test    install what the build needs, build and run every test,
#                      normally, under AddressSanitizer + UBSan, and under
#                      ThreadSanitizer; and the crash tests in the Release
#                      build
#   ./build.sh build   build only (Release, into build/release)
#   ./build.sh bench   build Release and run the benchmarks
#   ./build.sh deps    install what the build needs, nothing else
#
# VESTRANE_SKIP_INSTALL=1 skips the package installation; VESTRANE_JOBS sets
# the number of build and test jobs (default: one per core); VESTRANE_WERROR=ON
# makes every compiler warning an error (CI builds so).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libcpp-httplib-dev
    qtbase5-dev qttools5-dev qttools5-dev-tools libqt5webkit5-dev
    libexpat1-dev zlib1g-dev libbz2-dev lzma-dev liblzma-dev
    libogg-dev libvorbis-dev libtheora-dev libsdl2-dev libasound2-dev vorbis-tools
    libunwind-dev libdw-dev
    locales fonts-dejavu-core fonts-nanum fonts-wqy-microhei xvfb xdotool x11-utils openbox
    libspdlog-dev bsdiff clang libclang-rt-14-dev python3 zip
    libzip-dev libarchive-dev
    rapidjson-dev nlohmann-json3-dev
    pci.ids
)

jobs=${VESTRANE_JOBS:-$(nproc)}
case "$jobs" in
    ''|*[!0-9]*|0) echo "VESTRANE_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;;
esac

# Where the launcher and the stand-in programs are installed.
data=${VESTRANE_COMMON_APPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}
agent_dir="$data/Ornhall/Agent"
client_dir="$data/Ornhall/Client"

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

configure_and_build() { # dir type sanitize [target...]
    local dir=$1 type=$2 sanitize=$3
    shift 3
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVESTRANE_SANITIZE="$sanitize" \
        -DVESTRANE_WERROR="${VESTRANE_WERROR:-OFF}"
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

run_tests() { # dir [pattern of the test names to run]
    # A test that fails is run once more; a fault that fails twice fails the run.
    # The second try is for tests of whole processes (the flow against the
    # stand-in agent) that have been seen failing once on a machine loaded far
    # beyond its cores; each such case is a defect to chase, not to hide.
    local only=()
    [ $# -gt 1 ] && only=(-R "$2")
    (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600 \
        --repeat until-pass:2 "${only[@]}")
}

# The installed launcher on the demo game "Ashgrave_enUS", which the
# stand-in agent's scenario does not know, so it is not installed yet.
run_launcher() {
    local client=$client_dir
    local program="$client/Vestrane Launcher.exe"
    local log="$client/Logs/Vestrane Launcher.log"
    local lines=0 status=0
    [ -f "$log" ] && lines=$(wc -l < "$log")
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        (cd "$client" && exec "$program" --game=Ashgrave_enUS) || status=$?
        report_hand_over "$log" "$lines" || true
        return "$status"
    fi
    echo "No display: running the launcher under the offscreen platform until it shows its first screen."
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
    if report_hand_over "$log" "$lines"; then
        return 0
    elif [ "$shown" = 1 ]; then
        echo "The launcher reached its install welcome screen."
    else
        echo "The launcher did not show its first screen." >&2
        return 1
    fi
}

# Says so when the start found a launcher running and handed over to it (the
# launcher's log from line $2 + 1 on tells); false when it did not.
report_hand_over() { # log lines
    tail -n +"$(($2 + 1))" "$1" 2>/dev/null | grep -q 'Another instance is already running' || return 1
    echo "A launcher was already running (pid ${launcher_before:-unknown}): this start handed over to it, which came"
    echo "to the front, and ended. That launcher goes on with the program it was started with, not this build;"
    echo "close it and run ./build.sh run again to start this build."
}

# The pid of a launcher running from the installed folder, its program
# replaced or not; nothing when none runs.
running_launcher() {
    local target exe path pid
    target="$(readlink -f "$client_dir" 2>/dev/null)/Vestrane Launcher.exe"
    for exe in /proc/[0-9]*/exe; do
        path=$(readlink "$exe" 2>/dev/null) || continue
        [ "${path% (deleted)}" = "$target" ] || continue
        pid=${exe#/proc/}
        echo "${pid%/exe}"
        return 0
    done
    return 0
}

# The pid in the stand-in agent's pid file, when that process is the
# installed stand-in; nothing otherwise (no pid file, a stale one, a pid now
# taken by another program).
running_agent() {
    local pid exe
    pid=$(cat "$agent_dir/Agent.pid" 2>/dev/null) || return 0
    case "$pid" in ''|*[!0-9]*) return 0 ;; esac
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 0
    # The kernel gives the path without links; an agent installed over while
    # it ran shows its old file as deleted.
    [ "${exe% (deleted)}" = "$(readlink -f "$agent_dir")/Agent.exe" ] && echo "$pid"
    return 0
}

report_agent() {
    local pid
    # A launcher that closed without a running game has just asked its agent
    # to stop: a moment for it to end.
    for _ in $(seq 1 20); do
        [ -n "$(running_agent)" ] || break
        sleep 0.1
    done
    pid=$(running_agent)
    echo
    echo "Installed: the launcher in $client_dir,"
    echo "           the stand-in agent and error reporter in $agent_dir."
    if [ -n "$pid" ]; then
        echo "The stand-in agent still runs (pid $pid, 127.0.0.1:$(cat "$agent_dir/Agent.dat" 2>/dev/null || echo 1119)); a launcher that closes without a running game stops it."
        echo "What it knows of games and the downloader preferences stays in $agent_dir/Agent.state."
        echo "Stop it with: ./build.sh stop"
    else
        echo "No stand-in agent is running."
    fi
}

stop_agent() {
    local pid
    pid=$(running_agent)
    if [ -z "$pid" ]; then
        echo "No stand-in agent is running (no live pid in $agent_dir/Agent.pid)."
        return 0
    fi
    kill -TERM "$pid"
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || { echo "Stopped the stand-in agent (pid $pid)."; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    echo "The stand-in agent (pid $pid) did not end within 5 s; killed it."
}

case "${1:-}" in
    deps)
        install_packages
        ;;
    run)
        install_packages
        configure_and_build build/release Release "" vestrane_programs
        launcher_before=$(running_launcher)
        if [ -n "$launcher_before" ]; then
            echo "A launcher installed in $client_dir is running (pid $launcher_before): the install replaces its"
            echo "program file, and it goes on with the one it was started with."
        fi
        tools/agent/install.sh build/release
        status=0
        run_launcher || status=$?
        report_agent
        exit "$status"
        ;;
    stop)
        stop_agent
        ;;
    build)
        install_packages
        configure_and_build build/release Release ""
        ;;
    test)
        install_packages
        configure_and_build build/debug Debug ""
        run_tests build/debug
        # The crash reports of the program as it is shipped (Release, as
        # `run` builds it): the crash tests only, with what they run.
        configure_and_build build/release Release "" system_debug_test crash_helper crash_plugin StandInErrorReporter
        run_tests build/release '^Crash[A-Za-z]*\.'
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
        sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
