// The main of a benchmark that compares against a reference in the same run: its
// benchmarks run in randomly interleaved repetitions, so that a slow spell of the
// machine falls on ours and the reference alike.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace ledra::bench {

// Runs the registered benchmarks `repetitions` times, interleaved, reporting aggregates
// through `reporter`; later command-line flags win. False when the command line holds
// an unknown argument.
inline bool runInterleaved(int argc, char** argv, int repetitions, benchmark::BenchmarkReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitionsFlag = "--benchmark_repetitions=" + std::to_string(repetitions);
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitionsFlag.data(), interleaving, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return true;
}

} // namespace ledra::bench
