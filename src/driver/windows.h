// windows: what the Windows halves of files and output share.
#ifndef DAHTONE_DRIVER_WINDOWS_H
#define DAHTONE_DRIVER_WINDOWS_H

#include <windows.h>

// A descriptor on a file on a disk, not a console, pipe or device.
bool on_disk(int fd);
// The same file: same volume serial number and file index.
bool same_file(int a, int b);
// The errno value nearest to GetLastError().
int errno_of_last_error();
// A new file in dir under a hidden name that no file had, written into name
// (path_max bytes), opened for reading and writing with the extra flags; -1
// with errno.
int create_beside(const char *dir, char *name, DWORD flags);

#endif
