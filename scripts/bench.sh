#!/bin/sh
# Builds the benchmarks optimised and runs them.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSKETCH_BUILD_TESTS=OFF -DSKETCH_BUILD_BENCH=ON
cmake --build build-bench -j "$(nproc)"
./build-bench/bench/drawing_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
./build-bench/bench/window_bench
# An hour at 1,000 and at 8,000 reports a second; --benchmark_filter=min:10/ for a quick run.
./build-bench/bench/session_bench --benchmark_filter=min:60/ --benchmark_counters_tabular=true
# The first answer after a move to a monitor of twice the density, against a bare Qt window.
./build-bench/bench/move_answer 7
