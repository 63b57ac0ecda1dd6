/*
 * Summarises a series of measurements on demand: percentiles come from a sorted copy, so the
 * stored order stays as added.
 */
#include "latencyfigures.h"

#include <algorithm>
#include <cstdio>

double LatencyFigures::percentile(double p) const
{
    // With no values, the unsigned size() - 1 below would wrap round.
    if (values_.empty())
        return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    // Adding 0.5 before truncation rounds to the nearest rank: four values at p = 0.5 give 2.0, so
    // index 2, the upper middle one.
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5))];
}

double LatencyFigures::mean() const
{
    double sum = 0;
    for (double value : values_)
        sum += value;
    return values_.empty() ? 0 : sum / double(values_.size());
}

void LatencyFigures::print(const std::string& prefix) const
{
    const char* p = prefix.c_str();
    // Percentiles 0.0 and 1.0 pick the first and last sorted values, hence min and max.
    std::printf("%scount %zu\n%smedian_ms %.1f\n%sp95_ms %.1f\n%smean_ms %.1f\n%smin_ms %.1f\n%smax_ms %.1f\n",
                p, values_.size(), p, percentile(0.5), p, percentile(0.95), p, mean(), p, percentile(0.0), p,
                percentile(1.0));
}
