// output_windows: a new file beside the old one, put in its place with ReplaceFileW, on Windows.
#include "driver/output.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "driver/windows.h"
#include "driver/writer.h"

// The attributes of the old file that the new one takes on.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

static int fail_with(DWORD error)
{
	errno = errno_of(error);
	return -1;
}

// Marked for deletion, the new file goes with the process however it ends
// (taskkill /F, a crash, a closed console) until it is unmarked for its rename.
static bool mark_for_deletion(HANDLE h, bool on)
{
	FILE_DISPOSITION_INFO d;
	d.DeleteFile = on ? TRUE : FALSE;
	return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// Leaves errno as it was, for the failure that called it.
static void undo_output(output_file &out)
{
	const int error = errno;
	const output_state state = out.state;

	// Emptied through the descriptor first: a name may not lead back to it.
	if ((state == output_emptied || state == output_created) && out.fd >= 0)
		(void)_chsize_s(out.fd, 0);
	if (out.fd >= 0 && out.fd != 1)
		_close(out.fd); // a marked new file goes here
	out.fd = -1;
	switch (state) {
	case output_temp:
		DeleteFileW(out.sys.temp);
		break;
	case output_created:
		DeleteFileW(out.sys.target);
		break;
	case output_stream:
	case output_vanishing:
	case output_settled:
	case output_kept:
	case output_emptied:
		break;
	}
	out.state = output_settled;
	errno = error;
}

// Nothing to do at Ctrl-C: the new file is marked for deletion.
void guard_output_against_signals() {}

// Into dir, the folder of a path whose last component starts at file.
static void folder_of(const wchar_t *path, const wchar_t *file, wchar_t *dir)
{
	size_t n = static_cast<size_t>(file - path);
	std::wmemcpy(dir, path, n);
	dir[n] = L'\0';
}

// Only a folder that lets this user make no file there sends the output in place.
static bool takes_no_new_file(DWORD error)
{
	return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

// An open asking for delete access and sharing nothing is refused while any
// other handle is open on the file, as another program's open keeps the
// file from being replaced.
static bool held_open(const wchar_t *name)
{
	HANDLE h = CreateFileW(name, DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return GetLastError() == ERROR_SHARING_VIOLATION;
	CloseHandle(h);
	return false;
}

// The new file in the folder of target; else, where the folder takes no new
// file, the output in place: fd, the old file opened for writing, or -1.
static open_result open_beside(output_file &out, const wchar_t *file, int fd)
{
	static wchar_t dir[wide_path_max];

	folder_of(out.sys.target, file, dir);
	HANDLE h = create_beside(dir, out.sys.temp, GENERIC_READ | GENERIC_WRITE | DELETE, 0);
	if (h != INVALID_HANDLE_VALUE) {
		out.state = mark_for_deletion(h, true) ? output_vanishing : output_temp;
		if (fd >= 0)
			_close(fd);
		if (out.replaces_old && held_open(out.sys.target)) {
			CloseHandle(h);
			undo_output(out);
			errno = EBUSY;
			return open_failed;
		}
		out.fd = descriptor_of(h, _O_RDWR);
		if (out.fd < 0) {
			undo_output(out);
			return open_failed;
		}
		return open_ok;
	}
	DWORD error = GetLastError();
	if (!takes_no_new_file(error)) {
		if (fd >= 0)
			_close(fd);
		errno = errno_of(error);
		return open_failed;
	}
	out.state = output_kept;
	out.replaces_old = false;
	out.fd = fd;
	if (fd >= 0)
		return open_ok;
	h = CreateFileW(out.sys.target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE || (out.fd = descriptor_of(h, _O_WRONLY)) < 0)
		return open_failed;
	out.state = output_created;
	return open_ok;
}

// The file that the name opened by fd leads to, through any link, into target.
static bool find_target(int fd, const wchar_t *name, wchar_t *target)
{
	DWORD n = GetFinalPathNameByHandleW(handle_of(fd), target, wide_path_max,
	                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
	if (n > 0 && n < wide_path_max)
		return true;
	// Some volumes have no DOS name of their own (RAM disks, some network
	// drives): the name is then the file's own, unless it is a link.
	DWORD attributes = GetFileAttributesW(name);
	if (attributes == INVALID_FILE_ATTRIBUTES ||
	    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
	    std::wcslen(name) >= wide_path_max) {
		errno = ENOENT;
		return false;
	}
	std::wcscpy(target, name);
	return true;
}

static open_result open_named(output_file &out, const char *path, const input_file &in)
{
	static wchar_t name[wide_path_max];
	wchar_t *file;

	// The system's own reading of the name: its folder, its drive's current
	// folder, the device it may name (which has no folder: file is nullptr).
	if (!absolute_path(path, name, wide_path_max, &file))
		return open_failed;
	HANDLE h = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		DWORD error = GetLastError();
		DWORD attributes = GetFileAttributesW(name);
		// No such file: a new one, unless the name is a device or a link
		// that leads nowhere.
		if (error != ERROR_FILE_NOT_FOUND || file == nullptr ||
		    (attributes != INVALID_FILE_ATTRIBUTES &&
		     (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))
			return open_failed;
		std::wcscpy(out.sys.target, name);
		return open_beside(out, out.sys.target + (file - name), -1);
	}
	int fd = descriptor_of(h, _O_WRONLY);
	if (fd < 0)
		return open_failed;
	if (may_be_same_file(fd, in.fd)) {
		_close(fd);
		return open_is_input;
	}
	if (!on_disk(fd)) {
		out.state = output_stream; // a device, console or pipe by its name
		out.fd = fd;
		return open_ok;
	}
	wchar_t *target_file;
	wchar_t *target = out.sys.target;
	if (!find_target(fd, name, target) ||
	    !absolute_wide_path(target, target, wide_path_max, &target_file) ||
	    target_file == nullptr) {
		_close(fd);
		return open_failed;
	}
	out.replaces_old = true;
	return open_beside(out, target_file, fd);
}

open_result open_output(output_file &out, const char *path, const input_file &in)
{
	out.path = path;
	out.fd = -1;
	out.state = output_settled;
	out.replaces_old = false;
	out.sys.target[0] = out.sys.temp[0] = L'\0';
	if (!names_standard_stream(path))
		return open_named(out, path, in);
	_setmode(1, _O_BINARY);
	if (may_be_same_file(1, in.fd))
		return open_is_input;
	out.state = output_stream;
	out.fd = 1;
	return open_ok;
}

// A console answers GetConsoleMode; NUL and other character devices, which
// isatty() takes for terminals, do not.
bool output_is_terminal(const output_file &out)
{
	DWORD mode;
	return out.fd >= 0 && GetConsoleMode(handle_of(out.fd), &mode) != 0;
}

int ready_output(output_file &out)
{
	if (out.state != output_kept)
		return 0;
	if (_chsize_s(out.fd, 0) != 0)
		return -1;
	out.state = output_emptied;
	return 0;
}

// ReplaceFileW keeps the old file's security, streams and times; its
// attributes (hidden, system, ...) are given to the new file here, as not
// every ReplaceFileW merges them (wine's does not).
static bool take_attributes(HANDLE h, const wchar_t *target)
{
	DWORD old = GetFileAttributesW(target);
	if (old == INVALID_FILE_ATTRIBUTES)
		return true;        // gone meanwhile: nothing to keep
	FILE_BASIC_INFO basic = {}; // times of zero stay as they are
	basic.FileAttributes =
	        (old & kept_attributes) != 0 ? old & kept_attributes : FILE_ATTRIBUTE_NORMAL;
	return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// As MOVEFILE_WRITE_THROUGH does after its rename: the file flushed under its
// new name, which puts the name on the disk with it.
static int flush_by_name(const wchar_t *name)
{
	HANDLE h = CreateFileW(name, GENERIC_WRITE,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                       OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return fail_with(GetLastError());
	BOOL flushed = FlushFileBuffers(h);
	DWORD error = GetLastError();
	CloseHandle(h);
	return flushed ? 0 : fail_with(error);
}

// The closed new file takes the target's name.
static int rename_into_place(output_file &out)
{
	const DWORD write_through = out.sync ? MOVEFILE_WRITE_THROUGH : 0;
	const wchar_t *target = out.sys.target, *temp = out.sys.temp;
	bool removed_old = false;

	if (out.replaces_old) {
		if (ReplaceFileW(target, temp, nullptr, 0, nullptr, nullptr)) {
			out.state = output_settled;
			return out.sync ? flush_by_name(target) : 0;
		}
		// The old file went meanwhile, or ReplaceFileW removed it and
		// could not finish: the new file is moved in as it is.
		DWORD error = GetLastError();
		removed_old = error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
		if (error != ERROR_FILE_NOT_FOUND && !removed_old)
			return fail_with(error);
	}
	if (!MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | write_through)) {
		DWORD error = GetLastError();
		if (removed_old)
			out.state = output_settled; // now the only copy: kept under its own name
		return fail_with(error);
	}
	out.state = output_settled;
	// Flushed by name too, where MOVEFILE_WRITE_THROUGH is not honoured (wine).
	return out.sync ? flush_by_name(target) : 0;
}

static int finish_output(output_file &out)
{
	HANDLE h = handle_of(out.fd);

	if (out.state != output_stream && out.sync && !FlushFileBuffers(h))
		return fail_with(GetLastError());
	if (out.replaces_old && !take_attributes(h, out.sys.target))
		return fail_with(GetLastError());
	if (out.state == output_vanishing) {
		if (!mark_for_deletion(h, false))
			return fail_with(GetLastError());
		out.state = output_temp;
	}
	int fd = out.fd;
	out.fd = -1; // closed below, whatever _close() says
	if (_close(fd) < 0)
		return -1;
	return out.state == output_temp ? rename_into_place(out) : 0;
}

int commit_output(output_file &out)
{
	writer_stop();
	int r = finish_output(out);
	if (r < 0)
		undo_output(out);
	return r;
}

void discard_output(output_file &out)
{
	writer_stop();
	undo_output(out);
}
