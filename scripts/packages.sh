# Debian packages the scripts need, and a helper that installs the missing
# ones when run as root (else says what to install).
BUILD_PACKAGES="cmake g++ make ninja-build libgtest-dev libasound2-dev"
TEST_PACKAGES="sox libsox-fmt-all zlib1g-dev gzip zip unzip tar file clang libclang-rt-14-dev jlha-utils lhasa default-jdk-headless tmux mpack sharutils valgrind"
RUN_PACKAGES="freepats"

ensure_packages() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $missing
  else
    echo "Please install:$missing (as root: apt-get install$missing)" >&2
    return 1
  fi
}
