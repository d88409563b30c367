#!/usr/bin/env bash
# Installs every system and npm package the project needs on Debian 12.
# Run as root (or with sudo available). Safe to repeat: when everything is already
# present it touches neither apt nor the network.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
    cmake ninja-build g++ pkg-config binutils
    libgtest-dev libgmock-dev libbenchmark-dev
    libxxhash-dev libsndfile1-dev
    libwebkit2gtk-4.1-dev libgtk-3-dev
    xvfb xauth imagemagick libxtst-dev
    sound-theme-freedesktop
    clang libclang-rt-14-dev
    chromium fonts-liberation poppler-utils
)

# JUCE's recommends would drag in the Projucer and a desktop's worth of packages.
packages_without_recommends=(juce-modules-source)

isInstalled()
{
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

missing=()
missing_without_recommends=()

for p in "${packages[@]}"; do
    isInstalled "$p" || missing+=("$p")
done

for p in "${packages_without_recommends[@]}"; do
    isInstalled "$p" || missing_without_recommends+=("$p")
done

# A node from another source already brings npm; Debian's npm would conflict with it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
fi

if (( ${#missing[@]} + ${#missing_without_recommends[@]} > 0 )); then
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "setup.sh: must run as root to install: ${missing[*]} ${missing_without_recommends[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi

    export DEBIAN_FRONTEND=noninteractive
    # Other jobs on the machine may hold the dpkg lock for a while; wait rather than fail.
    apt=("${sudo[@]}" apt-get -y -q -o DPkg::Lock::Timeout=900)

    echo "setup.sh: installing ${missing[*]} ${missing_without_recommends[*]}"
    "${apt[@]}" update

    if (( ${#missing[@]} > 0 )); then
        "${apt[@]}" install "${missing[@]}"
    fi

    if (( ${#missing_without_recommends[@]} > 0 )); then
        "${apt[@]}" install --no-install-recommends "${missing_without_recommends[@]}"
    fi
fi

# The editor page's npm packages, reinstalled only when its lock file changes.
gui="$repo/editor/gui"

if [[ -f "$gui/package-lock.json" ]]; then
    stamp="$gui/node_modules/.setup-lock-hash"
    hash="$(sha256sum "$gui/package-lock.json" | cut -d' ' -f1)"

    if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$hash" ]]; then
        echo "setup.sh: npm ci in editor/gui"
        (cd "$gui" && npm ci --no-audit --no-fund)
        echo "$hash" > "$stamp"
    fi
fi
