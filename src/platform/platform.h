// The engine's only door to the operating system: threads, events, locks, read-only file mapping, NUMA
// topology and thread binding, node-local and large-page memory. One implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Threads and events ------------------------------------------------------------------------

// A thread of the system running fn(arg). Linux: posix threads; Windows: CreateThread.
struct OsThread {
  void* handle;  // null when no thread was started
};
using OsThreadFn = void (*)(void* arg);

// Starts a thread running fn(arg) with the default stack size. False (and *t empty) when the system
// cannot start one.
bool os_thread_start(OsThread* t, OsThreadFn fn, void* arg);
// Waits until the thread's function has returned.
void os_thread_join(OsThread* t);
// Releases what the system keeps for a thread that was joined.
void os_thread_close(OsThread* t);

// An auto-reset event: a signal wakes one waiter, or the next one to wait, and is then consumed; it is
// created not signalled. Linux: a mutex, a condition variable and a flag; Windows: CreateEventA.
struct Event {
  void* handle;  // null before event_create
};
// False (and *e empty) when the system cannot create one.
bool event_create(Event* e);
void event_signal(Event* e);
void event_wait(Event* e);
// No thread may wait on the event any longer.
void event_destroy(Event* e);

// A lock between threads, for std::lock_guard and std::unique_lock. It exists from the construction
// to the destruction of the record or global that holds it, so that such records need no set-up call.
// Linux: a standard mutex; Windows: CreateMutexA, taken with WaitForSingleObject, left with
// ReleaseMutex and closed with CloseHandle.
struct OsMutex {
  OsMutex();
  ~OsMutex();
  OsMutex(const OsMutex&) = delete;
  OsMutex& operator=(const OsMutex&) = delete;
  void lock();
  void unlock();
  alignas(8) unsigned char storage[64];  // the system's lock object
};

// The most search threads the system can run at once: MAX_THREADS where threads are the system's own,
// 1 in the single-threaded WebAssembly build.
int os_max_threads();

// The single-threaded WebAssembly build runs every thread of the program in turns on the one thread a
// web page or Node.js gives it: a thread runs until it waits (for an event, a lock, another thread's
// end, console input) or calls this. A search calls it from its periodic time check, so that the
// command loop gets its turn every few milliseconds and a "stop" sent meanwhile arrives. Where threads
// are the system's own it does nothing.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
void os_thread_yield();
#else
inline void os_thread_yield() {}
#endif

// The monotonic clock comes from the C++ standard library on every system (on Windows over the
// system's performance counter).

// ---- Console input ------------------------------------------------------------------------------

// One byte of the program's standard input, EOF at its end, for the command loop. The WebAssembly
// builds take what the page posted to the engine's worker, or what Node.js read from standard input;
// while nothing has come, the search threads run.
int console_getc();

// ---- File mapping -------------------------------------------------------------------------------

struct MappedFile {
  const uint8_t* data;  // null when not mapped
  size_t size;
  void* mapping;        // the system's mapping object, where it has one apart from the view
};

// Maps a whole file read-only, sharing it with other readers. Returns false (and leaves *out empty)
// when the file cannot be opened, is empty, or cannot be mapped; errno then holds the system's error
// code.
bool map_file(const char* path, MappedFile* out);
void unmap_file(MappedFile* file);
// True when a regular file exists at path (used to discover tablebase files).
bool file_exists(const char* path);
// Whether the program sees the machine's files: not in the WebAssembly builds, whose file system is
// their own (empty) one, so that tablebases cannot be had there.
bool machine_files_available();

// Why read_regular_file refused a file.
enum FileReadResult : int {
  FileReadOk, FileCannotOpen, FileNotRegular, FileTooLarge, FileReadFailed, FileOutOfMemory
};
// Reads the whole of a regular file of at most maxSize bytes into memory from std::malloc (the caller
// frees it; an empty file gives a null buffer of size 0). Anything but a regular file -- a directory, a
// FIFO, a device -- is refused without reading from it, so that a name given by a user never blocks.
FileReadResult read_regular_file(const char* path, size_t maxSize, unsigned char** data, size_t* size);
// A short reason for a refusal ("not a regular file").
const char* file_read_reason(FileReadResult result);
// Opens a regular file for appending (created when missing), for a log. Null when it cannot be opened
// or is not a regular file; a FIFO without a reader is refused at once rather than waited on.
FILE* open_log_file(const char* path);

// ---- Files that one process writes at a time ----------------------------------------------------

