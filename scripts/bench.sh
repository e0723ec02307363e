#!/usr/bin/env bash
# Installs the benchmark libraries and builds the benchmarks (Release, in
# build-bench); run them from there (see bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_packages libbenchmark-dev rapidjson-dev nlohmann-json3-dev libsimdjson-dev
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVI_BUILD_BENCH=ON >/dev/null
cmake --build build-bench
