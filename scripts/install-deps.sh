#!/usr/bin/env bash
# Installs whatever this machine is missing to build, run and test Vantorelie (Debian 12).
# Idempotent and quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config git ca-certificates curl
  libgtest-dev libgmock-dev nlohmann-json3-dev libfmt-dev libsodium-dev libcurl4-openssl-dev
  libbenchmark-dev libbrotli-dev brotli libicu-dev libstb-dev libjpeg-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxtst-dev libxss-dev
  xvfb xauth dbus-daemon tesseract-ocr tesseract-ocr-rus tesseract-ocr-eng fonts-dejavu-core fonts-open-sans
  chromium libcpp-httplib-dev minisign python3 python3-pytest python3-httpx
  xdg-utils desktop-file-utils xdotool
  libxfixes-dev libxrandr-dev libxres-dev libxext-dev openbox xclip scrot x11-utils
  libatspi2.0-dev at-spi2-core
  clang-16 libclang-rt-16-dev clang-format-16
  valgrind
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=120 \
    "${missing[@]}"
fi

# Page dependencies, from the lock file only.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.vuvo-lock
  if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
    echo "== npm ci (web)"
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    cp web/package-lock.json "$stamp"
  fi
fi
