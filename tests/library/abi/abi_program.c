/* Built against the header as version 1.0.0 released it (abi/1.0), run
   against the library just built: what it does with every function, struct
   and constant of that header must still hold.

     abi_program WORK_FOLDER */
#include <janken/archive.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counts failed checks. The run goes on after a failure, so one run reports them all, and the
   count decides the exit status. */
static int failures = 0;

/* The condition is evaluated once and often holds the very call under test, so this must not be
   compiled out as assert can be. The message in parentheses is the thread's latest failure, which
   may come from an earlier call when the failed condition set none. */
#define CHECK(condition)                                                                       \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      fprintf(stderr, "FAILED line %d: %s (%s)\n", __LINE__, #condition, jka_error_message()); \
      ++failures;                                                                              \
    }                                                                                          \
  } while (0)

/* One buffer serves as sink and then as source. size is the end of the furthest byte written, and
   closed counts the close calls, so that a second call shows as well as a lacking one. */
struct memory {
  unsigned char bytes[1 << 16];
  size_t size;
  int closed;
};

/* Returns 0, the sink's sign of failure, for data that would not fit. size only ever grows,
   because the header is written last at offset 0 and would otherwise cut the archive down to the
   header's length. */
static int memory_write(void* user, uint64_t offset, const void* data, size_t size) {
  struct memory* m = user;
  if (offset + size > sizeof m->bytes) return 0;
  memcpy(m->bytes + offset, data, size);
  if (offset + size > m->size) m->size = (size_t)(offset + size);
  return 1;
}

static size_t memory_read(void* user, uint64_t offset, void* buffer, size_t size) {
  struct memory* m = user;
  /* This test comes first so that the subtraction below cannot wrap. With size 100, a read of 16
     at offset 90 gives the 10 bytes left. */
  if (offset >= m->size) return 0;
  if (size > m->size - offset) size = (size_t)(m->size - offset);
  memcpy(buffer, m->bytes + offset, size);
  return size;
}

static int64_t memory_size(void* user) { return (int64_t)((struct memory*)user)->size; }

static void memory_close(void* user) { ++((struct memory*)user)->closed; }

struct seen {
  int entries;
  char name[64];
  jka_stat stat;
};

static int remember(void* user, const char* name, const jka_stat* stat) {
  struct seen* seen = user;
  ++seen->entries;
  /* Copies at most 63 bytes. The final zero comes from the caller, which clears the struct before
     listing. */
  strncpy(seen->name, name, sizeof seen->name - 1);
  seen->stat = *stat;
  return 0;
}

