// The figures the latency benches print for a series of measurements in milliseconds.
#pragma once

#include <string>
#include <vector>

class LatencyFigures {
public:
    void add(double ms) { values_.push_back(ms); }
    size_t count() const { return values_.size(); }
    bool empty() const { return values_.empty(); }

    // p in [0, 1], nearest rank of the sorted values; 0 when there are none.
    double percentile(double p) const;
    double mean() const;

    // Lines "<prefix>count N", "<prefix>median_ms X", p95, mean, min, max.
    void print(const std::string& prefix) const;

private:
    std::vector<double> values_;
};