// A file opened for appending (created when missing) under an exclusive lock that no other process can
// take while this one holds it. The system drops the lock when the process ends in any way, a kill
// included, so a stopped run never leaves a stale lock behind. Linux: flock; Windows: a handle that
// shares reading only.
struct LockedFile;
enum LockResult : int { LOCK_TAKEN, LOCK_HELD_ELSEWHERE, LOCK_NOT_REGULAR, LOCK_CANNOT_OPEN };
// Null unless *result is LOCK_TAKEN; a directory, FIFO or device is refused without waiting on it
// (LOCK_NOT_REGULAR); errno holds the system's error code when the file cannot be opened.
LockedFile* locked_file_open(const char* path, LockResult* result);
// Writes all of data at the end of the file; false (errno set) when it could not, in which case part
// of it may have gone in.
bool locked_file_append(LockedFile* f, const void* data, size_t size);
// The file's size in bytes, -1 when it cannot be told.
int64_t locked_file_size(LockedFile* f);
// The whole file read into memory from std::malloc (the caller frees it; an empty file gives a null
// buffer of size 0); false when it cannot be read. Other readers may be refused while the lock is held,
// so the holder reads through it.
bool locked_file_read_all(LockedFile* f, unsigned char** data, size_t* size);
// Reads size bytes from offset on into data; false when the file holds fewer or cannot be read.
bool locked_file_read_at(LockedFile* f, int64_t offset, void* data, size_t size);
// Cuts the file to size bytes (never longer than it is).
bool locked_file_truncate(LockedFile* f, int64_t size);
// Flushes what was written to the file to the disk; false (errno set) when it could not.
bool locked_file_flush(LockedFile* f);
// Releases the lock and closes the file (null is allowed).
void locked_file_close(LockedFile* f);
// Whether path (a link followed) names the very file f has open, so that a file is taken back only
// while its name still leads to it.
bool locked_file_is(LockedFile* f, const char* path);
// From now on a write past the process's file-size limit fails with an error, to be handled like a full
// disk, instead of ending the process (Linux ignores SIGXFSZ; Windows has no such limit).
void fail_writes_past_size_limit();
// handler runs on Ctrl-C, a request to terminate and (Linux) the loss of the terminal, and a read that
// waits at that moment returns with an error instead of going on waiting, so that a tool reading an
// idle pipe sees its stop at once. Linux: sigaction without SA_RESTART; Windows: signal().
void catch_stop_signals(void (*handler)(int));
// Whether standard input reads the file at path (the same file, by whatever name).
bool stdin_is_file(const char* path);
// The path of this process's own executable into path (size bytes with the terminator); false when the
// system does not tell it or it does not fit.
bool own_program_path(char* path, size_t size);
// Gives each of standard input, output and error that a detaching script closed a null device in its
// place, so that no file a tool opens later takes that place and gets its messages. Called first thing.
void open_missing_standard_streams();

// ---- Files replaced whole -----------------------------------------------------------------------

// The step at which replace_file_durably stopped.
enum ReplaceResult : int {
  REPLACE_DONE, REPLACE_CANNOT_FLUSH_FILE, REPLACE_CANNOT_RENAME, REPLACE_CANNOT_FLUSH_FOLDER, REPLACE_TARGET_EXISTS
};
// Puts the file written at from in the place of to so that a crash or a power loss leaves to with all
// of its old bytes or all of the new ones, never an empty or partial file: from's data is flushed to
// the disk, from is renamed over to, and the folder's new entry is flushed. Before the rename a failure
// leaves to as it was and from for the caller to remove; errno then holds the system's error code.
// Linux: fsync, rename, fsync of the folder; Windows: FlushFileBuffers, MoveFileEx write-through.
// With replaceExisting false a file found at to is never replaced (REPLACE_TARGET_EXISTS, from kept),
// even one made there a moment before: Linux renameat2 RENAME_NOREPLACE (link and unlink where the file
// system has no such rename); Windows MoveFileEx without MOVEFILE_REPLACE_EXISTING.
ReplaceResult replace_file_durably(const char* from, const char* to, bool replaceExisting = true);
// A short reason for a failure ("cannot flush the written file to the disk").
const char* replace_result_reason(ReplaceResult result);

// ---- NUMA topology ------------------------------------------------------------------------------

constexpr int MaxCpus = 1024;

struct NumaNode {
  int osNumber;             // the node's number as the system numbers it
  int group;                // processor group of the node (Windows with processor groups), else -1
  uint64_t cpus[MaxCpus / 64];  // logical processors of the node, numbered within its group if any
  int numPhysicalCores;     // distinct physical cores among them
};

struct NumaTopology {
  int numNodes;
  NumaNode* nodes;  // numNodes entries, owned
};

// Reads the NUMA nodes of this machine (root null), or of a copy of a Linux system device tree at
// root (normally "/sys/devices/system"): the node directories node<N>, each node's cpulist, and each
// processor's topology/core_id and physical_package_id. Nodes come in increasing node number; on Linux
// a node without processors (memory only) is left out, since no thread can run there. Read for this
// machine, a node lists only the processors this process may use (its affinity, as under taskset), and
// a node without any of them is left out as well. Returns false,
// with *topo empty and a one-line message without newline in err (if given), when the tree is
// unreadable or malformed or no node has processors, or when root is given on a system that does not
// describe itself in such a tree. On Windows the processor information comes from the system calls;
// when they fail the program ends with code 1 after one line on standard error.
bool numa_read_topology(const char* root, NumaTopology* topo, char* err, size_t errSize);
void numa_free_topology(NumaTopology* topo);
// Whether root (null: this machine) describes NUMA nodes at all: a Linux kernel built without NUMA
// support has no node directory, which means one node rather than a broken tree.
bool numa_topology_present(const char* root);

