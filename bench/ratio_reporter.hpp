// A console reporter that also keeps the real and CPU time of every benchmark
// (the median when repeated), so that a benchmark program can print the ratio
// lines it compares against its targets.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Iteration && medians.count(name)) continue;
      if (run.run_type == Run::RT_Aggregate) medians.insert(name);
      times[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }
  std::map<std::string, std::pair<double, double>> times;  // real, CPU
  std::set<std::string> medians;
};
