/* Preloaded into the game by key_latency.py: the file named by
 * SDL_DISKAUDIOFILE is opened without stdio buffering, so every mixer buffer
 * that SDL's disk audio driver writes reaches the file at the moment it is
 * written, instead of several buffers later in one stdio flush. Nothing else
 * changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef FILE* (*OpenFunction)(const char*, const char*);

static FILE* open_unbuffered(const char* name, const char* path, const char* mode) {
  OpenFunction real = (OpenFunction)dlsym(RTLD_NEXT, name);
  FILE* file = real == NULL ? NULL : real(path, mode);
  const char* audio = getenv("SDL_DISKAUDIOFILE");
  if (file != NULL && audio != NULL && path != NULL && strcmp(path, audio) == 0) {
    setvbuf(file, NULL, _IONBF, 0);
  }
  return file;
}

FILE* fopen(const char* path, const char* mode) { return open_unbuffered("fopen", path, mode); }

FILE* fopen64(const char* path, const char* mode) { return open_unbuffered("fopen64", path, mode); }
