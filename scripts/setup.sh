#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: packages already present are skipped, and apt-get is
# not called at all when nothing is missing.
set -euo pipefail

PACKAGES=(
  # toolchain, and the formatter the test command checks the code with
  build-essential cmake ninja-build pkg-config git clang-format
  # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # window toolkit (companion/ only)
  qt6-base-dev libgl-dev
  # decoding and, for the phone simulator, encoding
  libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  # resizing, colour conversion, text on the idle card
  libopencv-core-dev libopencv-imgproc-dev
  # audio output, gamepads, JSON, mDNS
  portaudio19-dev libsdl2-dev nlohmann-json3-dev libavahi-client-dev
  # headless UI tests and screenshots
  xvfb x11-apps xdotool imagemagick fonts-dejavu-core
  # network namespaces for discovery tests; an mDNS daemon and publisher
  # that the mDNS tests start inside one (never as a service of the machine)
  iproute2 util-linux avahi-daemon avahi-utils dbus-daemon
  # a playback device for the microphone tests: a JACK server on its dummy
  # driver behind ALSA (its jack plugin)
  jackd2 libasound2-plugins
  # the Windows pass: MinGW-w64 (posix threads), Wine to run the tests, and
  # GoogleTest's sources to build with the cross compiler
  g++-mingw-w64-x86-64-posix wine64 googletest
  # the Linux camera and microphone (PipeWire nodes), and their tests: a
  # private PipeWire session, a GStreamer reader of the camera, a recorder
  pipewire pipewire-bin wireplumber pipewire-pulse libpipewire-0.3-dev
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  pulseaudio-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Packages that bring a service (avahi-daemon, the system bus) must not
  # start it on this machine: tests start their own in private networks.
  added_policy=0
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    added_policy=1
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present" >&2
fi
