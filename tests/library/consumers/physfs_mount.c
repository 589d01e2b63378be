/* A C99 program that uses PhysicsFS as a game would: it registers the .DXA
   archiver, mounts the game's packed pictures beside a .zip of the same
   folder, and reads every file from both, which must agree byte for byte.

     physfs_mount PICTURES.DXA PICTURES.zip DAMAGED.DXA */
#include <janken/archive_physfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Failed checks are counted rather than ending the run, and main turns the count into the exit
   status. main registers the archiver before it mounts anything, then compare_all lists one mount,
   reads each listed name from both mounts with slurp and hands the results to check. The same
   comparison runs once for the archive mounted from disk and once for its bytes mounted from
   memory. */
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s (%s)\n", what, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    ++failures;
  }
}

/* The whole file at `path`, or NULL; its size in *size. */
static char* slurp(const char* path, PHYSFS_sint64* size) {
  PHYSFS_File* file = PHYSFS_openRead(path);
  char* data;
  if (file == NULL) return NULL;
  *size = PHYSFS_fileLength(file);
  /* The extra byte keeps the request above zero for an empty file, so NULL means a failure and not
     a file without content. */
  data = malloc((size_t)*size + 1);
  if (data != NULL && PHYSFS_readBytes(file, data, (PHYSFS_uint64)*size) != *size) {
    free(data);
    data = NULL;
  }
  PHYSFS_close(file);
  return data;
}

/* Only dxa_dir is listed. A file that exists just in the .zip is therefore not noticed by name,
   but through `expected`, which the count must meet exactly. */
static void compare_all(const char* dxa_dir, const char* zip_dir, int expected) {
  char** names = PHYSFS_enumerateFiles(dxa_dir);
  char dxa_path[512], zip_path[512];
  int count = 0;
  char** name;
  check(names != NULL, "PHYSFS_enumerateFiles on the .DXA");
  for (name = names; name != NULL && *name != NULL; ++name, ++count) {
    /* The two start values differ, so sizes that slurp never set cannot pass for equal. */
    PHYSFS_sint64 dxa_size = -1, zip_size = -2;
    char *from_dxa, *from_zip;
    /* Each part is cut at 200 bytes, so a path takes at most 200 + 1 + 200 + 1 = 402 of the 512
       bytes. */
    sprintf(dxa_path, "%.200s/%.200s", dxa_dir, *name);
    sprintf(zip_path, "%.200s/%.200s", zip_dir, *name);
    from_dxa = slurp(dxa_path, &dxa_size);
    from_zip = slurp(zip_path, &zip_size);
    check(from_dxa != NULL, dxa_path);
    check(from_zip != NULL, zip_path);
    check(from_dxa != NULL && from_zip != NULL && dxa_size == zip_size &&
              memcmp(from_dxa, from_zip, (size_t)dxa_size) == 0,
          "a file reads the same from the .DXA and the .zip");
    free(from_dxa);
    free(from_zip);
  }
  PHYSFS_freeList(names);
  if (count != expected) {
    fprintf(stderr, "FAILED: %s lists %d files, not %d\n", dxa_dir, count, expected);
    ++failures;
  }
}

int main(int argc, char** argv) {
  PHYSFS_Stat stat;
  PHYSFS_File* file;
  PHYSFS_sint64 size = 0;
  char* archive_bytes;
  char tail[4];
  FILE* f;
  if (argc != 4 || !PHYSFS_init(argv[0])) {
    fprintf(stderr, "usage: physfs_mount PICTURES.DXA PICTURES.zip DAMAGED.DXA\n");
    return 2;
  }
  check(jka_physfs_register(), "jka_physfs_register");
  check(!jka_physfs_register() && PHYSFS_getLastErrorCode() == PHYSFS_ERR_DUPLICATE,
        "a second registration is a duplicate");
  check(PHYSFS_mount(argv[1], "dxa", 1), "PHYSFS_mount of the .DXA");
  check(PHYSFS_mount(argv[2], "zip", 1), "PHYSFS_mount of the .zip");

  /* The .zip holds the pictures inside a folder, the .DXA has them at its root, hence the
     different depths. */
  compare_all("dxa", "zip/画像", 6);

  check(PHYSFS_stat("dxa/グー.png", &stat) && stat.filetype == PHYSFS_FILETYPE_REGULAR &&
            stat.filesize > 0 && stat.readonly && stat.modtime > 0,
        "PHYSFS_stat of a file");
  check(PHYSFS_exists("dxa/グー.PNG"), "names match whatever the case of ASCII letters");
  check(!PHYSFS_exists("dxa/無い.png"), "a missing file is not there");
  check(PHYSFS_openWrite("dxa/x") == NULL, "the archive is read-only");

  file = PHYSFS_openRead("dxa/グー.png");
  check(file != NULL, "PHYSFS_openRead");
  if (file != NULL) {
    size = PHYSFS_fileLength(file);
    check(!PHYSFS_seek(file, (PHYSFS_uint64)size + 1), "a seek past the end fails");
    /* Eight bytes are asked for where four are left: the read must come back short, and it is this
       short read that raises the end-of-file state tested next. The && keeps the three calls in
       order. */
    check(PHYSFS_seek(file, (PHYSFS_uint64)size - 4) && PHYSFS_readBytes(file, tail, 8) == 4 &&
              PHYSFS_eof(file) && memcmp(tail, "\xAE\x42\x60\x82", 4) == 0,
          "the last bytes of the PNG after a seek");
    PHYSFS_close(file);
  }

  /* The same archive from memory, through PHYSFS_mountMemory. */
  f = fopen(argv[1], "rb");
  archive_bytes = malloc(1 << 20);
  size =
      f != NULL && archive_bytes != NULL ? (PHYSFS_sint64)fread(archive_bytes, 1, 1 << 20, f) : 0;
  if (f != NULL) fclose(f);
  /* No function to free the buffer is passed, so it stays the program's own and must live as long
     as the mount. The name given here is what PHYSFS_unmount takes later. */
  check(PHYSFS_mountMemory(archive_bytes, (PHYSFS_uint64)size, NULL, "in-memory.DXA", "mem", 1),
        "PHYSFS_mountMemory of the .DXA");
  compare_all("mem", "zip/画像", 6);

  check(!PHYSFS_mount(argv[3], "damaged", 1) && PHYSFS_getLastErrorCode() == PHYSFS_ERR_CORRUPT,
        "a damaged archive is refused as corrupt");
  check(PHYSFS_unmount("in-memory.DXA") && PHYSFS_unmount(argv[1]), "PHYSFS_unmount");
  free(archive_bytes);
  check(PHYSFS_deinit(), "PHYSFS_deinit");
  if (failures == 0) printf("the .DXA and the .zip mounted side by side read alike\n");
  return failures == 0 ? 0 : 1;
}
