#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Spindra need.
# Idempotent: does nothing (and prints nothing) when everything is present.
# Packages named as arguments are installed with them (scripts that need
# more than the build, such as scripts/fuzz.sh, pass theirs).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config libtsan2
    qt6-base-dev qt6-base-dev-tools
    libzip-dev liblzma-dev libbz2-dev libarchive-dev zlib1g-dev nlohmann-json3-dev
    xorriso qemu-system-x86 isolinux syslinux-common
    ca-certificates openssl
    zip unzip bzip2
    xvfb xauth desktop-file-utils appstream shared-mime-info
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
