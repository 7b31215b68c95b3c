#!/usr/bin/env bash
# Installs the Debian packages listed in the given files that are not installed yet.
# Usage: scripts/setup.sh scripts/packages.txt [more lists...]
set -euo pipefail

wanted=()
for list in "$@"; do
    while read -r line; do
        line=${line%%#*}
        for pkg in $line; do wanted+=("$pkg"); done
    done < "$list"
done

missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup: all ${#wanted[@]} packages are installed"
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
