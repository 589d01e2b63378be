/* A C99 program that loads a picture and a clip straight from the game's
   installed archives through janken/archive_sdl.h, with SDL2_image,
   SDL2_mixer and SDL2 itself, and compares them with the same files loaded
   from disk.

     sdl_load ARCHIVE_FOLDER LOOSE_FOLDER   (the folders holding 画像.DXA and
                                             サウンド.DXA, and 画像/ and サウンド/) */
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <janken/archive_sdl.h>
#include <stdio.h>
#include <string.h>

/* Loads the same picture and clip once through streams opened on the archives and once from disk,
   and requires equal pixels and samples. Failed checks are counted, so later ones still run, while
   a missing archive or a failed SDL start ends the program at once. After the loaders, main drives
   one stream directly to test its size, seek, read and write behaviour. The archives stay open
   until everything loaded from them has been released. */
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s (%s)\n", what, SDL_GetError());
    ++failures;
  }
}

static jka_archive* open_archive(const char* folder, const char* name) {
  char path[1024];
  jka_archive* archive = NULL;
  sprintf(path, "%.900s/%s", folder, name);
  if (jka_open(path, &archive) != JKA_OK) fprintf(stderr, "%s\n", jka_error_message());
  return archive;
}

/* Rows are compared one at a time because the pitch may include padding with arbitrary content. A
   row 3 pixels wide at 3 bytes each has 9 bytes to compare, even where the pitch is 12. A surface
   that failed to load counts as different. */
static int same_surfaces(SDL_Surface* a, SDL_Surface* b) {
  int y, same = 1;
  if (a == NULL || b == NULL || a->w != b->w || a->h != b->h ||
      a->format->format != b->format->format) {
    return 0;
  }
  for (y = 0; y < a->h && same; ++y) {
    same = memcmp((Uint8*)a->pixels + y * a->pitch, (Uint8*)b->pixels + y * b->pitch,
                  (size_t)(a->w * a->format->BytesPerPixel)) == 0;
  }
  return same;
}

int main(int argc, char** argv) {
  char loose[1024];
  jka_archive *pictures, *sounds;
  SDL_Surface *from_archive, *from_disk;
  Mix_Chunk *chunk_archive, *chunk_disk;
  SDL_AudioSpec spec_archive, spec_disk;
  Uint8 *pcm_archive = NULL, *pcm_disk = NULL;
  Uint32 length_archive = 0, length_disk = 0;
  SDL_RWops* rw;
  char bytes[8];
  if (argc != 3) {
    fprintf(stderr, "usage: sdl_load ARCHIVE_FOLDER LOOSE_FOLDER\n");
    return 2;
  }
  pictures = open_archive(argv[1], "画像.DXA");
  sounds = open_archive(argv[1], "サウンド.DXA");
  if (pictures == NULL || sounds == NULL) return 1;
  if (SDL_Init(SDL_INIT_AUDIO) != 0 || IMG_Init(IMG_INIT_PNG) != IMG_INIT_PNG) {
    fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }

  /* The final 1 hands the stream to the loader, which closes it whether or not the load succeeds. */
  from_archive = IMG_Load_RW(jka_sdl_open(pictures, "グー.png"), 1);
  sprintf(loose, "%.900s/画像/グー.png", argv[2]);
  from_disk = IMG_Load(loose);
  check(from_archive != NULL, "IMG_Load_RW from the archive");
  check(same_surfaces(from_archive, from_disk), "the picture is the one on disk");

  /* The mixer converts clips to the output format while loading, so it has to be open first. Both
     clips pass through the same conversion, which makes their buffers comparable. */
  check(Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) == 0, "Mix_OpenAudio");
  chunk_archive = Mix_LoadWAV_RW(jka_sdl_open(sounds, "勝ち１.wav"), 1);
  sprintf(loose, "%.900s/サウンド/勝ち１.wav", argv[2]);
  chunk_disk = Mix_LoadWAV(loose);
  check(chunk_archive != NULL, "Mix_LoadWAV_RW from the archive");
  check(chunk_archive != NULL && chunk_disk != NULL && chunk_archive->alen == chunk_disk->alen &&
            memcmp(chunk_archive->abuf, chunk_disk->abuf, chunk_disk->alen) == 0,
        "the mixer's clip is the one on disk");

  /* This loader does no conversion for the mixer, so here the samples are compared in the file's
     own format. `loose` still holds the clip's path from above. */
  check(SDL_LoadWAV_RW(jka_sdl_open(sounds, "勝ち１.wav"), 1, &spec_archive, &pcm_archive,
                       &length_archive) != NULL,
        "SDL_LoadWAV_RW from the archive");
  check(SDL_LoadWAV(loose, &spec_disk, &pcm_disk, &length_disk) != NULL, "SDL_LoadWAV");
  check(pcm_archive != NULL && pcm_disk != NULL && length_archive == length_disk &&
            spec_archive.freq == spec_disk.freq && memcmp(pcm_archive, pcm_disk, length_disk) == 0,
        "SDL's samples are the ones on disk");

  /* The stream itself: size, seeks from each end, whole objects only, no writes. */
  rw = jka_sdl_open(sounds, "勝ち１.wav");
  check(rw != NULL && SDL_RWsize(rw) > 8, "SDL_RWsize");
  /* A seek returns the new position, counted from the start. */
  check(SDL_RWseek(rw, -5, RW_SEEK_END) == SDL_RWsize(rw) - 5, "SDL_RWseek from the end");
  /* Four objects of 2 bytes are wanted but 5 bytes remain: two objects fit, the result is 2, and
     the position stops after 4 bytes, one short of the end. */
  check(SDL_RWread(rw, bytes, 2, 4) == 2 && SDL_RWtell(rw) == SDL_RWsize(rw) - 1,
        "SDL_RWread delivers whole objects");
  check(SDL_RWseek(rw, 0, RW_SEEK_SET) == 0 && SDL_RWread(rw, bytes, 4, 1) == 1 &&
            memcmp(bytes, "RIFF", 4) == 0,
        "SDL_RWread at the start");
  check(SDL_RWwrite(rw, bytes, 1, 1) == 0, "SDL_RWwrite is refused");
  SDL_RWclose(rw);
  /* The name in the error text shows that the message came from this lookup and is not left over
     from an earlier call. */
  check(jka_sdl_open(sounds, "無い.wav") == NULL && strstr(SDL_GetError(), "無い") != NULL,
        "a missing file is NULL with the library's message");

  SDL_free(pcm_archive);
  SDL_free(pcm_disk);
  /* The chunks are freed while the mixer is still open, and the surfaces before SDL shuts down. */
  Mix_FreeChunk(chunk_archive);
  Mix_FreeChunk(chunk_disk);
  Mix_CloseAudio();
  SDL_FreeSurface(from_archive);
  SDL_FreeSurface(from_disk);
  IMG_Quit();
  SDL_Quit();
  jka_close(pictures);
  jka_close(sounds);
  if (failures == 0) printf("a picture and a clip loaded through the SDL_RWops adapter\n");
  return failures == 0 ? 0 : 1;
}
