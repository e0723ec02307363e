#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) and runs them; then the configuration cache's tests, whose
# threads share configurations, with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# The sanitizer runtimes come with clang.
source scripts/packages.sh
install_packages clang-14 lld-14 libclang-rt-14-dev
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DKOVI_SANITIZE=ON >/dev/null
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j2
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DKOVI_SANITIZE_THREAD=ON >/dev/null
cmake --build build-tsan --target kovi_cache_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/kovi_cache_tests
