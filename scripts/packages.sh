# The Debian 12 packages the scripts need, and the routine that installs what is missing.
# Sourced by scripts/run, scripts/setup, scripts/package, scripts/test-package, scripts/windows
# and scripts/screenshot-windows.

# Building and running the programs: the compiler and build tools, Qt 6 for the window,
# CLI11 and nlohmann/json for the command line, zlib and ISA-L (faster) for the block CRCs,
# libfuse3 and fusermount3 for the mount, libarchive for compressed images and archives,
# libmagic for naming what a file that holds no save set is.
build_packages=(g++ cmake ninja-build qt6-base-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libisal-dev
                libfuse3-dev fuse3 pkg-config libarchive-dev libmagic-dev)

# The package tools that scripts/test-package runs: dpkg-shlibdeps and dpkg -x, lintian,
# man, desktop-file-validate, and bash-completion to try the completion with its functions.
package_test_packages=(dpkg-dev lintian man-db desktop-file-utils bash-completion shared-mime-info)

# The tests on top of the build: GoogleTest, getfattr (attr) for the mount's attributes, the X11 headers and a virtual display for the
# real window and xdotool to drive it as a person would, the window's fonts, clang for the fuzz target, and the package tools.
test_packages=(libgtest-dev attr libx11-dev xvfb xauth xdotool x11-utils imagemagick fonts-liberation clang libclang-rt-14-dev
               "${package_test_packages[@]}")

# The Windows build (scripts/windows): mingw-w64 with its posix-thread g++, zlib built for it,
# zip for the archive; its tests run under 64-bit Wine (with its fonts for the caption buttons)
# on a virtual display, with GoogleTest built from its sources.
windows_packages=(mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev zip cmake ninja-build)
windows_test_packages=(wine wine64 fonts-wine googletest xvfb xauth x11-utils imagemagick)

# Installs those of the packages named that are not installed yet: through sudo when not
# root, with apt-get directly when root. Prints one line naming how many and which, then
# apt-get's few quiet (-qq) lines. Another program holding the package manager's lock (an
# unattended upgrade, a second set-up) is waited for, up to QUELMORAY_APT_WAIT seconds (600 by
# default), instead of failing at once.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$(basename "$0"): installing ${#missing[@]} packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  local wait=(-o "DPkg::Lock::Timeout=${QUELMORAY_APT_WAIT:-600}")
  $sudo apt-get "${wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# Prints one line naming a phase of the set-up, so that a long install or build is never silent.
phase() { echo "$(basename "$0"): $*"; }
