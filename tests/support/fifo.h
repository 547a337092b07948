// A named pipe nobody writes to, for tests that a file name given by a user never blocks the engine.
#pragma once

#include <string>

// Creates a FIFO at path; false where the system has none (Windows) or it cannot be made.
bool make_fifo(const std::string& path);
