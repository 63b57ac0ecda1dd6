#ifndef CASTVIEWLINK_H
#define CASTVIEWLINK_H

// Writes one debug line through the program's logger, naming the caller: shows that the
// library reached the process's one log.
void castviewLogLinked(const char* caller);

#endif // CASTVIEWLINK_H
