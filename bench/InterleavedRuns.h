// The main of a benchmark that compares against a reference in the same run: its
// benchmarks run in randomly interleaved repetitions, so that a slow spell of the
// machine falls on ours and the reference alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ledra::bench {

// Prints the runs as usual and keeps each benchmark's median time per iteration and
// median of one counter (the reported medians, else those of its runs), for ratios.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianReporter(std::string counter = {}) : counter_(std::move(counter)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const auto counter = counter_.empty() ? run.counters.end() : run.counters.find(counter_);
            if (run.run_type == Run::RT_Iteration) {
                times_[name].push_back(run.GetAdjustedRealTime());
                if (counter != run.counters.end()) counters_[name].push_back(counter->second.value);
            } else if (run.aggregate_name == "median") {
                timeMedians_[name] = run.GetAdjustedRealTime();
                if (counter != run.counters.end()) counterMedians_[name] = counter->second.value;
            }
        }
    }

    // The median time per iteration of the benchmark `name`, in its unit; 0 when it did not run.
    double median(const std::string& name) const { return medianOf(times_, timeMedians_, name); }
    // The median of the counter given at construction; 0 when there is none.
    double counterMedian(const std::string& name) const { return medianOf(counters_, counterMedians_, name); }

private:
    using Samples = std::map<std::string, std::vector<double>>;
    static double medianOf(const Samples& samples, const std::map<std::string, double>& medians,
                           const std::string& name) {
        if (auto aggregate = medians.find(name); aggregate != medians.end()) return aggregate->second;
        auto found = samples.find(name);
        if (found == samples.end() || found->second.empty()) return 0.0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::string counter_;
    Samples times_;
    Samples counters_;
    std::map<std::string, double> timeMedians_;
    std::map<std::string, double> counterMedians_;
};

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
