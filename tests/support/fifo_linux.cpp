/*
 * Makes the pipe with mkfifo, which fails if path already exists.
 */
#include <sys/stat.h>

#include "support/fifo.h"

bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }
