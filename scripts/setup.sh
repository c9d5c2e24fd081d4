#!/usr/bin/env bash
# Installs the Debian packages a target needs:
#   setup.sh run    building and running tessary and pictory
#   setup.sh test   that, and the tests, the benchmarks, the fuzzers and the
#                   peer tools they compare against (the default)
# Quiet when everything is present; refreshes the package lists only when
# something has to be installed.
set -euo pipefail

target=${1:-test}

run_packages=(
  build-essential make cmake ninja-build pkg-config g++
  libasio-dev librocksdb-dev libspdlog-dev libfmt-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libheif-dev libjxl-dev libtiff-dev libzimg-dev libsystemd-dev
  liblcms2-dev libwebp-dev libpng-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  protobuf-compiler libprotobuf-dev python3 python3-protobuf
  ffmpeg ffmpegthumbnailer libvips-tools
  python3-pil python3-numpy libheif-examples libjxl-tools libtiff-tools libjpeg-turbo-progs
  libavif-bin webp
  clang clang-16 libclang-rt-16-dev clang-tidy-16
  unicode-data rocksdb-tools clang-format strace git systemd
)

case "$target" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac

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
