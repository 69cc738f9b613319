# Installs the Debian packages the build and the tests need. Sourced by scripts/test and
# scripts/demo. As root it runs apt-get; otherwise it prints the one line to run.
ORVDOME_PACKAGES=(
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qtbase5-dev qttools5-dev
  libindi-dev libnova-dev indi-bin iproute2
  libcli11-dev libinih-dev libtinyxml2-dev
  libcpp-httplib-dev nlohmann-json3-dev
  locales
)

orvdome_missing_packages() {
  local missing=()
  for p in "${ORVDOME_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]}"
}

orvdome_install_deps() {
  local missing
  missing=$(orvdome_missing_packages)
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
