#pragma once

// The main() of the benchmarks that take options of their own: every argument
// `take` accepts is the benchmark's, the rest go to the benchmark runner,
// which ignores what it does not know as well (scripts/bench passes its
// arguments to every program).
//
//   int main(int argc, char** argv) {
//       return orvane::bench::runWithOptions(argc, argv, [](std::string_view argument) { ... });
//   }

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

namespace orvane::bench {

// `take(argument)` returns whether the argument was one of the benchmark's.
template <class Take>
int runWithOptions(int argc, char** argv, Take take) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i == 0 || !take(std::string_view(argv[i]))) rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace orvane::bench
