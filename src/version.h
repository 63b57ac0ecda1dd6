#ifndef VERSION_H
#define VERSION_H

// The client's version text: the log line prefix, the settings file's version key and
// the start-up banner all carry it.
#define TOLVEKCAST_VERSION "v7.6.0312"

#endif // VERSION_H
