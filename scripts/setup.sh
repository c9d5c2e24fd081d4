#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Quiet when everything is present; refreshes the package lists only when
# something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++
  libasio-dev librocksdb-dev libspdlog-dev libfmt-dev
  libturbojpeg0-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler libprotobuf-dev python3 python3-protobuf
  ffmpeg ffmpegthumbnailer libvips-tools
  clang clang-16 libclang-rt-16-dev
  nlohmann-json3-dev
  unicode-data
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
