/* janken/archive.h: read and write janken asset archives (.DXA) from C.

   An asset archive is one file that holds a tree of folders and files, each
   file stored as is or compressed, every byte scrambled with a fixed key. The
   game reads its pictures and sounds from such archives; this library lets any
   program read them too, and write them.

   Reading a file out of an archive:

       #include <janken/archive.h>

       jka_archive *archive;
       if (jka_open("画像.DXA", &archive) != JKA_OK) {
         fprintf(stderr, "%s\n", jka_error_message());
         return 1;
       }
       void *data;
       size_t size;
       if (jka_read_file(archive, "グー.png", &data, &size) == JKA_OK) {
         use(data, size);
         jka_free(data);
       }
       jka_close(archive);

   Build with `cc prog.c $(pkg-config --cflags --libs janken-archive)`, or in
   CMake with find_package(JankenArchive) and the target JankenArchive::archive.

   THE MANUAL

   Handles. jka_archive is an open archive, jka_file a file inside one opened
   for reading, jka_writer an archive being written. All three are opaque and
   made and freed only by this library.

   Results. Every call that can fail returns a jka_result: JKA_OK, or a code
   that says what kind of failure it was. jka_error_message() then gives one
   line that says what failed, for this thread's latest failure.

   Paths inside an archive are UTF-8, with "/" or "\" between names; empty
   names are skipped, so "a//b/" is "a/b" and "" is the root folder. A name
   matches whatever the case of its ASCII letters ("グー.PNG" finds
   "グー.png"); every other character must match exactly. The archive stores
   names in a code page (932, Shift-JIS, unless it says otherwise); a path with
   a character that code page lacks is not found.

   Life times. A jka_file keeps its archive open: jka_close() may come before
   the files opened from it are closed, and they stay readable. An archive
   opened from memory reads that memory until the archive and every file
   opened from it are closed.

   Threads. One jka_archive may be used from several threads at once (looking
   up, enumerating, opening and reading files); one jka_file or jka_writer only
   from one thread at a time. A source's read_at is never called from two
   threads at once.

   Compression levels. A writer compresses at one of the levels that
   jka_level_name() lists ("fast", "default", "best", ...); every level writes
   the same format, which every reader reads. Versions of the format: 0 to 4;
   versions 0 and 1 store every file as is, version 4 records the names' code
   page.

   Versions. JKA_VERSION is the version of this header, jka_version() that of
   the library a program runs with; a program built against 1.x runs with any
   library 1.y, y >= x.
*/
#ifndef JANKEN_ARCHIVE_H
#define JANKEN_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#define JKA_VERSION_MAJOR 1
#define JKA_VERSION_MINOR 0
#define JKA_VERSION_PATCH 0
/* major * 1000000 + minor * 1000 + patch: 1002003 for 1.2.3. */
#define JKA_MAKE_VERSION(major, minor, patch) ((major)*1000000L + (minor)*1000L + (patch))
#define JKA_VERSION JKA_MAKE_VERSION(JKA_VERSION_MAJOR, JKA_VERSION_MINOR, JKA_VERSION_PATCH)

#if defined(__GNUC__)
#define JKA_API __attribute__((visibility("default")))
#else
#define JKA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Versions, results and messages ---- */

typedef enum jka_result {
  JKA_OK = 0,
  JKA_ERR_ARGUMENT = 1,    /* a null handle or pointer, or a value out of range */
  JKA_ERR_MISSING = 2,     /* no such file on disk */
  JKA_ERR_UNREADABLE = 3,  /* a file or source that exists but cannot be read */
  JKA_ERR_NOT_ARCHIVE = 4, /* not an archive: no signature, or an unknown version */
  JKA_ERR_DAMAGED = 5,     /* an archive whose contents contradict themselves */
  JKA_ERR_NOT_FOUND = 6,   /* the path names nothing in the archive */
  JKA_ERR_NO_MEMORY = 7,   /* a table or a file's content does not fit in memory, or the
                              system refused another resource (a thread) */
  JKA_ERR_REFUSED = 8,     /* the writer refused an entry: a name the archive cannot
                              hold or that repeats a sibling's, or an archive over 4 GiB */
  JKA_ERR_WRITE = 9,       /* the archive being written could not be written */
  JKA_ERR_STATE = 10       /* the handle cannot do that now (a writer that failed or
                              finished, or a setting after the first entry) */
} jka_result;

/* The library's version, as JKA_MAKE_VERSION makes it, and as text ("1.0.0"). */
JKA_API long jka_version(void);
JKA_API const char* jka_version_string(void);

/* A short English description of a result ("damaged archive"). */
JKA_API const char* jka_result_text(jka_result result);

/* One line about this thread's latest failure ("cannot open "x.DXA": no such
   file"); "" before the first. Successful calls leave it as it is. The text
   stays valid until this thread's next failing call. */
JKA_API const char* jka_error_message(void);

/* ---- Opening archives ---- */

typedef struct jka_archive jka_archive;

