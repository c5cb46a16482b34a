#!/bin/sh
# Builds the installer stub again, now, in a folder of its own, and compares it byte for byte
# with the stub of the tree under test, built earlier elsewhere: the same sources make the same
# executable. The second tree is removed when they are equal.
#   reproducible_build_test.sh SOURCE_DIR TOOLCHAIN BUILD_TYPE PACKAGE STUB SECOND_TREE
set -eu
source_dir=$1 toolchain=$2 build_type=$3 package=$4 stub=$5 second=$6
rm -rf "$second"
cmake -S "$source_dir" -B "$second" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPATCHER_PACKAGE="$package" >/dev/null
cmake --build "$second" --target patcher_stub >/dev/null
cmp "$stub" "$second/tools/patcher-stub.exe"
rm -rf "$second"
echo "the stub built again in $second is the same, byte for byte"
