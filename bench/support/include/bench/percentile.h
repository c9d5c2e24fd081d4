#pragma once
// The statistics the benchmarks report. Benchmark code only.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The sample's value at fraction `p` (0 = smallest, 1 = largest) by nearest
// rank below; 0 for an empty sample, so that a run that measured nothing
// reports a figure rather than failing.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace bench
