# Sourced by the build scripts after they set $root: `launcher` holds CMake's
# compiler-launcher settings when ccache is installed (empty otherwise).
# Paths inside the tree are hashed relative to it and the build folder is
# left out of the hash, so another clone of the tree (CI's) reuses what this
# one compiled.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root
  export CCACHE_NOHASHDIR=1
fi
