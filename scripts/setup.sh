#!/usr/bin/env bash
# Installs every Debian package that building, running and testing tolvekcast needs.
# Safe to run again: it only installs what is missing. libfdk-aac lives in Debian's
# non-free component; when apt cannot find it, the component is enabled first.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config lld ccache
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
  qtmultimedia5-dev libqt5multimedia5-plugins libqt5svg5-dev
  libavcodec-dev libavformat-dev libavdevice-dev libavutil-dev libswscale-dev libswresample-dev
  libfdk-aac-dev libplist-dev libpulse-dev libasound2-dev
  libx11-dev libxtst-dev libxcb1-dev libxcb-xfixes0-dev libkf5wayland-dev libwayland-dev plasma-wayland-protocols
  libgstreamer1.0-dev libssl-dev libyuv-dev
)
RUNTIME_PACKAGES=(
  pulseaudio-utils iproute2 lsb-release iputils-ping
)
TEST_PACKAGES=(
  xvfb xauth xdotool x11-utils x11-xserver-utils openbox xcompmgr pulseaudio ffmpeg libplist-utils dbus-daemon
  clang libclang-rt-14-dev fonts-noto-cjk python3 procps psmisc curl locales
)
# The tests that measure text run with each of these as the desktop's sans-serif.
FONT_PACKAGES=(
  fonts-dejavu-core fonts-noto-core fonts-liberation2
)
# The video pipeline benchmark's second anchor: gst-launch-1.0 with ximagesrc (good),
# videoconvert (base) and x264enc (ugly); the file server benchmark's anchor, nginx (the suite
# runs every benchmark once).
BENCH_PACKAGES=(
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  nginx-light
)
TEST_LOCALES=(ru_RU.UTF-8 zh_CN.UTF-8 en_US.UTF-8)

say() { printf 'setup: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO=(sudo -n)
else
  die "installing packages needs root: run this script as root or give this user password-less sudo"
fi
command -v apt-get >/dev/null 2>&1 || die "this script needs a Debian system with apt-get"
export DEBIAN_FRONTEND=noninteractive

missing_packages() {
  local p
  for p in "$@"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || printf '%s\n' "$p"
  done
}

package_known() {
  local policy
  policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
  grep -q 'Candidate: [^(]' <<<"$policy"
}

apt_update() {
  "${SUDO[@]}" apt-get update -qq || die "apt-get update failed: is the network or the package mirror reachable?"
}

# Adds contrib and non-free to every Debian source that offers only main, in both the
# deb822 (.sources) and the one-line (sources.list) form.
enable_non_free() {
  local f changed=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -qE '^URIs:.*debian' "$f" || continue
    if grep -qE '^Components:' "$f" && ! grep -qE '^Components:.*non-free( |$)' "$f"; then
      "${SUDO[@]}" sed -i -E '/^Components:/ { / contrib( |$)/! s/$/ contrib/; / non-free( |$)/! s/$/ non-free/ }' "$f"
      changed=1
    fi
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    local main_lines
    main_lines=$(grep -E '^deb .*debian.* main' "$f" || true)
    if [ -n "$main_lines" ] && grep -vqE ' non-free( |$)' <<<"$main_lines"; then
      "${SUDO[@]}" sed -i -E '/^deb .*debian.* main/ { / contrib( |$)/! s/$/ contrib/; / non-free( |$)/! s/$/ non-free/ }' "$f"
      changed=1
    fi
  done
  [ "$changed" -eq 1 ] && say "enabled Debian's contrib and non-free components for libfdk-aac"
  return 0
}

install_packages() {
  local todo
  mapfile -t todo < <(missing_packages "${BUILD_PACKAGES[@]}" "${RUNTIME_PACKAGES[@]}" "${TEST_PACKAGES[@]}" \
    "${FONT_PACKAGES[@]}" "${BENCH_PACKAGES[@]}")
  [ "${#todo[@]}" -eq 0 ] && return 0
  say "installing: ${todo[*]}"
  apt_update
  if printf '%s\n' "${todo[@]}" | grep -qx libfdk-aac-dev && ! package_known libfdk-aac-dev; then
    enable_non_free
    apt_update
    package_known libfdk-aac-dev || die "libfdk-aac-dev is not offered by any configured apt source, even with non-free enabled"
  fi
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${todo[@]}" >/dev/null \
    || die "apt-get install failed for: ${todo[*]}"
}

# The date and language tests switch between these locales.
generate_locales() {
  local have todo=() l
  have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  for l in "${TEST_LOCALES[@]}"; do
    grep -qx "$(printf '%s' "$l" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')" <<<"$have" || todo+=("$l")
  done
  [ "${#todo[@]}" -eq 0 ] && return 0
  for l in "${todo[@]}"; do
    "${SUDO[@]}" localedef -i "${l%%.*}" -f UTF-8 "$l" || say "could not generate locale $l"
  done
}

install_packages
generate_locales
say "all packages present"