/* Opens the archive at `path` (a file name in the system's encoding) and reads
   its tables. JKA_ERR_MISSING, JKA_ERR_UNREADABLE, JKA_ERR_NOT_ARCHIVE,
   JKA_ERR_DAMAGED or JKA_ERR_NO_MEMORY on failure, with *archive set to NULL. */
JKA_API jka_result jka_open(const char* path, jka_archive** archive);

/* Opens an archive held in memory: the `size` bytes at `data`, read where
   they are (not copied), which must stay as they are until the archive and
   every file opened from it are closed. Results as for jka_open, but for
   JKA_ERR_MISSING and JKA_ERR_UNREADABLE. */
JKA_API jka_result jka_open_memory(const void* data, size_t size, jka_archive** archive);

/* Where an archive's bytes come from when they are neither a file of their
   own nor in memory: inside another container, behind a cache, in a
   PhysicsFS or SDL stream. */
typedef struct jka_source {
  void* user; /* passed to each call */
  /* Reads `size` bytes at `offset` into `buffer` and returns how many it
     read: fewer only at the end of the data or on an error. Never called
     from two threads at once for one source. */
  size_t (*read_at)(void* user, uint64_t offset, void* buffer, size_t size);
  /* The size of the data in bytes, or a negative number when it cannot be
     told. Called once, while the archive is opened. */
  int64_t (*size)(void* user);
  /* Called once when the archive is freed, to release the source; may be
     NULL. Not called when jka_open_source fails. */
  void (*close)(void* user);
} jka_source;

/* Opens the archive that `source` reads (the struct is copied; `name`, which
   may be NULL, names it in messages). The archive owns the source from then
   on. On failure the source is left to the caller, untouched but for reads:
   JKA_ERR_UNREADABLE (its size is unknown), JKA_ERR_NOT_ARCHIVE,
   JKA_ERR_DAMAGED or JKA_ERR_NO_MEMORY. */
JKA_API jka_result jka_open_source(const jka_source* source, const char* name,
                                   jka_archive** archive);

/* Releases the handle. Files opened from the archive stay readable; the
   archive's memory goes with the last of them. NULL is ignored. */
JKA_API void jka_close(jka_archive* archive);

/* The archive's format version (0 to 4) and the code page of its names. */
JKA_API unsigned jka_archive_version(const jka_archive* archive);
JKA_API uint32_t jka_archive_code_page(const jka_archive* archive);

/* ---- Looking up and listing ---- */

/* What an archive records of one file or folder. Times are Windows FILETIME
   values: 100-nanosecond ticks since 1601-01-01 UTC (0 when unknown); the
   Unix time is time / 10000000 - 11644473600. */
typedef struct jka_stat {
  int is_directory;
  int is_compressed;
  uint32_t attributes;  /* Windows file attribute bits; 0x10 is a folder */
  uint64_t size;        /* the file's content in bytes (0 for a folder) */
  uint64_t stored_size; /* the bytes it takes in the archive */
  uint64_t creation_time;
  uint64_t last_access_time;
  uint64_t last_write_time;
} jka_stat;

/* Looks `path` up: a file, or else a folder of that name. JKA_ERR_NOT_FOUND
   when there is neither; JKA_ERR_DAMAGED when the tables on the way are. */
JKA_API jka_result jka_stat_path(const jka_archive* archive, const char* path, jka_stat* stat);

/* Called once per entry of a folder, in stored order, with its name (UTF-8,
   one component) and what the archive records of it. Return 0 to go on, any
   other value to stop (jka_enumerate then returns JKA_OK). */
typedef int (*jka_enumerate_fn)(void* user, const char* name, const jka_stat* stat);

/* Lists the folder at `path` ("" for the root). Entries whose names cannot be
   a path component in UTF-8 (no counterpart in UTF-8, or one that converts
   back to other bytes; empty, "." or "..", or holding a separator) are passed
   over, as no path can reach them. A name that repeats an earlier sibling's
   is listed, but a path finds the first; in a damaged archive a name listed
   may find another entry, or none. JKA_ERR_NOT_FOUND when `path` names no
   folder. */
JKA_API jka_result jka_enumerate(const jka_archive* archive, const char* path,
                                 jka_enumerate_fn callback, void* user);

/* ---- Reading files ---- */

typedef struct jka_file jka_file;

#define JKA_SEEK_SET 0
#define JKA_SEEK_CUR 1
#define JKA_SEEK_END 2

/* Opens the file at `path` for reading, at position 0. A compressed file is
   decoded here, whole, into memory; a file stored as is is read from the
   archive as it is asked for. JKA_ERR_NOT_FOUND when there is no such file
   (a folder is not a file); JKA_ERR_DAMAGED or JKA_ERR_NO_MEMORY. */
JKA_API jka_result jka_file_open(const jka_archive* archive, const char* path, jka_file** file);

/* Opens the same file again, independent of `file`, at its position. */
JKA_API jka_result jka_file_duplicate(const jka_file* file, jka_file** copy);

