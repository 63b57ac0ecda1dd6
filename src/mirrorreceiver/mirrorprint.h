#ifndef MIRRORPRINT_H
#define MIRRORPRINT_H

// The mirror receiver's plain messages on standard output, printf-style, as they stand
// (no line break added); flushed at once so that they keep their order with the log.
void mirror_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif // MIRRORPRINT_H
