#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the fakes and the local try-out need.
# Idempotent: does nothing beyond a package check when everything is present.
set -euo pipefail

PACKAGES=(
  # toolchain: clang 16 for every native target (sanitizer and libFuzzer runtimes, the symbolizer for their
  # reports, the formatter CI checks with, the linker)
  build-essential cmake ninja-build ccache pkg-config git
  clang-16 libclang-rt-16-dev llvm-16 clang-format-16 lld-16
  # Qt and friends
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev qt6-httpserver-dev
  qcoro-qt6-dev qtkeychain-qt6-dev qt6-translations-l10n libgl-dev
  # libraries
  nlohmann-json3-dev libsodium-dev libssh-dev libutf8proc-dev zlib1g-dev
  # tests and benchmarks (vim, less, htop, vttest: programs the terminal engine is checked against)
  libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev vim less htop vttest chafa
  # peers: keyring, sshd, tmux, fake account service
  gnome-keyring dbus-x11 dbus openssh-server openssh-client tmux python3 python3-aiohttp
  # a private X server for the view tests that need a real display (the primary selection a middle click
  # pastes exists only there): tests/fixtures/with-xvfb.sh
  xvfb
  # what a screen reader meets: the accessibility bus and its registry (started on a private session bus by
  # tests/fixtures/with-atspi.sh) and the registry's client library for Python, which the tests' walker of the
  # published tree uses (python3-gi with the Atspi typelib is lighter than pyatspi, which wraps the same)
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # sudo: the provisioning engine's one-time password path and the throw-away host of the provisioning tests
  # (its visudo and cvtsudoers check the rules the engine writes there);
  # for that host also veth and network namespaces (iproute2, util-linux's unshare and nsenter) and a password
  # hash for its sudo account (openssl)
  sudo iproute2 util-linux openssl
  # small SSH servers that misbehave on purpose, for the SSH layer's tests
  python3-paramiko
  # the provisioning engine's POSIX scripts are checked with it
  shellcheck
  # memcheck, which also sees a library that the sanitizers do not instrument (Qt) use memory of ours after its
  # end: tests/fixtures/with-memcheck.sh
  valgrind
  # an independent implementation of the vault item format, run by the vault tests
  python3-nacl
  # Windows build of the agent, and wine to run its tests
  g++-mingw-w64-x86-64-posix wine64
  # fonts
  fonts-inter fonts-material-design-icons-iconfont fonts-dejavu-core fonts-noto-color-emoji
  # font files resolved through fontconfig by the terminal renderer
  libfontconfig-dev
  # the installed menu entry: checked and registered (x-scheme-handler/korvane) by the install test
  desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
