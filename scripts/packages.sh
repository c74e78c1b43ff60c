# Debian packages the scripts need, and a helper that installs the missing
# ones when run as root (else says what to install).
# The program alone needs only the build list; the tests add the test list.
# libclang-rt-dev follows the default clang's version (its fuzzer and
# sanitizer runtimes), so the list installs wherever clang is packaged.
BUILD_PACKAGES="cmake g++ make ninja-build libasound2-dev"
TEST_PACKAGES="libgtest-dev sox libsox-fmt-all zlib1g-dev gzip zip unzip tar file clang libclang-rt-dev jlha-utils lhasa default-jdk-headless tmux mpack sharutils valgrind"
RUN_PACKAGES="freepats"
# bench/: Google Benchmark for the microbenchmarks, zlib for the codec one,
# GNU time for the program measurements.
BENCH_PACKAGES="libbenchmark-dev zlib1g-dev time"
# bench/peer_speed.sh: the two peers it times, run as black boxes.
PEER_PACKAGES="wildmidi fluidsynth"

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
