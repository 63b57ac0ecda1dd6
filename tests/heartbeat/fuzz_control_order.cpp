// libFuzzer target: the control channel's pacing against handling each received line alone,
// with the oracle of tst_lineorder (lineorder.h). The input draws the scenario (its reads,
// lines, keys, values, commands and the user's choice of auto-accept), the pacing and the
// lengths of the stand-in window's cast steps; a paced run whose actions are not the
// line-by-line ones up to the allowed folds aborts with both runs on standard error.
#include "fuzzwidgets.h"
#include "lineorder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Numbers from the input's bytes, then zeros once they run out.
class ByteDraw
{
public:
    ByteDraw(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    unsigned operator()(unsigned bound)
    {
        if (bound == 0)
            return 0;
        unsigned value = 0;
        for (unsigned span = 1; span < bound && span < (1u << 24); span <<= 8)
            value = (value << 8) | (m_at < m_size ? m_data[m_at++] : 0u);
        return value % bound;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startWidgetsForFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteDraw byteDraw(data, size);
    lineorder::Draw draw = [&](unsigned bound) { return byteDraw(bound); };
    ControlChannelPacing pacing;
    pacing.turnBudgetMs = int(draw(3));
    pacing.invitationSpacingMs = 5 + int(draw(20));
    const lineorder::Scenario scenario = lineorder::generate(draw, 4 + int(draw(16)));
    const lineorder::Result result = lineorder::check(scenario, pacing, [&] { return int(draw(12)); });
    if (!result.failure.isEmpty()) {
        fprintf(stderr, "%s\n-- scenario:\n%s\n-- line by line:\n%s\n-- paced:\n%s\n", qPrintable(result.failure),
                qPrintable(scenario.text()), qPrintable(result.lineByLine.join(QLatin1Char('\n'))),
                qPrintable(result.paced.join(QLatin1Char('\n'))));
        std::abort();
    }
    return 0;
}
