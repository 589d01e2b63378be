/* The PhysicsFS archiver for janken asset archives, written against the
   library's public C API alone, as any other user of it would write one.

   PhysicsFS hands the archiver a PHYSFS_Io for each archive it mounts; the
   library reads the archive through it as a jka_source (seek, then read),
   and owns it once the archive is open. Each file opened through PhysicsFS is
   a jka_file behind a PHYSFS_Io of its own. Every jka_result becomes the
   PhysicsFS error code that says the same. */
#include <janken/archive.h>
#include <janken/archive_physfs.h>
#include <stdlib.h>

/* ---- The mounted archive's own PHYSFS_Io, as the library's source ---- */

static size_t source_read_at(void* user, uint64_t offset, void* buffer, size_t size) {
  PHYSFS_Io* io = user;
  size_t got = 0;
  if (!io->seek(io, offset)) return 0;
  while (got < size) {
    const PHYSFS_sint64 r = io->read(io, (char*)buffer + got, size - got);
    if (r <= 0) break;
    got += (size_t)r;
  }
  return got;
}

static int64_t source_size(void* user) {
  PHYSFS_Io* io = user;
  return io->length(io);
}

static void source_close(void* user) {
  PHYSFS_Io* io = user;
  io->destroy(io);
}

static PHYSFS_ErrorCode error_of(jka_result result) {
  switch (result) {
    case JKA_OK:
      return PHYSFS_ERR_OK;
    case JKA_ERR_MISSING:
    case JKA_ERR_NOT_FOUND:
      return PHYSFS_ERR_NOT_FOUND;
    case JKA_ERR_UNREADABLE:
      return PHYSFS_ERR_IO;
    case JKA_ERR_NOT_ARCHIVE:
      return PHYSFS_ERR_UNSUPPORTED;
    case JKA_ERR_DAMAGED:
      return PHYSFS_ERR_CORRUPT;
    case JKA_ERR_NO_MEMORY:
      return PHYSFS_ERR_OUT_OF_MEMORY;
    case JKA_ERR_ARGUMENT:
      return PHYSFS_ERR_INVALID_ARGUMENT;
    default:
      return PHYSFS_ERR_OTHER_ERROR;
  }
}

static void* open_archive(PHYSFS_Io* io, const char* name, int for_write, int* claimed) {
  jka_source source;
  jka_archive* archive = NULL;
  jka_result result;
  *claimed = 0;
  if (for_write) {
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return NULL;
  }
  source.user = io;
  source.read_at = source_read_at;
  source.size = source_size;
  source.close = source_close;
  result = jka_open_source(&source, name, &archive);
  /* Anything with the signature is ours, damaged or not: no other archiver
     should try it. */
  *claimed = result != JKA_ERR_NOT_ARCHIVE && result != JKA_ERR_UNREADABLE;
  if (result != JKA_OK) PHYSFS_setErrorCode(error_of(result));
  return archive;
}

static void close_archive(void* opaque) { jka_close(opaque); }

/* ---- Listing and stat ---- */

struct listing {
  PHYSFS_EnumerateCallback callback;
  void* data;
  const char* origdir;
  PHYSFS_EnumerateCallbackResult result;
};

static int list_one(void* user, const char* name, const jka_stat* stat) {
  struct listing* listing = user;
  (void)stat;
  listing->result = listing->callback(listing->data, listing->origdir, name);
  return listing->result != PHYSFS_ENUM_OK;
}

static PHYSFS_EnumerateCallbackResult enumerate(void* opaque, const char* dirname,
                                                PHYSFS_EnumerateCallback callback,
                                                const char* origdir, void* data) {
  struct listing listing;
  jka_result result;
  listing.callback = callback;
  listing.data = data;
  listing.origdir = origdir;
  listing.result = PHYSFS_ENUM_OK;
  result = jka_enumerate(opaque, dirname, list_one, &listing);
  if (result != JKA_OK) {
    PHYSFS_setErrorCode(error_of(result));
    return PHYSFS_ENUM_ERROR;
  }
  if (listing.result == PHYSFS_ENUM_ERROR) PHYSFS_setErrorCode(PHYSFS_ERR_APP_CALLBACK);
  return listing.result;
}

/* A Windows FILETIME as seconds since 1970; -1 when the archive has none. */
static PHYSFS_sint64 unix_time(uint64_t filetime) {
  if (filetime == 0) return -1;
  return (PHYSFS_sint64)(filetime / 10000000u) - (PHYSFS_sint64)11644473600;
}

