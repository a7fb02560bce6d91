# Shared by scripts/test and scripts/demo: the Debian packages the project needs, and the build.

BUILD_DIR=${BUILD_DIR:-build}
ZV_SANITIZE=${ZV_SANITIZE:-}

ZV_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libboost-dev libfmt-dev libzstd-dev libicu-dev libgmp-dev
  python3 python3-dev python3-pytest python3-pytest-timeout python3-mypy
  libgtest-dev libgmock-dev libbenchmark-dev
  unicode-data
)

zv_install_packages() {
  local missing=()
  for package in "${ZV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

zv_build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 -DZV_SANITIZE="$ZV_SANITIZE" >/dev/null
  cmake --build "$BUILD_DIR" -j"$(nproc)"
}
