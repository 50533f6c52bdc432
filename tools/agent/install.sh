#!/usr/bin/env bash
# Installs the service's programs where the launcher looks for them, under
# "Ornhall" in the common application data folder ($VESTRANE_COMMON_APPDATA,
# else $XDG_DATA_HOME, else ~/.local/share):
#
#   Agent/Agent.exe            the stand-in agent
#   Agent/ErrorReporter.exe    the stand-in error reporter
#   Client/Vestrane Launcher.exe and Client/external_resources.rcc
#                              the launcher, when it was built
#
#   tools/agent/install.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree. An existing port file
# (Agent.dat) and scenario (Agent.scenario) are kept; a missing port file is
# written with the default port 1119. A running stand-in is not touched:
# the launcher talks to whichever agent answers.
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
agent="$build_dir/tools/agent/Agent.exe"
reporter="$build_dir/tools/error-reporter/ErrorReporter.exe"
launcher="$build_dir/launcher/Vestrane Launcher.exe"
resources="$build_dir/external_resources.rcc"
[ -x "$agent" ] || { echo "no stand-in agent at $agent (build first)" >&2; exit 1; }
[ -x "$reporter" ] || { echo "no stand-in error reporter at $reporter (build first)" >&2; exit 1; }

data=${VESTRANE_COMMON_APPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}
service="$data/Ornhall"

# Copied under a temporary name and moved into place, so a running copy
# keeps its file.
put() { # source folder name mode
    install -m "$4" "$1" "$2/$3.new"
    mv -f "$2/$3.new" "$2/$3"
}

mkdir -p -m 0700 "$service/Agent"
put "$agent" "$service/Agent" Agent.exe 0755
put "$reporter" "$service/Agent" ErrorReporter.exe 0755
[ -e "$service/Agent/Agent.dat" ] || echo 1119 > "$service/Agent/Agent.dat"
[ -e "$service/Agent/Agent.scenario" ] || cat > "$service/Agent/Agent.scenario" <<'SCENARIO'
# The stand-in agent's scenario, read again whenever it changes; every
# setting is in tools/agent/Scenario.h. Without settings: a game that is not
# installed, an install that spends 3 s in each stage, a game that runs 15 s.
#
# game Ashgrave_enUS installed version=12345
# stage_ms 1000
# game_ms 60000
SCENARIO
echo "stand-in agent and error reporter installed in $service/Agent"

if [ -x "$launcher" ] && [ -f "$resources" ]; then
    mkdir -p -m 0700 "$service/Client"
    put "$launcher" "$service/Client" "Vestrane Launcher.exe" 0755
    put "$resources" "$service/Client" external_resources.rcc 0644
    echo "launcher installed in $service/Client"
fi
