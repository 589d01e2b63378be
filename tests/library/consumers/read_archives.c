/* A C99 program built against the installed libjanken-archive, as its users
   build one: reads every file of an archive made by the janken-archive packer
   and compares it with the loose file it was packed from, then writes the
   same files into a new archive through the API and reads that back.

     read_archives PACKED.DXA SOURCE_FOLDER NEW.DXA */
#include <janken/archive.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Collects the names of the files at the root of a packed archive and uses that one list for two
   rounds of comparison with the loose files. The first round reads the packer's archive with
   whole-file reads; the second reads, through streams, an archive that main has just written from
   the same loose files. The writer is finished and closed before its output is opened. The first
   failure ends the program with a non-zero status. */
#define MAX_FILES 64

struct names {
  int count;
  char name[MAX_FILES][256];
};

/* Takes files only, up to MAX_FILES of them, with names of at most 255 bytes so that the
   terminator fits. It returns 0 in each case, which keeps the listing going. */
static int collect(void* user, const char* name, const jka_stat* stat) {
  struct names* names = user;
  if (!stat->is_directory && names->count < MAX_FILES && strlen(name) < 256) {
    strcpy(names->name[names->count++], name);
  }
  return 0;
}

static char* read_loose(const char* folder, const char* name, long* size) {
  char path[1024];
  FILE* f;
  char* data;
  sprintf(path, "%.500s/%.500s", folder, name);
  f = fopen(path, "rb");
  if (f == NULL) return NULL;
  /* The position at the end of the file is its size; the rewind then makes the read start at the
     first byte. The caller frees the result. */
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  rewind(f);
  data = malloc((size_t)*size + 1);
  if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  return data;
}

/* Every file of `names` in `archive` has the loose file's bytes: read whole
   when `whole`, else through a stream in pieces of 1000 bytes. */
static int compare(const jka_archive* archive, const struct names* names, const char* folder,
                   int whole) {
  int i;
  for (i = 0; i < names->count; ++i) {
    long loose_size = 0;
    char* loose = read_loose(folder, names->name[i], &loose_size);
    char* packed = NULL;
    size_t packed_size = 0;
    int same;
    if (loose == NULL) {
      fprintf(stderr, "cannot read the loose %s\n", names->name[i]);
      return 0;
    }
    if (whole) {
      if (jka_read_file(archive, names->name[i], (void**)&packed, &packed_size) != JKA_OK) {
        fprintf(stderr, "%s\n", jka_error_message());
        free(loose);
        return 0;
      }
    } else {
      jka_file* file;
      size_t got;
      if (jka_file_open(archive, names->name[i], &file) != JKA_OK) {
        fprintf(stderr, "%s\n", jka_error_message());
        free(loose);
        return 0;
      }
      /* Each read asks for 1000 bytes, even the one that finds the end, so the buffer needs that
         much room past the content. With 2500 bytes the reads give 1000, 1000, 500 and 0, the last
         one offered the space from 2500 to 3500. */
      packed = malloc((size_t)jka_file_size(file) + 1000);
      while (packed != NULL && (got = jka_file_read(file, packed + packed_size, 1000)) > 0) {
        packed_size += got;
      }
      jka_file_close(file);
    }
    same = packed != NULL && packed_size == (size_t)loose_size &&
           memcmp(packed, loose, packed_size) == 0;
    /* Memory from jka_read_file goes back through jka_free, memory from malloc through free; the
       two must not be mixed. */
    if (whole) {
      jka_free(packed);
    } else {
      free(packed);
    }
    free(loose);
    if (!same) {
      fprintf(stderr, "%s differs from the loose file\n", names->name[i]);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  jka_archive* packed;
  jka_archive* written;
  jka_writer* writer;
  struct names names;
  char source[1024];
  int i;
  if (argc != 4) {
    fprintf(stderr, "usage: read_archives PACKED.DXA SOURCE_FOLDER NEW.DXA\n");
    return 2;
  }
  /* The version number carries the major part in its millions; a library that differs only in the
     lower parts is accepted. */
  if (jka_version() / 1000000 != JKA_VERSION_MAJOR) {
    fprintf(stderr, "library %s, header %d\n", jka_version_string(), JKA_VERSION_MAJOR);
    return 1;
  }

  /* collect uses count as the next free index, and the struct starts out uninitialised. */
  names.count = 0;
  if (jka_open(argv[1], &packed) != JKA_OK ||
      jka_enumerate(packed, "", collect, &names) != JKA_OK) {
    fprintf(stderr, "%s\n", jka_error_message());
    return 1;
  }
  /* With no names compare would succeed without having compared anything, so an empty list is a
     failure of its own. */
  if (names.count == 0 || !compare(packed, &names, argv[2], 1)) return 1;
  jka_close(packed);

  if (jka_writer_open(argv[3], &writer) != JKA_OK ||
      jka_writer_set_level(writer, "best") != JKA_OK || jka_writer_set_jobs(writer, 2) != JKA_OK) {
    fprintf(stderr, "%s\n", jka_error_message());
    return 1;
  }
  for (i = 0; i < names.count; ++i) {
    sprintf(source, "%.500s/%.500s", argv[2], names.name[i]);
    if (jka_writer_add_file(writer, names.name[i], source) != JKA_OK) {
      fprintf(stderr, "%s\n", jka_error_message());
      return 1;
    }
  }
  if (jka_writer_finish(writer) != JKA_OK) {
    fprintf(stderr, "%s\n", jka_error_message());
    return 1;
  }
  jka_writer_close(writer);

  if (jka_open(argv[3], &written) != JKA_OK) {
    fprintf(stderr, "%s\n", jka_error_message());
    return 1;
  }
  if (!compare(written, &names, argv[2], 0)) return 1;
  jka_close(written);
  printf("%d files read back from the packer's archive and from the API's (library %s)\n",
         names.count, jka_version_string());
  return 0;
}
