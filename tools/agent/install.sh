#!/usr/bin/env bash
# Installs the stand-in agent where the launcher looks for the agent:
# "Ornhall/Agent/Agent.exe" under the common application data folder
# ($VESTRANE_COMMON_APPDATA, else $XDG_DATA_HOME, else ~/.local/share).
#
#   tools/agent/install.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree (Agent.exe in BUILD_DIR/tools/agent).
# An existing port file (Agent.dat) and scenario (Agent.scenario) are kept;
# a missing port file is written with the default port 1119. A running
# stand-in is not touched: the launcher talks to whichever agent answers.
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
program="$build_dir/tools/agent/Agent.exe"
[ -x "$program" ] || { echo "no stand-in agent at $program (build first)" >&2; exit 1; }

data=${VESTRANE_COMMON_APPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}
target="$data/Ornhall/Agent"
mkdir -p -m 0700 "$target"
# Copied under a temporary name and moved into place, so a running copy
# keeps its file.
install -m 0755 "$program" "$target/Agent.exe.new"
mv -f "$target/Agent.exe.new" "$target/Agent.exe"
[ -e "$target/Agent.dat" ] || echo 1119 > "$target/Agent.dat"
[ -e "$target/Agent.scenario" ] || printf '# See Scenario.h of the stand-in agent.\n' > "$target/Agent.scenario"
echo "stand-in agent installed in $target"
