# Installs the Debian packages the build and the tests need. Sourced by scripts/test and
# scripts/demo. As root it runs apt-get; otherwise it prints the one line to run.
ORVDOME_PACKAGES=(
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qtbase5-dev qttools5-dev
  libindi-dev libnova-dev indi-bin iproute2
  libcli11-dev libinih-dev libtinyxml2-dev
  libcpp-httplib-dev nlohmann-json3-dev
  chromium chromium-driver   # only the test of orvdome-alpaca's setup page in a browser
  locales
)

orvdome_missing_packages() {
  local missing=() p
  [ $# -gt 0 ] || set -- "${ORVDOME_PACKAGES[@]}"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]}"
}

# orvdome_install_deps [PACKAGE...]: the build's packages, or those named.
orvdome_install_deps() {
  local missing
  missing=$(orvdome_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null
  else
    echo "Missing packages. Run this once, then try again:"
    echo "  sudo apt-get install -y $missing"
    return 1
  fi
}

# The Debian packages (scripts/package) and their install test (scripts/install-test).
ORVDOME_PACKAGING_PACKAGES=(help2man lintian dpkg-dev file fakeroot gzip debootstrap)
orvdome_install_packaging_deps() { orvdome_install_deps "${ORVDOME_PACKAGING_PACKAGES[@]}"; }

# Cross-building for arm64 (scripts/cross-test, scripts/package): the cross compiler, qemu-user
# and the target's libraries from Debian's arm64 multiarch packages. apt installs them at the
# version of their amd64 twins, so the packages above stay installed. libindi-dev cannot be
# installed for two architectures at once: scripts/cross-test unpacks its arm64 files into the
# build folder instead.
ORVDOME_CROSS_PACKAGES_arm64=(
  g++-aarch64-linux-gnu qemu-user
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64
  qtbase5-dev:arm64 qttools5-dev:arm64
  libindidriver1:arm64 libnova-dev:arm64 libcfitsio-dev:arm64 libusb-1.0-0-dev:arm64
  zlib1g-dev:arm64 libinih-dev:arm64 libtinyxml2-dev:arm64 libcpp-httplib-dev:arm64
)

# The Windows x64 plug-in (scripts/windows-test, scripts/package): MinGW-w64 for the DLL and
# its unit tests (over GoogleTest's sources), clang and lld for the MSVC-ABI test host, wine to
# run both.
ORVDOME_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix clang lld wine wine64 googletest zip)

orvdome_install_cross_deps() {
  local arch=$1
  local -n wanted="ORVDOME_CROSS_PACKAGES_$arch"
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "The $arch architecture is not enabled. Run this once, then try again:"
      echo "  sudo dpkg --add-architecture $arch && sudo apt-get update && sudo apt-get install -y ${wanted[*]}"
      return 1
    fi
    echo "Enabling the $arch architecture"
    dpkg --add-architecture "$arch"
    apt-get update -qq
  fi
  orvdome_install_deps "${wanted[@]}" || return 1
  # The build machine's packages must have stayed: apt may not replace one by its twin.
  local gone
  gone=$(orvdome_missing_packages)
  if [ -n "$gone" ]; then
    echo "The $arch packages took the place of these, which the build needs: $gone" >&2
    return 1
  fi
}

# orvdome_cross_configuration ARCH BUILD: sets ORVDOME_CROSS_CMAKE_ARGS for a cross-build in
# BUILD. libindi-dev is not co-installable with its amd64 twin, so its arm64 pkg-config file
# is unpacked into BUILD, beside the arm64 driver library that libindidriver1 installs; its
# headers are the same for every architecture.
orvdome_cross_configuration() {
  local arch=$1 build=$2 triplet version indi_dev download
  triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  version=$(dpkg-query -W -f='${Version}' "libindidriver1:$arch")
  indi_dev=$PWD/$build/libindi-dev-$version
  if [ ! -f "$indi_dev/usr/lib/$triplet/pkgconfig/libindi.pc" ]; then
    download=$(mktemp -d)
    chmod 755 "$download"
    (cd "$download" && apt-get download -qq "libindi-dev:$arch=$version") &&
      mkdir -p "$indi_dev" && dpkg-deb -x "$download"/libindi-dev_*.deb "$indi_dev"
    local status=$?
    rm -rf "$download"
    [ $status -eq 0 ] || return 1
  fi
  export PKG_CONFIG_PATH=$indi_dev/usr/lib/$triplet/pkgconfig
  # GNUInstallDirs picks the multiarch library folder for native builds only.
  ORVDOME_CROSS_CMAKE_ARGS=(--toolchain "$PWD/cmake/toolchains/$triplet.cmake"
    -DINDI_DRIVER_LIBRARY="/usr/lib/$triplet/libindidriver.so.1"
    -DCMAKE_INSTALL_LIBDIR="lib/$triplet")
}
