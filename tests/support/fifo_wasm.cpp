/*
 * Makes no pipe: each call ignores its path and reports failure.
 */
#include "support/fifo.h"

bool make_fifo(const std::string&) { return false; }
