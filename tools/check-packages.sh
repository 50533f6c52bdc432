#!/usr/bin/env bash
# Checks that everything the build and the tests take from outside the checkout
# comes from a package that build.sh installs (or one those packages pull in),
# so that a fresh Debian 12 machine builds and tests what this one does.
#
# Looked at:
#   - absolute paths under /usr in the build's own files (CMake files, resource
#     lists and their templates) and in the sources of the tests, benchmarks
#     and tools;
#   - programs the build finds (find_program, *_PROGRAM definitions) and
#     programs the tests, benchmarks and scripts start by name in a shell
#     command or look up and start by name through Qt.
# Each one must belong, by `dpkg -S`, to a package of the dependency closure of
# build.sh's PACKAGES and of what a fresh machine already has (the required
# packages and the README's prerequisites).
#
# Prints each gap with the package that provides it and exits 1; prints
# nothing else and exits 0 when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."

# What a fresh machine has before build.sh runs: the required packages and the
# prerequisites of the README.
BASE_PACKAGES=(apt g++ cmake make git ca-certificates sudo)

# build.sh's list, read from the script itself.
mapfile -t packages < <(sed -n '/^PACKAGES=(/,/^)/p' build.sh | sed '1d;$d' | tr -s ' \t' '\n' | sed '/^$/d')
[ ${#packages[@]} -gt 0 ] || { echo "check-packages: no PACKAGES list found in build.sh" >&2; exit 2; }

mapfile -t required < <(dpkg-query -W -f='${Package}\t${Priority}\t${Essential}\n' |
    awk -F'\t' '$2 == "required" || $3 == "yes" { print $1 }')

declare -A closure=()
while read -r name; do
    name=${name#<}; name=${name%>}
    closure[$name]=1
done < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
             --no-replaces --no-enhances "${packages[@]}" "${BASE_PACKAGES[@]}" "${required[@]}" 2>/dev/null |
         grep -v '^ ')
# dpkg -S names packages with their architecture when several may be installed.
in_closure() { [ -n "${closure[$1]:-}" ] || [ -n "${closure[${1%%:*}]:-}" ]; }

# A path several packages share (a folder) is provided by any of them.
any_in_closure() { # "pkg1, pkg2"
    local name
    for name in ${1//,/ }; do
        in_closure "$name" && return 0
    done
    return 1
}

gaps=0
report() { # what, detail
    printf 'check-packages: %s\n' "$1" >&2
    gaps=$((gaps + 1))
}

# The package that owns a file. On a merged-/usr system a file is reached by
# its /usr name or its old one, and through links; dpkg knows it by one name.
owner_of() { # path
    local path candidates=() real
    real=$(readlink -f "$1" 2>/dev/null || echo "$1")
    for path in "$1" "$real"; do
        candidates+=("$path")
        case $path in /usr/bin/*|/usr/sbin/*|/usr/lib/*) candidates+=("${path#/usr}") ;; esac
        case $path in /bin/*|/sbin/*|/lib/*) candidates+=("/usr$path") ;; esac
    done
    for path in "${candidates[@]}"; do
        dpkg -S "$path" 2>/dev/null | grep -v '^diversion by' | head -n 1 | cut -d: -f1 | grep . && return 0
    done
    return 0
}

check_file() { # path where-seen
    local path=$1 seen=$2 owner
    owner=$(owner_of "$path")
    if [ -z "$owner" ]; then
        # A file no installed package owns: a fresh machine has no way to get it.
        report "$path (used in $seen) belongs to no installed package; install the package that provides it from build.sh"
    elif ! any_in_closure "$owner"; then
        report "$path (used in $seen) comes from package '$owner', which build.sh does not install: add it to PACKAGES"
    fi
}

check_program() { # name where-seen
    [ "${CHECK_PACKAGES_VERBOSE:-0}" = 1 ] && echo "program $1 ($2)" >&2
    local name=$1 seen=$2 found
    case $(type -t "$name" 2>/dev/null || true) in
        builtin|keyword) return 0 ;;
    esac
    # Looked for where packages put programs, not in what this PATH adds.
    found=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$name" 2>/dev/null || true)
    if [ -z "$found" ]; then
        report "program '$name' (used in $seen) is not installed here; add the package that provides it to build.sh"
        return 0
    fi
    check_file "$found" "$seen"
}

# 1. Absolute paths.
build_files=$(git ls-files -- 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' '*.qrc' '*.qrc.in')
source_files=$(git ls-files -- 'tests/*' 'bench/*' 'tools/*' | grep -E '\.(cpp|h|sh|py|txt|cmake|in)$' || true)
declare -A seen_paths=()
while IFS=: read -r file path; do
    [ -n "$path" ] || continue
    case $path in *'$'*|*'*'*) continue ;; esac   # built from variables or a pattern
    path=${path%/}
    [ -n "${seen_paths[$path]:-}" ] && continue
    seen_paths[$path]=$file
done < <(grep -o -H -E '/usr/(share|lib|bin|sbin|include)/[A-Za-z0-9_.+/@-]+' $build_files $source_files 2>/dev/null || true)
for path in "${!seen_paths[@]}"; do
    if [ -e "$path" ]; then
        check_file "$path" "${seen_paths[$path]}"
    else
        report "$path (used in ${seen_paths[$path]}) does not exist here; install the package that provides it from build.sh"
    fi
done

# 2. Programs.
declare -A seen_programs=()
add_program() { [ -n "${seen_programs[$1]:-}" ] || seen_programs[$1]=$2; }
# find_program(VAR name ...) and NAME_PROGRAM="path" definitions in CMake files.
while IFS=: read -r file name; do
    add_program "$name" "$file"
done < <(grep -o -H -E 'find_program\([A-Za-z0-9_]+ +[A-Za-z0-9_.+-]+' $build_files 2>/dev/null |
         sed -E 's/find_program\([A-Za-z0-9_]+ +//' || true)
# Shell commands the tests and benchmarks build as text: the word that starts
# a string literal and is followed by an option or a quoted argument, and the
# word after '&&', '||', '|' or ';' inside one.
while IFS=: read -r file word; do
    add_program "$word" "$file"
done < <(git ls-files -- 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' | xargs grep -o -H -E \
             '"[a-z][a-z0-9_+.-]* +(-[a-zA-Z-]|'"'"')|(&&|\|\||[|;]) +[a-z][a-z0-9_+.-]* +(-[a-zA-Z-]|'"'"')' 2>/dev/null |
         sed -E 's/:("|(&&|\|\||[|;]) +)/:/; s/ +(-[a-zA-Z-]|'"'"')$//' || true)
# Programs the Qt tests look up or start by name:
# QStandardPaths::findExecutable(QStringLiteral("name")) and
# start(QStringLiteral("name"), ...).
while IFS=: read -r file word; do
    add_program "$word" "$file"
done < <(git ls-files -- 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' | xargs grep -o -H -E \
             '(findExecutable|start)\((QStringLiteral|QLatin1String)\("[A-Za-z][A-Za-z0-9_+.-]*"' 2>/dev/null |
         sed -E 's/:(findExecutable|start)\((QStringLiteral|QLatin1String)\("/:/; s/"$//' || true)
# The first word of each command line, and of each command substitution, of
# the project's own shell scripts other than build.sh (which installs the
# packages) and the CI entry.
while IFS=: read -r file word; do
    add_program "$word" "$file"
done < <(git ls-files -- 'tests/*.sh' 'tools/*.sh' 'bench/*.sh' | xargs -r grep -o -H -E \
             '(^\s*|\$\( *)[a-z][a-z0-9_+.-]* ' 2>/dev/null | sed -E 's/:\s*(\$\( *)?/:/; s/ $//' || true)
for name in "${!seen_programs[@]}"; do
    case $name in
        # Shell words and functions of the scripts themselves, not programs.
        if|then|else|elif|fi|for|while|until|do|done|case|esac|in|function|local|export|return|exit|set|shift|\
        trap|wait|read|cd|echo|printf|test|true|false|eval|exec|source|unset|declare|readonly|break|continue|kill)
            continue ;;
    esac
    # A function or variable of the script it was seen in.
    if grep -q -E "^\s*(function\s+)?$name\s*\(\)|^\s*(local\s+)?$name=" "${seen_programs[$name]}" 2>/dev/null; then
        continue
    fi
    check_program "$name" "${seen_programs[$name]}"
done

if [ "$gaps" -gt 0 ]; then
    echo "check-packages: $gaps gap(s): a fresh Debian 12 machine would fail to build or test." >&2
    exit 1
fi
