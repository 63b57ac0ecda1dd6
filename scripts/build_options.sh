# Sourced by run.sh and test.sh. CMake keeps every option in its cache, so each build folder
# is configured with all the options it depends on stated, whatever an earlier command left
# there: the program command and the test command then work on one clone in either order.

# build/: the program with its tests. run.sh configures it the same way as test.sh and builds
# only the program's target, so neither command changes what the other finds in the cache.
NORMAL_BUILD_OPTIONS=(-DTVC_BUILD_PROGRAM=ON -DTVC_BUILD_TESTS=ON -DTVC_SANITIZE= -DTVC_FUZZ=OFF)

# build-asan and build-tsan: the unit tests (and the fuzz targets) under the sanitizers.
SANITIZER_BUILD_OPTIONS=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
  -DTVC_BUILD_PROGRAM=OFF -DTVC_BUILD_TESTS=ON)
ASAN_BUILD_OPTIONS=("${SANITIZER_BUILD_OPTIONS[@]}" -DTVC_SANITIZE=address -DTVC_FUZZ=ON)
TSAN_BUILD_OPTIONS=("${SANITIZER_BUILD_OPTIONS[@]}" -DTVC_SANITIZE=thread -DTVC_FUZZ=OFF)
