// What the test drivers need of the operating system to run the engine as a child process: start it
// with pipes or files for its standard streams, write, read with a time limit, wait and kill.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A running (or ended, not yet released) child process and the parent's ends of its pipes.
struct ChildProcess;

// Starts argv[0] with the arguments argv[1..]: standard input from a pipe, standard output and
// standard error merged into one pipe. Null when the program cannot be started.
ChildProcess* child_start_piped(const std::vector<std::string>& argv);
// Starts argv[0] with its standard input read from inPath and its output and error written to
// outPath and errPath (created or truncated). Null when the program cannot be started.
ChildProcess* child_start_with_files(const std::vector<std::string>& argv, const std::string& inPath,
                                     const std::string& outPath, const std::string& errPath);

// Writes all of data to the child's input; false when the child no longer reads it.
bool child_write(ChildProcess* child, const char* data, size_t size);
// Closes the child's input (end of input); later writes fail.
void child_close_input(ChildProcess* child);
// Reads what the child has written, waiting up to timeoutMs for something to arrive: the number of
// bytes read, 0 when nothing came in time, -1 at the end of its output. Line ends come as the engine
// wrote them, a bare newline (see child_plain_newlines).
long child_read(ChildProcess* child, char* buf, size_t size, int timeoutMs);
// Whether the child has ended; its exit code goes to *exitCode (-1 for an abnormal end: a signal or
// a crash). Waits up to timeoutMs.
bool child_wait(ChildProcess* child, int timeoutMs, int* exitCode);
// Kills the child if it still runs and waits for it; what it wrote can still be read.
void child_kill(ChildProcess* child);
// Kills the child if it still runs, waits for it, and releases everything.
void child_release(ChildProcess* child);
// Turns the line ends of output written to a file back into the bare newlines the engine printed
// (a Windows program's text-mode output ends its lines with a carriage return and a newline).
void child_plain_newlines(std::string* text);
// A number that tells this test process apart from any other running now, for scratch file names.
long child_current_process_id();
