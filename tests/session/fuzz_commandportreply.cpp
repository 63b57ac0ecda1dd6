// libFuzzer target: a command-port reply arriving in segments (the first byte of the
// input chooses the cut points), handled as the exchange does: after each segment the
// completeness tests, then the getServerInfo parser and the password tests on the whole.
#include "servertextcommand.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 64;
    const QByteArray whole(reinterpret_cast<const char*>(data + 1), int(size - 1));
    QByteArray reply;
    for (int at = 0; at < whole.size(); at += int(step)) {
        reply += whole.mid(at, int(step));
        ServerTextCommand::isServerInfoComplete(reply);
        ServerTextCommand::isPasswordAccepted(reply);
        ServerTextCommand::isPasswordRequired(reply);
    }
    QString name, feature;
    if (ServerTextCommand::parseServerInfo(reply, &name, &feature)) {
        if (name.contains(QLatin1Char('"')) || feature.contains(QLatin1Char('"')))
            std::abort();
        if (!ServerTextCommand::isServerInfoComplete(reply))
            std::abort();
    }
    return 0;
}
