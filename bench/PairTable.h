#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zelmora::bench {

// Shows every run through the usual display reporter and, at the end, a table of each job measured as a pair
// "<job>/project" and "<job>/reference": their CPU times (the median when the run repeats) and the ratio.
class PairTableReporter : public benchmark::BenchmarkReporter {
  public:
    // The display reporter is not owned: the benchmark library keeps its default one for the process.
    explicit PairTableReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // Whether any benchmark stopped with an error (an input the job refused, say).
    bool failed() const { return failed_; }

  private:
    struct Side {
        std::vector<double> seconds;  // one per repetition
        double median = -1;           // from the run's own median, when it reports one
    };
    struct Pair {
        Side project;
        Side reference;
    };

    benchmark::BenchmarkReporter* display_;
    std::map<std::string, Pair> pairs_;
    bool failed_ = false;
};

}  // namespace zelmora::bench