/* Reads up to `size` bytes at the position and moves it on. Returns the bytes
   read: fewer than asked only at the end of the file (or when the archive
   cannot be read any more), 0 at the end. */
JKA_API size_t jka_file_read(jka_file* file, void* buffer, size_t size);

/* Moves the position to `offset` from JKA_SEEK_SET, JKA_SEEK_CUR or
   JKA_SEEK_END, clamped to 0..size, and clears the end-of-file flag.
   JKA_ERR_ARGUMENT for another origin. */
JKA_API jka_result jka_file_seek(jka_file* file, int64_t offset, int origin);

JKA_API int64_t jka_file_tell(const jka_file* file);
JKA_API uint64_t jka_file_size(const jka_file* file);
/* Non-zero once a read was tried at the end of the file, until the next seek. */
JKA_API int jka_file_eof(const jka_file* file);
/* Releases the file. NULL is ignored. */
JKA_API void jka_file_close(jka_file* file);

/* Reads the whole file at `path` into memory that jka_free() releases, with a
   zero byte after the end (not counted in *size), so text is a C string. Reads
   a compressed file in pieces: the memory used is the content, not twice it.
   On failure *data is NULL and *size 0. */
JKA_API jka_result jka_read_file(const jka_archive* archive, const char* path, void** data,
                                 size_t* size);
JKA_API void jka_free(void* data);

/* ---- Writing archives ---- */

typedef struct jka_writer jka_writer;

/* Starts an archive that jka_writer_finish() puts at `path`. It is written
   beside it under a temporary name first, so a writer that fails or is closed
   unfinished leaves `path` as it was. */
JKA_API jka_result jka_writer_open(const char* path, jka_writer** writer);

/* Where a writer puts its bytes: write_at writes `size` bytes at `offset` and
   returns non-zero on success. The data comes in order; the header at offset
   0 comes last. `close`, when not NULL, is called once when the writer is
   closed, finished or not. */
typedef struct jka_sink {
  void* user;
  int (*write_at)(void* user, uint64_t offset, const void* data, size_t size);
  void (*close)(void* user);
} jka_sink;
JKA_API jka_result jka_writer_open_sink(const jka_sink* sink, jka_writer** writer);

/* Settings, before the first entry is added (JKA_ERR_STATE after it).
   Defaults: version 4, code page 932, the "default" level, compression on,
   1 job, the default key. */
/* A level by the name jka_level_name() gives; NULL is "default". */
JKA_API jka_result jka_writer_set_level(jka_writer* writer, const char* level);
/* Threads that compress at once (1 to 256); never changes the archive. */
JKA_API jka_result jka_writer_set_jobs(jka_writer* writer, int jobs);
/* The code page the names are stored in (version 4 keeps it in the archive;
   earlier versions are always 932). */
JKA_API jka_result jka_writer_set_code_page(jka_writer* writer, uint32_t code_page);
/* 0 to 4. */
JKA_API jka_result jka_writer_set_version(jka_writer* writer, unsigned version);
/* 0 stores every file as is; non-zero compresses files that get smaller. */
JKA_API jka_result jka_writer_set_compress(jka_writer* writer, int compress);
#define JKA_KEY_DEFAULT 0
#define JKA_KEY_ALTERNATE 1
/* Scrambles the archive with JKA_KEY_DEFAULT or JKA_KEY_ALTERNATE. */
JKA_API jka_result jka_writer_set_key(jka_writer* writer, int key);

/* Entries. `path` is UTF-8 with "/" or "\" between names; folders on the way
   are made as needed. A file or folder whose name repeats a sibling's (ASCII
   case ignored) is refused. The first failure stops the writer: every later
   call returns JKA_ERR_STATE, and the archive is never finished. */
JKA_API jka_result jka_writer_add_directory(jka_writer* writer, const char* path);
/* Adds a file with the `size` bytes at `data`, compressed before it returns. */
JKA_API jka_result jka_writer_add_memory(jka_writer* writer, const char* path, const void* data,
                                         size_t size);
/* Adds the file at `disk_path`, with its modification time. With more than one
   job it is read and compressed in the background; a failure to read it then
   shows at a later call. */
JKA_API jka_result jka_writer_add_file(jka_writer* writer, const char* path, const char* disk_path);

/* Writes the rest of the archive (the tables, then the header) and, for
   jka_writer_open, renames it to its path. Nothing can be added afterwards. */
JKA_API jka_result jka_writer_finish(jka_writer* writer);

/* Releases the writer. One that did not finish leaves no archive. NULL is
   ignored. */
JKA_API void jka_writer_close(jka_writer* writer);

/* ---- Compression levels ---- */

/* The number of levels, and the name of each (0 to count - 1), in order from
   the fastest to the smallest output; NULL past the last. */
JKA_API int jka_level_count(void);
JKA_API const char* jka_level_name(int index);

#ifdef __cplusplus
}
#endif

#endif /* JANKEN_ARCHIVE_H */
