# Shared by scripts/test and scripts/demo: the Debian packages the project needs, and the build.

BUILD_DIR=${BUILD_DIR:-build}
ZV_SANITIZE=${ZV_SANITIZE:-}

ZV_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libboost-dev libfmt-dev libzstd-dev libicu-dev libgmp-dev
  python3 python3-dev python3-pytest python3-pytest-timeout python3-mypy
  libgtest-dev libgmock-dev libbenchmark-dev
  unicode-data zstd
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

# Every tracked C++ source follows .clang-format. Checks only, and only in a git checkout where
# clang-format is installed (it is not among the packages the build needs).
zv_check_format() {
  command -v clang-format >/dev/null || { echo "clang-format not found: formatting not checked"; return 0; }
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 0
  git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
}
