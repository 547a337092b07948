#!/bin/sh
# Installs the Debian packages a build lacks, as root or with sudo; without either, prints the one
# apt-get line to run and fails. The Makefile's targets and .ci/run call it before they build.
#
#   cmake/deps.sh build [VARIANT]   the engine and its tools (cmake, make, the compiler)
#   cmake/deps.sh test [VARIANT]    the same and the tests (GoogleTest; for aarch64 the emulator, for
#                                   windows wine; wasm runs them under Node.js)
#   cmake/deps.sh fuzz              the fuzz targets (clang and libFuzzer)
#   cmake/deps.sh web               the page (Node.js and npm, which installs the page's packages)
#   cmake/deps.sh test-web          the same and Chromium, in which the page is tested
#   cmake/deps.sh ci                everything .ci/run does: every variant's tests, the fuzz targets and
#                                   the page's test
#
# VARIANT is an ARCH of the Makefile (default native). CXX, when set, is the compiler to check for.
# FAST_CXX, when set, is a compiler the build prefers: installed where it can be, and where it cannot,
# a message says that the system's compiler builds instead.
set -eu

mode=${1:-}
variant=${2:-native}
need=""
missing=""

# want <package> <description>: the package is needed; the description says what was not found.
want() {
  case " $need " in *" $1 "*) ;; *) need="${need:+$need }$1"; missing="${missing:+$missing, }$2" ;; esac
}
have() { command -v "$1" >/dev/null 2>&1; }
# Packages whose files are not one command: asked of dpkg where there is one.
have_package() { have dpkg-query && [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

check_base() {
  have cmake || want cmake "cmake"
  have make || want make "make"
  if [ -n "${CXX:-}" ]; then
    if ! have "$CXX"; then
      case "$CXX" in
        g++*) want "$CXX" "$CXX" ;;
        clang++*) want "clang${CXX#clang++}" "$CXX" ;;
        *) echo "The compiler $CXX is not installed, and this script does not know its package." >&2; exit 1 ;;
      esac
    fi
  else
    have c++ || have g++ || want g++ "a C++ compiler (g++)"
  fi
}

check_variant() {
  case "$1" in
    native | x86-64 | x86-64-popcnt | x86-64-bmi2) ;;
    aarch64) have aarch64-linux-gnu-g++ || want g++-aarch64-linux-gnu "aarch64-linux-gnu-g++" ;;
    windows) have x86_64-w64-mingw32-g++-posix || want g++-mingw-w64-x86-64-posix "x86_64-w64-mingw32-g++-posix" ;;
    # Node.js runs the compiler's own scripts, and the engine and its tests on this machine.
    wasm | wasm-threads) have em++ || want emscripten "em++ (emscripten)"; have node || want nodejs "node (Node.js)" ;;
    *) echo "Unknown variant '$1': use native, x86-64, x86-64-popcnt, x86-64-bmi2, aarch64, windows, wasm or wasm-threads" >&2; exit 1 ;;
  esac
}

check_tests() {
  case "$1" in
    aarch64 | windows | wasm | wasm-threads)
      # No GoogleTest is packaged for the cross targets: the build compiles it from the sources.
      [ -f /usr/src/googletest/CMakeLists.txt ] || want googletest "GoogleTest's sources (/usr/src/googletest)" ;;
    *) [ -f /usr/include/gtest/gtest.h ] || want libgtest-dev "GoogleTest (/usr/include/gtest/gtest.h)" ;;
  esac
  case "$1" in
    # The emulator runs the aarch64 tests, and checks that the x86-64 builds refuse an older processor.
    aarch64) have qemu-aarch64 || want qemu-user "qemu-aarch64" ;;
    # The 64-bit wine runs the windows tests; the package wine alone may bring the 32-bit one.
    windows) have wine || { want wine "wine"; want wine64 "the 64-bit wine"; } ;;
  esac
}

# check_fuzz <clang++ or another clang>
check_fuzz() {
  if ! have "$1"; then
    want clang "$1"
    # libFuzzer's package carries the version of the clang it belongs to; Debian 12's clang is 14.
    want libfuzzer-14-dev "libFuzzer"
  elif have dpkg-query; then
    version=$("$1" -dumpversion | cut -d. -f1)
    have_package "libfuzzer-$version-dev" || want "libfuzzer-$version-dev" "libFuzzer for clang $version"
  fi
}

check_web() {
  have node || want nodejs "node (Node.js)"
  have npm || want npm "npm"
}

# Chromium alone: its recommended packages bring nothing the test needs (see the install line below).
check_browser() { have chromium || have chromium-browser || want chromium "chromium"; }

case "$mode" in
  build) check_base; check_variant "$variant" ;;
  test) check_base; check_variant "$variant"; check_tests "$variant" ;;
  fuzz) check_base; check_fuzz "${CXX:-clang++}" ;;
  web) check_web ;;
  test-web) check_web; check_browser ;;
  ci)
    check_base
    # The x86 variants' compiler on an x86 machine (the Makefile's FAST_CXX).
    case "$(uname -m)" in x86_64 | amd64) have clang++-19 || want clang-19 "clang++-19" ;; esac
    for v in native aarch64 windows wasm; do check_variant $v; check_tests $v; done
    check_web; check_browser
    have qemu-x86_64 || want qemu-user "qemu-x86_64"
    check_fuzz clang++ ;;
  *) sed -n '2,15s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac

# install <packages> <what they provide> <quiet>: installs them; with quiet set, a failure prints
# nothing and only returns non-zero (the caller says what that means).
install() {
  install_line="apt-get update && apt-get install -y --no-install-recommends $1"
  if ! have apt-get; then
    [ -n "$3" ] || echo "Missing: $2. Install them with your system's package manager (on Debian: $install_line)." >&2
    return 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif have sudo && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    sudo="sudo"
  else
    if [ -z "$3" ]; then
      echo "Missing: $2. Install them as root with:" >&2
      echo "  $install_line" >&2
    fi
    return 1
  fi
  echo "Installing $1 (missing: $2)"
  # Without the packages a package merely recommends: some of those are programs nobody asked for.
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $1; }; then
    if [ -z "$3" ]; then
      echo "The installation failed. Install them as root with:" >&2
      echo "  $install_line" >&2
    fi
    return 1
  fi
}

if [ -n "$need" ]; then install "$need" "$missing" "" || exit 1; fi
if [ -n "${FAST_CXX:-}" ] && [ -z "${CXX:-}" ] && ! have "$FAST_CXX"; then
  install "clang${FAST_CXX#clang++}" "$FAST_CXX" quiet ||
    echo "cmake/deps.sh: $FAST_CXX could not be installed (as root: apt-get install --no-install-recommends clang${FAST_CXX#clang++}); the build takes the system's compiler, whose engine is slower" >&2
fi
exit 0
