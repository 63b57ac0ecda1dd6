#ifndef PROBEINPUT_H
#define PROBEINPUT_H

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <unistd.h>

// A probe's commands from standard input, one a line: each line (trimmed) goes to command
// as it comes, on the thread of context (the application object's); end of input calls
// ended once. A test sends a command once it has seen what must come first.
inline void readCommands(QObject* context, const std::function<void(const QByteArray&)>& command,
                         const std::function<void()>& ended)
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, context, [input, pending, command, ended] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input->setEnabled(false);
            ended();
            return;
        }
        pending->append(buffer, int(got));
        int end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QByteArray line = pending->left(end).trimmed();
            pending->remove(0, end + 1);
            command(line);
        }
    });
}

#endif // PROBEINPUT_H
