#include "PairTable.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace zelmora::bench {

namespace {

constexpr std::string_view kProject = "/project";
constexpr std::string_view kReference = "/reference";

double medianOf(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A time in seconds, in the unit that keeps three to four digits.
std::string readable(double seconds) {
    char text[32];
    if (seconds < 1e-6) {
        std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    } else if (seconds < 1e-3) {
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    }
    return text;
}

}  // namespace

bool PairTableReporter::ReportContext(const Context& context) {
    return display_->ReportContext(context);
}

void PairTableReporter::ReportRuns(const std::vector<Run>& runs) {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
        const std::string& name = run.run_name.function_name;
        const bool isProject = name.ends_with(kProject);
        failed_ = failed_ || run.error_occurred;
        if (run.error_occurred || (!isProject && !name.ends_with(kReference))) {
            continue;
        }
        const std::string job = name.substr(0, name.size() - (isProject ? kProject : kReference).size());
        Side& side = isProject ? pairs_[job].project : pairs_[job].reference;
        const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        if (run.run_type == Run::RT_Iteration) {
            side.seconds.push_back(seconds);
        } else if (run.aggregate_name == "median") {
            side.median = seconds;
        }
    }
}

void PairTableReporter::Finalize() {
    display_->Finalize();
    std::size_t width = 3;
    for (const auto& [job, pair] : pairs_) {
        width = std::max(width, job.size());
    }
    std::printf("\n%-*s %14s %14s %7s\n", static_cast<int>(width), "job", "project", "reference", "ratio");
    for (const auto& [job, pair] : pairs_) {
        const double project =
            pair.project.median >= 0 ? pair.project.median : medianOf(pair.project.seconds);
        const double reference =
            pair.reference.median >= 0 ? pair.reference.median : medianOf(pair.reference.seconds);
        if (project <= 0 || reference <= 0) {
            continue;  // one side filtered out or failed
        }
        std::printf("%-*s %14s %14s %6.2fx\n", static_cast<int>(width), job.c_str(),
                    readable(project).c_str(), readable(reference).c_str(), project / reference);
    }
    std::fflush(stdout);
}

}  // namespace zelmora::bench
