// The property-list gate's cost for object numbers a sender chose to collide, against
// ordinary numbers in a list of the same size, and for a list of the size this system's
// messages have (what many small lists cost): per list, the result, the nodes counted, the
// memo's steps per node and the CPU time of one check (median and slowest of the rounds).
//
// Usage: bplist_check_bench [rounds]   (default 21)
#include "bplist_check.h"
#include "bplistwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// About 8,000 references, as a mirror SETUP can carry: a 65 KB list (49,152 objects) and a
// 4 MB one (4,194,304 objects, every run slot the first choice of 128 of them).
const int kReferences = 8000;
const quint64 kSmallObjects = 49152;
const quint64 kLargeObjects = 4 * 1024 * 1024 - 24 * 1024;

double threadCpuMs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Each round checks the list `repeat` times: a small list takes well under the clock's grain.
void measure(const char* name, const QByteArray& list, int rounds, int repeat = 1)
{
    bplist_check_cost cost;
    const bplist_check_result result = bplist_check_costed(list.constData(), size_t(list.size()), &cost);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const double start = threadCpuMs();
        for (int j = 0; j < repeat; ++j)
            bplist_check(list.constData(), size_t(list.size()));
        ms.push_back((threadCpuMs() - start) / repeat);
    }
    std::sort(ms.begin(), ms.end());
    printf("%-36s %8d bytes  %-12s %5llu nodes  %8.2f steps per node  %10.2f us median, %10.2f us slowest\n",
           name, list.size(), bplist_check_text(result), cost.nodes,
           cost.nodes ? double(cost.steps) / double(cost.nodes) : 0.0, 1000 * ms[ms.size() / 2], 1000 * ms.back());
}

} // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    printf("bplist_check, %d rounds each (CPU time of the checking thread)\n", rounds);
    measure("colliding numbers, 65 KB", bplist::collidingNumbers(kReferences, kSmallObjects), rounds);
    measure("consecutive numbers, 65 KB", bplist::consecutiveNumbers(kReferences, kSmallObjects), rounds);
    measure("colliding numbers, 4 MB", bplist::collidingNumbers(kReferences, kLargeObjects), rounds);
    measure("consecutive numbers, 4 MB", bplist::consecutiveNumbers(kReferences, kLargeObjects), rounds);
    // {"streams": [{"type": 110, "dataPort": 51030}]}, as a receiver answers a SETUP.
    measure("SETUP reply, 85 bytes",
            QByteArray::fromHex("62706c6973743030d101025773747265616d73a103d20405060754747970655864617461506f"
                                "7274106e11c756080b13151a1f282a0000000000000101000000000000000800000000000000"
                                "00000000000000002d"),
            rounds, 10000);
    return 0;
}
