/* janken/archive_sdl.h: a file inside a janken asset archive as an SDL_RWops.

   Whatever SDL2 and its companion libraries load from an SDL_RWops they then
   load straight from an archive, with nothing unpacked to disk:

       #include <janken/archive_sdl.h>

       SDL_RWops *rw = jka_sdl_open(archive, "画像/グー.png");
       SDL_Surface *picture = rw ? IMG_Load_RW(rw, 1) : NULL;    SDL2_image
       Mix_Chunk *clip = Mix_LoadWAV_RW(jka_sdl_open(archive, "サウンド/勝ち１.wav"), 1);
       SDL_AudioSpec spec; Uint8 *pcm; Uint32 length;
       SDL_LoadWAV_RW(jka_sdl_open(archive, "a.wav"), 1, &spec, &pcm, &length);

   This header is all of the adapter: it needs SDL2 and libjanken-archive,
   nothing more (`pkg-config --cflags --libs janken-archive sdl2`).

   The SDL_RWops reads, seeks (clamped to the file, as SDL's memory streams
   do) and tells its size; writing fails. Closing it (SDL_RWclose, or the
   loader's freesrc argument) closes the file when the SDL_RWops owns it.
   Failures are SDL's: NULL with SDL_GetError() saying why.
*/
#ifndef JANKEN_ARCHIVE_SDL_H
#define JANKEN_ARCHIVE_SDL_H

#include <SDL_error.h>
#include <SDL_rwops.h>
#include <janken/archive.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The SDL_RWops's own state: the file, and whether closing closes it. */
#define JKA_SDL_FILE(rw) ((jka_file*)(rw)->hidden.unknown.data1)
#define JKA_SDL_OWNS(rw) ((rw)->hidden.unknown.data2 != NULL)

static inline Sint64 jka_sdl_size_(SDL_RWops* rw) {
  return (Sint64)jka_file_size(JKA_SDL_FILE(rw));
}

static inline Sint64 jka_sdl_seek_(SDL_RWops* rw, Sint64 offset, int whence) {
  const int origin = whence == RW_SEEK_SET   ? JKA_SEEK_SET
                     : whence == RW_SEEK_CUR ? JKA_SEEK_CUR
                     : whence == RW_SEEK_END ? JKA_SEEK_END
                                             : -1;
  if (origin < 0) return SDL_SetError("jka_sdl: unknown seek origin %d", whence);
  jka_file_seek(JKA_SDL_FILE(rw), offset, origin);
  return jka_file_tell(JKA_SDL_FILE(rw));
}

/* Whole objects only, as SDL's memory streams read them. */
static inline size_t jka_sdl_read_(SDL_RWops* rw, void* buffer, size_t size, size_t count) {
  jka_file* file = JKA_SDL_FILE(rw);
  const uint64_t left = jka_file_size(file) - (uint64_t)jka_file_tell(file);
  if (size == 0 || count == 0) return 0;
  if (count > left / size) count = (size_t)(left / size);
  return jka_file_read(file, buffer, size * count) / size;
}

static inline size_t jka_sdl_write_(SDL_RWops* rw, const void* data, size_t size, size_t count) {
  (void)rw, (void)data, (void)size, (void)count;
  SDL_SetError("jka_sdl: files in an archive are read-only");
  return 0;
}

static inline int jka_sdl_close_(SDL_RWops* rw) {
  if (rw == NULL) return 0;
  if (JKA_SDL_OWNS(rw)) jka_file_close(JKA_SDL_FILE(rw));
  SDL_FreeRW(rw);
  return 0;
}

/* An SDL_RWops over `file`, from its current position on. With `owns_file`
   non-zero, closing the SDL_RWops closes the file (also when this fails);
   otherwise the file must outlive it. NULL when there is no memory. */
static inline SDL_RWops* jka_sdl_from_file(jka_file* file, int owns_file) {
  SDL_RWops* rw;
  if (file == NULL) {
    SDL_SetError("jka_sdl: no file");
    return NULL;
  }
  rw = SDL_AllocRW();
  if (rw == NULL) {
    if (owns_file) jka_file_close(file);
    return NULL;
  }
  rw->size = jka_sdl_size_;
  rw->seek = jka_sdl_seek_;
  rw->read = jka_sdl_read_;
  rw->write = jka_sdl_write_;
  rw->close = jka_sdl_close_;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = file;
  rw->hidden.unknown.data2 = owns_file ? (void*)rw : NULL;
  return rw;
}

/* Opens the file at `path` in `archive` as an SDL_RWops that owns it. NULL
   with SDL_GetError() set to jka_error_message() when it cannot be opened. */
static inline SDL_RWops* jka_sdl_open(const jka_archive* archive, const char* path) {
  jka_file* file = NULL;
  if (jka_file_open(archive, path, &file) != JKA_OK) {
    SDL_SetError("%s", jka_error_message());
    return NULL;
  }
  return jka_sdl_from_file(file, 1);
}

#undef JKA_SDL_FILE
#undef JKA_SDL_OWNS

#ifdef __cplusplus
}
#endif

#endif /* JANKEN_ARCHIVE_SDL_H */
