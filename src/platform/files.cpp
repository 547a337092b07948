// What every system's file reader says about a refusal.
#include "platform/platform.h"

// Turns the result codes of file reads and file replacements into fixed phrases for messages; both
// functions return string literals, so a caller must not free them.
const char* file_read_reason(FileReadResult result) {
  switch (result) {
    case FileReadOk: return "read";
    case FileCannotOpen: return "cannot open the file";
    case FileNotRegular: return "not a regular file";
    case FileTooLarge: return "file too large";
    case FileReadFailed: return "cannot read the file";
    case FileOutOfMemory: return "not enough memory to read the file";
  }
  // A value that matches no case gets the FileReadFailed text, so the result is never null.
  return "cannot read the file";
}

const char* replace_result_reason(ReplaceResult result) {
  switch (result) {
    case REPLACE_DONE: return "replaced";
    case REPLACE_CANNOT_FLUSH_FILE: return "cannot flush the written file to the disk";
    case REPLACE_CANNOT_RENAME: return "cannot rename the written file over it";
    // Unlike the other failures, this one comes after the rename: the target already has the new
    // content, but a power loss may undo it.
    case REPLACE_CANNOT_FLUSH_FOLDER: return "renamed, but cannot flush its folder to the disk";
    case REPLACE_TARGET_EXISTS: return "a file was made under that name meanwhile; it is not replaced";
  }
  return "cannot replace the file";
}