int main(int argc, char** argv) {
  /* Static storage starts out zeroed, so size and closed begin at 0, and keeps 64 KiB off the
     stack. */
  static struct memory out;
  char text[1000], path[600], disk[600];
  jka_sink sink;
  jka_source source;
  jka_writer* writer = NULL;
  jka_archive* archive = NULL;
  jka_file *file = NULL, *copy = NULL;
  jka_stat stat;
  struct seen seen;
  void* data = NULL;
  size_t size = 0;
  char buffer[16];
  int i, has_default = 0;
  FILE* f;
  if (argc != 2) return 2;
  /* The seven characters take 21 bytes in UTF-8, so the text is that string over and over. The
     repetition is what lets the later check expect a stored size below the real one. */
  for (i = 0; i < (int)sizeof text; ++i) text[i] = "グーチョキパー"[i % 21];

  /* Accepts the same major version at the header's level or above: 1002003 passes against 1000000,
     2000000 does not. */
  CHECK(jka_version() / 1000000 == JKA_VERSION_MAJOR && jka_version() >= JKA_VERSION);
  CHECK(strchr(jka_version_string(), '.') != NULL);
  CHECK(jka_level_count() >= 3 && jka_level_name(jka_level_count()) == NULL);
  for (i = 0; i < jka_level_count(); ++i) has_default |= strcmp(jka_level_name(i), "default") == 0;
  CHECK(has_default);

  /* Writing through the released sink struct, with every setting. */
  memset(&sink, 0, sizeof sink);
  sink.user = &out;
  sink.write_at = memory_write;
  sink.close = memory_close;
  CHECK(jka_writer_open_sink(&sink, &writer) == JKA_OK);
  CHECK(jka_writer_set_version(writer, 4) == JKA_OK);
  CHECK(jka_writer_set_code_page(writer, 932) == JKA_OK);
  CHECK(jka_writer_set_level(writer, "best") == JKA_OK);
  CHECK(jka_writer_set_key(writer, JKA_KEY_ALTERNATE) == JKA_OK);
  CHECK(jka_writer_set_compress(writer, 1) == JKA_OK);
  CHECK(jka_writer_set_jobs(writer, 2) == JKA_OK);
  CHECK(jka_writer_add_directory(writer, "d") == JKA_OK);
  CHECK(jka_writer_add_memory(writer, "d/x.txt", text, sizeof text) == JKA_OK);
  CHECK(jka_writer_add_memory(writer, "y", "hello", 5) == JKA_OK);
  /* A setting after the first entry is refused, yet the writer stays usable, as the successful
     finish right after shows. */
  CHECK(jka_writer_set_jobs(writer, 1) == JKA_ERR_STATE);
  CHECK(jka_writer_finish(writer) == JKA_OK);
  jka_writer_close(writer);
  CHECK(out.closed == 1);

  /* Reading it back: the library fills the released jka_stat. */
  CHECK(jka_open_memory(out.bytes, out.size, &archive) == JKA_OK);
  CHECK(jka_archive_version(archive) == 4 && jka_archive_code_page(archive) == 932);
  /* Upper case finds the entry added as "d/x.txt", since ASCII case is ignored. */
  CHECK(jka_stat_path(archive, "D/X.TXT", &stat) == JKA_OK);
  CHECK(stat.size == sizeof text && stat.is_compressed && !stat.is_directory &&
        stat.stored_size < stat.size && stat.attributes == 0x20 && stat.last_write_time == 0);
  CHECK(jka_stat_path(archive, "d", &stat) == JKA_OK);
  CHECK(stat.is_directory && (stat.attributes & 0x10) && stat.size == 0);
  memset(&seen, 0, sizeof seen);
  CHECK(jka_enumerate(archive, "d", remember, &seen) == JKA_OK);
  CHECK(seen.entries == 1 && strcmp(seen.name, "x.txt") == 0 && seen.stat.size == sizeof text);
  CHECK(jka_read_file(archive, "d/x.txt", &data, &size) == JKA_OK);
  CHECK(size == sizeof text && memcmp(data, text, size) == 0);
  jka_free(data);

  CHECK(jka_file_open(archive, "y", &file) == JKA_OK);
  CHECK(jka_file_size(file) == 5 && jka_file_read(file, buffer, 3) == 3 &&
        jka_file_tell(file) == 3);
  /* The copy starts at the original's position, 3, and not at 0. */
  CHECK(jka_file_duplicate(file, &copy) == JKA_OK && jka_file_tell(copy) == 3);
  /* Position 5 - 2 = 3 leaves "lo", so 16 bytes asked for give 2. Such a short read does not yet
     set the end-of-file flag; only the next read, which starts at the end, does. */
  CHECK(jka_file_seek(file, -2, JKA_SEEK_END) == JKA_OK && jka_file_read(file, buffer, 16) == 2);
  CHECK(memcmp(buffer, "lo", 2) == 0 && !jka_file_eof(file));
  CHECK(jka_file_read(file, buffer, 16) == 0 && jka_file_eof(file));
  CHECK(jka_file_seek(file, 1, JKA_SEEK_SET) == JKA_OK &&
        jka_file_seek(file, 1, JKA_SEEK_CUR) == JKA_OK && jka_file_tell(file) == 2);
  CHECK(jka_file_seek(file, 0, 3) == JKA_ERR_ARGUMENT);
  jka_file_close(copy);
  jka_file_close(file);
  jka_close(archive);

  /* The released source struct. */
  out.closed = 0;
  memset(&source, 0, sizeof source);
  /* out still holds the archive written above, now read through callbacks instead of as plain
     memory. */
  source.user = &out;
  source.read_at = memory_read;
  source.size = memory_size;
  source.close = memory_close;
  CHECK(jka_open_source(&source, "memory", &archive) == JKA_OK);
  CHECK(jka_read_file(archive, "y", &data, &size) == JKA_OK && size == 5);
  jka_free(data);
  jka_close(archive);
  /* No file is open any more, so closing the archive must have released the source, exactly once. */
  CHECK(out.closed == 1);

  /* Files on disk, and the released result codes. */
  sprintf(disk, "%.500s/in.txt", argv[1]);
  sprintf(path, "%.500s/abi.DXA", argv[1]);
  f = fopen(disk, "wb");
  CHECK(f != NULL && fwrite(text, 1, sizeof text, f) == sizeof text);
  if (f != NULL) fclose(f);
  CHECK(jka_writer_open(path, &writer) == JKA_OK);
  CHECK(jka_writer_add_file(writer, "in.txt", disk) == JKA_OK);
  /* Differs from "in.txt" only in ASCII case, so it is refused, and that stops the writer: finish
     then reports JKA_ERR_STATE. */
  CHECK(jka_writer_add_memory(writer, "IN.TXT", "x", 1) == JKA_ERR_REFUSED);
  CHECK(jka_writer_finish(writer) == JKA_ERR_STATE);
  jka_writer_close(writer);
  /* The failed writer leaves the path as it was, so this holds only if the work folder had no
     abi.DXA before the run. */
  CHECK(jka_open(path, &archive) == JKA_ERR_MISSING);
  CHECK(jka_writer_open(path, &writer) == JKA_OK);
  CHECK(jka_writer_add_file(writer, "in.txt", disk) == JKA_OK);
  CHECK(jka_writer_finish(writer) == JKA_OK);
  jka_writer_close(writer);
  CHECK(jka_open(path, &archive) == JKA_OK);
  /* file still holds the handle closed earlier, so the second half shows that a failed open resets
     it to NULL. */
  CHECK(jka_file_open(archive, "out.txt", &file) == JKA_ERR_NOT_FOUND && file == NULL);
  /* The time comes from the file on disk; the entry added from memory had 0. */
  CHECK(jka_stat_path(archive, "in.txt", &stat) == JKA_OK && stat.last_write_time != 0);
  jka_close(archive);
  CHECK(jka_open(disk, &archive) == JKA_ERR_NOT_ARCHIVE);
  CHECK(jka_open(NULL, &archive) == JKA_ERR_ARGUMENT);
  /* Successful calls do not clear the message, so the one from the NULL path just above is still
     there. */
  CHECK(strcmp(jka_result_text(JKA_OK), "ok") == 0 && *jka_error_message() != '\0');

  if (failures == 0)
    printf("a program built against the 1.0.0 header runs with library %s\n", jka_version_string());
  return failures == 0 ? 0 : 1;
}
