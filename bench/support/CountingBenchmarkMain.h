#pragma once

// The main() of the benchmarks whose allocation counts include OpenSSL's:
// counting is hooked into OpenSSL before anything uses it, then the
// registered benchmarks run as BENCHMARK_MAIN would run them.
//
//   int main(int argc, char** argv) { return orvane::bench::runCountingOpenSSL(argc, argv); }

#include <benchmark/benchmark.h>

#include "bench/support/CountingAllocator.h"

namespace orvane::bench {

inline int runCountingOpenSSL(int argc, char** argv) {
    countOpenSSLAllocations();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace orvane::bench
