/* Arbitrary bytes as an archive, through the library's public C API only, as
   a program that uses the library would go through one: open from memory,
   list every folder, look every entry up again, and read every file whole
   and as a stream. */
#include <janken/archive.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxDepth = 8, kMaxEntries = 64 };

struct walk {
  const jka_archive* archive;
  char path[1024];
  int entries;
  int depth;
};

/* Reads the file at `path` whole and as a stream; `size` is what its listing
   said, or -1 when it was not listed. */
static void read_file(const jka_archive* archive, const char* path, int64_t size) {
  void* data = NULL;
  size_t got = 0;
  jka_file* file = NULL;
  char buffer[512];
  if (jka_read_file(archive, path, &data, &got) == JKA_OK) {
    if ((size >= 0 && got != (uint64_t)size) || ((const char*)data)[got] != 0) abort();
    jka_free(data);
  }
  if (jka_file_open(archive, path, &file) != JKA_OK) return;
  while (jka_file_read(file, buffer, sizeof buffer) > 0) {
  }
  if (!jka_file_eof(file) || jka_file_tell(file) != (int64_t)jka_file_size(file)) abort();
  jka_file_seek(file, -3, JKA_SEEK_END);
  jka_file_read(file, buffer, 7);
  jka_file_seek(file, INT64_MIN, JKA_SEEK_CUR);
  if (jka_file_tell(file) != 0) abort();
  jka_file_close(file);
}

static int visit(void* user, const char* name, const jka_stat* stat) {
  struct walk* walk = user;
  const size_t length = strlen(walk->path);
  jka_stat again;
  if (++walk->entries > kMaxEntries || length + strlen(name) + 2 > sizeof walk->path) return 1;
  if (length > 0) strcat(walk->path, "/");
  strcat(walk->path, name);
  /* A name listed finds an entry (the first of its name), unless the tables
     contradict themselves. */
  switch (jka_stat_path(walk->archive, walk->path, &again)) {
    case JKA_OK:
      break;
    case JKA_ERR_NOT_FOUND:
    case JKA_ERR_DAMAGED:
      again.is_directory = 1;
      break;
    default:
      abort();
  }
  if (stat->is_directory) {
    if (walk->depth < kMaxDepth) {
      ++walk->depth;
      jka_enumerate(walk->archive, walk->path, visit, walk);
      --walk->depth;
    }
  } else {
    read_file(walk->archive, walk->path, again.is_directory ? -1 : (int64_t)again.size);
  }
  walk->path[length] = 0;
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jka_archive* archive = NULL;
  struct walk walk;
  if (jka_open_memory(data, size, &archive) != JKA_OK) return 0;
  memset(&walk, 0, sizeof walk);
  walk.archive = archive;
  jka_enumerate(archive, "", visit, &walk);
  read_file(archive, "グー.png", -1);
  read_file(archive, "画像\\パー.PNG", -1);
  jka_close(archive);
  return 0;
}
