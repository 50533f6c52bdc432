#!/usr/bin/env bash
# Runs the launcher's flow without a window against the stand-in agent, in a
# temporary common application data folder that is removed afterwards.
#
#   tests/flowdrive/run_flow.sh BUILD_DIR [install|update|uptodate|launch911] [flowdrive options...]
#
# The stand-in agent is laid out as Ornhall/Agent/Agent.exe with a free port
# in Agent.dat; the launcher finds it not running and starts it. It is ended
# by the pid it writes, once the stand-in itself has checked that pid is its
# own program (never by name). The flow's states and signals are printed; the
# stand-in's request log is printed at the end.
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR [scenario] [options...]}" && pwd)
scenario=${2:-install}
shift $(( $# >= 2 ? 2 : 1 ))

case "$scenario" in
    install)   setting='game Ashgrave_enUS' ;;
    update)    setting=$'game Ashgrave_enUS installed version=12345\nanswer GET /update/Ashgrave_enUS normal' ;;
    uptodate)  setting='game Ashgrave_enUS installed version=12345' ;;
    launch911) setting=$'game Ashgrave_enUS installed version=12345\nanswer POST /gamesession 200 | {"error" : 911}' ;;
    *) echo "unknown scenario $scenario (install, update, uptodate, launch911)" >&2; exit 2 ;;
esac

data=$(mktemp -d "${TMPDIR:-/tmp}/flowdrive.XXXXXX")
agent_dir="$data/Ornhall/Agent"
cleanup() {
    local pid
    if pid=$("$agent_dir/Agent.exe" --running-pid 2>/dev/null); then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            "$agent_dir/Agent.exe" --running-pid >/dev/null 2>&1 || break
            sleep 0.1
        done
    fi
    rm -rf "$data"
}
trap cleanup EXIT

VESTRANE_COMMON_APPDATA="$data" "$(dirname "$0")/../../tools/agent/install.sh" "$build_dir" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "$port" > "$agent_dir/Agent.dat"
printf 'idle_exit_ms 60000\npoll_steps 3\n%s\n' "$setting" > "$agent_dir/Agent.scenario"

cd "$data"
status=0
VESTRANE_COMMON_APPDATA="$data" no_proxy=127.0.0.1 LC_ALL=C.UTF-8 \
    "$build_dir/tests/flowdrive/flowdrive" --game=Ashgrave_enUS --restlog "$@" || status=$?
echo "--- stand-in agent requests and the status of each answer"
cut -f1-3 "$agent_dir/Agent.requests" 2>/dev/null || true
exit $status
