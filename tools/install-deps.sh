#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only
# missing packages are fetched, and nothing runs when all are present.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config esbuild
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev
  nlohmann-json3-dev libicu-dev libbrotli-dev libssl-dev zlib1g-dev
  googletest libgtest-dev
  xvfb xauth webkit2gtk-driver python3-selenium python3-pytest nodejs
  openssl fonts-noto-cjk xdotool x11-utils librsvg2-bin python3-gi gir1.2-gtk-3.0 desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