// The node a search thread goes to: threads fill the physical cores of node 0 first, then node 1, and
// so on; threads beyond all physical cores are spread over the nodes in turn.
int numa_node_for_thread(const NumaTopology* topo, int threadIdx);

// Binds the calling thread to those processors of a node (an index into topo->nodes) that the process
// may use. Returns 0, EINVAL for a node that is not in topo, the system's "invalid argument" code (Linux
// EINVAL, Windows ERROR_INVALID_PARAMETER) when the process may use none of them, or another system
// error code.
int numa_bind_thread(const NumaTopology* topo, int node);

// Zero-filled memory on the NUMA node of the calling thread, already placed there; null on failure.
void* numa_alloc(size_t size);
// Releases numa_alloc memory; size is the size that was asked for.
void numa_free(void* mem, size_t size);

// ---- Large pages --------------------------------------------------------------------------------

// Whether this process may place memory in large pages, and the large-page size in bytes (0 when
// unavailable). Linux: transparent huge pages available, or the right to lock memory for explicit huge
// pages. Windows: the system has large pages and the process holds the lock-memory privilege, which
// the first call enables in the process token.
bool large_pages_available(size_t* pageSize);

// Zero-filled memory in large pages, size rounded up to a whole number of large pages and aligned to
// one; null on failure. *allocated receives the rounded size.
void* large_page_alloc(size_t size, size_t* allocated);
// Ordinary zero-filled memory aligned to at least 64 bytes (a cache line); null on failure.
void* aligned_zero_alloc(size_t size);
// The machine's physical memory in bytes (0 when the system does not say). Linux overcommits memory: an
// allocation far above it may succeed and kill the process once its pages are touched.
uint64_t physical_memory_bytes();
// The most memory the program's address space can ever hold, 0 where only the machine limits it. A
// WebAssembly memory ends at 4 GiB, and a browser may grant less when it is asked to grow.
uint64_t address_space_limit_bytes();
// Releases memory from either allocator above. size is the rounded *allocated of large_page_alloc (huge
// pages are only released whole) or the size given to aligned_zero_alloc.
void large_page_free(void* mem, size_t size);

// ---- Child processes and files of unknown kind ----------------------------------------------------

// A program started by this one (the engine under a tool or a test), and this side's ends of its
// standard streams. Linux: posix_spawn, pipes and poll; Windows: CreateProcess with inherited handles,
// a pipe read with a time limit by looking at what it holds first.
struct ChildProcess;

// Where a piped child's standard error goes.
enum ChildErrors { CHILD_ERRORS_MERGED, CHILD_ERRORS_DISCARDED };

// Starts argv[0] with the arguments after it (argv ends with a null entry): standard input from a
// pipe, standard output into another, standard error merged into it or discarded. Null when the
// program cannot be started. From then on a write to a child that has ended fails instead of ending
// this process.
ChildProcess* child_start_piped(const char* const* argv, ChildErrors errors);
// Starts argv[0] with its standard input read from inPath and its output and error written to outPath
// and errPath (created or truncated). Null when the program cannot be started.
ChildProcess* child_start_with_files(const char* const* argv, const char* inPath, const char* outPath,
                                     const char* errPath);
// Writes all of data to the child's input; false when the child no longer reads it.
bool child_write(ChildProcess* child, const char* data, size_t size);
// Closes the child's input (end of input); later writes fail.
void child_close_input(ChildProcess* child);
// Reads what the child has written, waiting up to timeoutMs for something to arrive: the number of
// bytes read, 0 when nothing came in time, -1 at the end of its output. Lines end in a bare newline
// on every system (a Windows program's text-mode carriage returns are taken out).
long child_read(ChildProcess* child, char* buf, size_t size, int timeoutMs);
// Whether the child has ended within timeoutMs; its exit code goes to *exitCode (-1 for an abnormal
// end: a signal or a crash).
bool child_wait(ChildProcess* child, int timeoutMs, int* exitCode);
// Kills the child if it still runs and waits for it; what it wrote can still be read.
void child_kill(ChildProcess* child);
// Kills the child if it still runs, waits for it, and releases everything (null is allowed).
void child_release(ChildProcess* child);
// Turns the line ends of text a child wrote to a file back into bare newlines; returns the new size.
size_t child_plain_newlines(char* text, size_t size);
// A number that tells this process apart from any other running now, for scratch file names.
long current_process_id();

// Opens path for reading as text when it names a regular file. A FIFO, a device or a directory is
// refused without waiting on it (a FIFO without a writer must not block the caller): null, with
// *notRegular (when given) set; it is cleared when the file is missing or cannot be opened at all.
FILE* open_regular_file(const char* path, bool* notRegular);
// Opens a pipe or device that exists at path for writing, creating and truncating nothing. A FIFO that
// no process reads is refused at once (null, errno ENXIO) rather than waited on; once it is open, writes
// wait for the reader as usual. A regular file (EEXIST) or a directory (EISDIR) is refused too: files
// are the caller's to open as files.
FILE* open_output_stream(const char* path);
