# Shared locations for the project's scripts. Sourced, not run.
# The source-built Windows libraries live outside the work tree so that every clone on this
# machine (CI's included) reuses them; the CMake toolchain file finds them through
# SKERRIWIND_DEPS.
DEPS_DIR=${SKERRIWIND_DEPS:-${HOME:-/root}/.cache/skerriwind-deps}
DEPS_PREFIX=$DEPS_DIR/mingw64
SKERRIWIND_DEPS=$DEPS_DIR
export DEPS_DIR DEPS_PREFIX SKERRIWIND_DEPS
