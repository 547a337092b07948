// What every system's file reader says about a refusal.
#include "platform/platform.h"

// Maps a read result to a string literal, which the caller must not free; a value outside the
// cases gets the same text as FileReadFailed.
const char* file_read_reason(FileReadResult result) {
  switch (result) {
    case FileReadOk: return "read";
    case FileCannotOpen: return "cannot open the file";
    case FileNotRegular: return "not a regular file";
    case FileTooLarge: return "file too large";
    case FileReadFailed: return "cannot read the file";
    case FileOutOfMemory: return "not enough memory to read the file";
  }
  return "cannot read the file";
}
