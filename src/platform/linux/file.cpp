// Read-only file mapping on Linux, with mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

bool map_file(const char* path, MappedFile* out) {
  out->data = nullptr;
  out->size = 0;
  out->mapping = nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  out->data = static_cast<const uint8_t*>(p);
  out->size = size_t(st.st_size);
  return true;
}

void unmap_file(MappedFile* file) {
  if (file->data) munmap(const_cast<uint8_t*>(file->data), file->size);
  file->data = nullptr;
  file->size = 0;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
