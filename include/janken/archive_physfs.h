/* janken/archive_physfs.h: mount janken asset archives (.DXA) with PhysicsFS.

   A program that uses PhysicsFS registers the archiver once and then mounts
   an archive exactly as it mounts a .zip; PHYSFS_openRead, PHYSFS_enumerate
   and PHYSFS_stat work on what it holds:

       #include <janken/archive_physfs.h>

       PHYSFS_init(argv[0]);
       jka_physfs_register();
       PHYSFS_mount("画像.DXA", "pictures", 1);
       PHYSFS_mount("music.zip", "music", 1);
       PHYSFS_File *rock = PHYSFS_openRead("pictures/グー.png");

   Build with `pkg-config --cflags --libs janken-archive-physfs`, or in CMake
   link JankenArchive::physfs (and PhysicsFS itself).

   Archives are read-only. Names match whatever the case of their ASCII
   letters, as in the game. A PHYSFS_Io that PhysicsFS hands to the archiver
   (a file on disk, or PHYSFS_mountIo/PHYSFS_mountMemory) is read through the
   archive, one read at a time, from any thread. */
#ifndef JANKEN_ARCHIVE_PHYSFS_H
#define JANKEN_ARCHIVE_PHYSFS_H

#include <physfs.h>

#if defined(__GNUC__)
#define JKA_PHYSFS_API __attribute__((visibility("default")))
#else
#define JKA_PHYSFS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the archiver for the extension "DXA" with PhysicsFS, which must
   be initialised. Non-zero on success; 0 with PHYSFS_getLastErrorCode()
   saying why (PHYSFS_ERR_DUPLICATE when it is registered already). */
JKA_PHYSFS_API int jka_physfs_register(void);

/* The archiver itself, for PHYSFS_registerArchiver and
   PHYSFS_deregisterArchiver("DXA"). */
JKA_PHYSFS_API const PHYSFS_Archiver* jka_physfs_archiver(void);

#ifdef __cplusplus
}
#endif

#endif /* JANKEN_ARCHIVE_PHYSFS_H */