static int stat_path(void* opaque, const char* path, PHYSFS_Stat* out) {
  jka_stat stat;
  const jka_result result = jka_stat_path(opaque, path, &stat);
  if (result != JKA_OK) {
    PHYSFS_setErrorCode(error_of(result));
    return 0;
  }
  out->filesize = stat.is_directory ? -1 : (PHYSFS_sint64)stat.size;
  out->modtime = unix_time(stat.last_write_time);
  out->createtime = unix_time(stat.creation_time);
  out->accesstime = unix_time(stat.last_access_time);
  out->filetype = stat.is_directory ? PHYSFS_FILETYPE_DIRECTORY : PHYSFS_FILETYPE_REGULAR;
  out->readonly = 1;
  return 1;
}

/* ---- A file inside the archive as a PHYSFS_Io ---- */

static PHYSFS_sint64 file_read(PHYSFS_Io* io, void* buffer, PHYSFS_uint64 length) {
  const size_t want = length > (PHYSFS_uint64)SIZE_MAX ? SIZE_MAX : (size_t)length;
  return (PHYSFS_sint64)jka_file_read(io->opaque, buffer, want);
}

static PHYSFS_sint64 file_write(PHYSFS_Io* io, const void* buffer, PHYSFS_uint64 length) {
  (void)io, (void)buffer, (void)length;
  PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
  return -1;
}

static int file_seek(PHYSFS_Io* io, PHYSFS_uint64 offset) {
  /* PhysicsFS treats a seek past the end as an error; the library would clamp it. */
  if (offset > jka_file_size(io->opaque)) {
    PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
    return 0;
  }
  return jka_file_seek(io->opaque, (int64_t)offset, JKA_SEEK_SET) == JKA_OK;
}

static PHYSFS_sint64 file_tell(PHYSFS_Io* io) { return jka_file_tell(io->opaque); }

static PHYSFS_sint64 file_length(PHYSFS_Io* io) { return (PHYSFS_sint64)jka_file_size(io->opaque); }

static int file_flush(PHYSFS_Io* io) {
  (void)io;
  return 1;
}

static void file_destroy(PHYSFS_Io* io) {
  jka_file_close(io->opaque);
  free(io);
}

static PHYSFS_Io* file_io(jka_file* file);

static PHYSFS_Io* file_duplicate(PHYSFS_Io* io) {
  jka_file* copy = NULL;
  const jka_result result = jka_file_duplicate(io->opaque, &copy);
  if (result != JKA_OK) {
    PHYSFS_setErrorCode(error_of(result));
    return NULL;
  }
  return file_io(copy);
}

/* A PHYSFS_Io that owns `file`; NULL (and the file closed) without memory. */
static PHYSFS_Io* file_io(jka_file* file) {
  PHYSFS_Io* io = malloc(sizeof *io);
  if (io == NULL) {
    jka_file_close(file);
    PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    return NULL;
  }
  io->version = 0;
  io->opaque = file;
  io->read = file_read;
  io->write = file_write;
  io->seek = file_seek;
  io->tell = file_tell;
  io->length = file_length;
  io->duplicate = file_duplicate;
  io->flush = file_flush;
  io->destroy = file_destroy;
  return io;
}

static PHYSFS_Io* open_read(void* opaque, const char* path) {
  jka_file* file = NULL;
  const jka_result result = jka_file_open(opaque, path, &file);
  if (result != JKA_OK) {
    jka_stat stat;
    /* A folder is there, but is no file. */
    const int folder = result == JKA_ERR_NOT_FOUND && jka_stat_path(opaque, path, &stat) == JKA_OK;
    PHYSFS_setErrorCode(folder ? PHYSFS_ERR_NOT_A_FILE : error_of(result));
    return NULL;
  }
  return file_io(file);
}

/* ---- What a read-only archive refuses ---- */

static PHYSFS_Io* open_for_writing(void* opaque, const char* path) {
  (void)opaque, (void)path;
  PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
  return NULL;
}

static int change(void* opaque, const char* path) {
  (void)opaque, (void)path;
  PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
  return 0;
}

static const PHYSFS_Archiver kArchiver = {
    0,
    {"DXA", "janken asset archive", "janken developers", "https://example.org/janken", 0},
    open_archive,
    enumerate,
    open_read,
    open_for_writing, /* openWrite */
    open_for_writing, /* openAppend */
    change,           /* remove */
    change,           /* mkdir */
    stat_path,
    close_archive,
};

const PHYSFS_Archiver* jka_physfs_archiver(void) { return &kArchiver; }

int jka_physfs_register(void) { return PHYSFS_registerArchiver(&kArchiver); }
