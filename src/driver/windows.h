// windows: what the Windows halves of files, output and messages share.
#ifndef DAHTONE_DRIVER_WINDOWS_H
#define DAHTONE_DRIVER_WINDOWS_H

#include <cstddef>
#include <windows.h>

// Room for the longest path the wide API takes (32,767 units and a NUL), in
// UTF-16 units, and for the same path in UTF-8, which takes at most three
// bytes for each unit.
constexpr size_t wide_path_max = 32768;
constexpr size_t utf8_path_max = 3 * wide_path_max;

// The program keeps text in UTF-8 and the system's names are UTF-16. Both
// conversions keep every unit: a lone surrogate, which a Windows name may
// hold, goes over as its own three bytes and comes back (WTF-8), so no name
// ever turns into another. Each writes a NUL and returns the length without
// it; narrow() returns cap or more, widen() SIZE_MAX, when the text does not
// fit or, for widen(), is not such UTF-8.
size_t narrow(const wchar_t *wide, char *out, size_t cap);
size_t widen(const char *text, size_t n, wchar_t *out, size_t cap);

// The absolute form of path as the system resolves it (GetFullPathNameW: the
// current folder of its drive, "..", "/", devices), in the \\?\ form where it
// is too long for the plain one. file: where its last component starts, or
// nullptr for a path that ends in a separator or names a device. False with
// errno.
bool absolute_path(const char *path, wchar_t *out, size_t cap, wchar_t **file);
bool absolute_wide_path(const wchar_t *path, wchar_t *out, size_t cap, wchar_t **file);

HANDLE handle_of(int fd);
// A descriptor on a file on a disk, not a console, pipe or device.
bool on_disk(int fd);
// The same file, unless shown to be another: an identity that cannot be read
// counts as the same.
bool may_be_same_file(int a, int b);
// The errno value nearest to a Windows error.
int errno_of(DWORD error);
int errno_of_last_error();
// A descriptor for the handle, opened with the _O_ flags given; -1 (and the
// handle closed) with errno.
int descriptor_of(HANDLE h, int flags);
// A new file in dir (ending in a separator) under a hidden name that no file
// had and that says which program and process made it, written into name
// (wide_path_max units), opened with the access and flags given; the handle,
// or INVALID_HANDLE_VALUE with GetLastError() set.
HANDLE create_beside(const wchar_t *dir, wchar_t *name, DWORD access, DWORD flags);

#endif
