// files_windows: the input stream, standard descriptors and the copy on Windows.
#include "driver/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "driver/io.h"
#include "driver/windows.h"

int fill_standard_descriptors()
{
	for (int fd = 0; fd <= 2; fd++) {
		if (_get_osfhandle(fd) != -1)
			continue;
		// The lowest free descriptor is this one, as the lower ones are open.
		int null_fd = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
		if (null_fd != fd) {
			if (null_fd >= 0)
				_close(null_fd);
			return -1;
		}
	}
	return 0;
}

bool names_standard_stream(const char *path) { return std::strcmp(path, "-") == 0; }

// A console answers GetConsoleMode; NUL and other character devices, which
// isatty() takes for terminals, do not.
bool stdout_is_terminal()
{
	DWORD mode;
	return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool on_disk(int fd)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

bool same_file(int a, int b)
{
	BY_HANDLE_FILE_INFORMATION x, y;
	HANDLE ha = reinterpret_cast<HANDLE>(_get_osfhandle(a));
	HANDLE hb = reinterpret_cast<HANDLE>(_get_osfhandle(b));

	if (!GetFileInformationByHandle(ha, &x) || !GetFileInformationByHandle(hb, &y))
		return false;
	return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
	       x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

int errno_of_last_error()
{
	switch (GetLastError()) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
		return ENOENT;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
		return EACCES;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		return EEXIST;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_FILENAME_EXCED_RANGE:
		return ENAMETOOLONG;
	default:
		return EIO;
	}
}

int create_beside(const char *dir, char *name, DWORD flags)
{
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		unsigned long mix = (GetCurrentProcessId() * 2654435761UL) ^ GetTickCount() ^
		                    (attempt * 40503UL);
		int n = std::snprintf(name, path_max, "%s\\.dahtone-%08lx", dir,
		                      mix & 0xFFFFFFFFUL);
		if (n < 0 || static_cast<size_t>(n) >= path_max) {
			errno = ENAMETOOLONG;
			return -1;
		}
		HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
		                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
		                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
		if (h != INVALID_HANDLE_VALUE) {
			int fd =
			        _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
			if (fd < 0)
				CloseHandle(h);
			return fd;
		}
		if (GetLastError() != ERROR_FILE_EXISTS) {
			errno = errno_of_last_error();
			return -1;
		}
	}
	name[0] = '\0';
	errno = EEXIST;
	return -1;
}

open_result open_input(input_file &in, const char *path)
{
	in.path = path;
	in.size = 0;
	in.copy_fd = -1;
	in.copy_dir = nullptr;
	if (names_standard_stream(path)) {
		in.fd = 0;
		_setmode(0, _O_BINARY);
	} else if ((in.fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT)) < 0) {
		return open_failed;
	}
	if (fstat(in.fd, &in.st) < 0 || S_ISDIR(in.st.st_mode)) {
		if (in.fd != 0)
			_close(in.fd);
		return open_failed;
	}
	in.start = on_disk(in.fd) ? _lseeki64(in.fd, 0, SEEK_CUR) : -1;
	return open_ok;
}

// The user's temp folder, as Windows names it (TMP, TEMP, USERPROFILE, ...).
static const char *scratch_dir()
{
	static char dir[MAX_PATH + 1];
	DWORD n = GetTempPathA(sizeof dir, dir);

	if (n == 0 || n > sizeof dir)
		return ".";
	if (n > 1 && (dir[n - 1] == '\\' || dir[n - 1] == '/'))
		dir[n - 1] = '\0';
	return dir;
}

int prepare_input_copy(input_file &in)
{
	char name[path_max];

	if (on_disk(in.fd) && in.start >= 0)
		return 0;
	in.copy_dir = scratch_dir();
	// Deleted when closed, however the process ends.
	in.copy_fd = create_beside(in.copy_dir, name,
	                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
	return in.copy_fd < 0 ? -1 : 0;
}

void close_input(input_file &in)
{
	if (in.copy_fd >= 0)
		_close(in.copy_fd);
	if (in.fd != 0 && in.fd >= 0)
		_close(in.fd);
	in.copy_fd = in.fd = -1;
}
