/* Lists the root of an archive with the size of every entry; fails unless
   each name listed finds the same entry again. */
#include <janken/archive.h>
#include <stdio.h>

struct listing {
  const jka_archive* archive;
  int entries;
  int mismatches;
};

static int show(void* user, const char* name, const jka_stat* stat) {
  struct listing* listing = user;
  jka_stat again;
  if (jka_stat_path(listing->archive, name, &again) != JKA_OK || again.size != stat->size ||
      again.is_directory != stat->is_directory) {
    ++listing->mismatches;
  }
  ++listing->entries;
  printf("%s%s %lu\n", name, stat->is_directory ? "/" : "", (unsigned long)stat->size);
  return 0;
}

int main(int argc, char** argv) {
  jka_archive* archive;
  struct listing listing = {NULL, 0, 0};
  if (argc != 2 || jka_open(argv[1], &archive) != JKA_OK) {
    fprintf(stderr, "list_archive: %s\n", argc == 2 ? jka_error_message() : "ARCHIVE");
    return 1;
  }
  listing.archive = archive;
  if (jka_enumerate(archive, "", show, &listing) != JKA_OK) {
    fprintf(stderr, "list_archive: %s\n", jka_error_message());
    return 1;
  }
  jka_close(archive);
  return listing.entries > 0 && listing.mismatches == 0 ? 0 : 1;
}
