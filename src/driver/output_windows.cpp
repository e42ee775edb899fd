// output_windows: writing beside the old file and moving it into place, on Windows.
#include "driver/output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "driver/windows.h"

// The output the console control handler must clean up after, while there is one.
static output_file *volatile live_output;

static void undo_output(output_file &out)
{
	switch (out.kind) {
	case output_stream:
		break;
	case output_replace:
		// Opened with FILE_SHARE_DELETE: it goes once the last handle closes.
		if (out.temp[0] != '\0')
			DeleteFileA(out.temp);
		out.temp[0] = '\0';
		break;
	case output_in_place:
		if (out.empty_on_failure && out.fd >= 0)
			(void)_chsize_s(out.fd, 0);
		if (out.created)
			DeleteFileA(out.path);
		break;
	}
	if (out.fd >= 0 && out.fd != 1)
		_close(out.fd);
	out.fd = -1;
}

// Ctrl-C, Ctrl-Break, a closed console: take the new file away, then let
// the default handler end the process.
static BOOL WINAPI clean_up_on_break(DWORD)
{
	output_file *out = live_output;

	if (out != nullptr && out->kind == output_replace && out->temp[0] != '\0')
		DeleteFileA(out->temp);
	return FALSE;
}

void guard_output_against_signals() { SetConsoleCtrlHandler(clean_up_on_break, TRUE); }

// The folder of path, into dir (path_max bytes).
static void directory_of(const char *path, char *dir)
{
	const char *end = nullptr;

	for (const char *p = path; *p != '\0'; p++)
		if (*p == '\\' || *p == '/' || (*p == ':' && p == path + 1))
			end = p;
	if (end == nullptr) {
		std::strcpy(dir, ".");
		return;
	}
	size_t n = static_cast<size_t>(end - path) + (end == path || *end == ':' ? 1 : 0);
	std::memcpy(dir, path, n);
	dir[n] = '\0';
}

static open_result open_regular(output_file &out, const char *path, int fd)
{
	char dir[path_max];

	if (std::strlen(path) < path_max) {
		std::strcpy(out.target, path);
		directory_of(path, dir);
		int temp = create_beside(dir, out.temp, 0);
		if (temp >= 0) {
			if (fd >= 0)
				_close(fd);
			out.fd = temp;
			out.kind = output_replace;
			return open_ok;
		}
	}
	// The folder takes no new file: write in place, emptied only when ready.
	out.kind = output_in_place;
	out.temp[0] = '\0';
	out.fd = fd;
	if (fd >= 0)
		return open_ok;
	out.fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
	               _S_IREAD | _S_IWRITE);
	if (out.fd < 0)
		return open_failed;
	out.created = out.empty_on_failure = true;
	return open_ok;
}

static open_result open_any(output_file &out, const char *path, const input_file &in)
{
	int fd;

	if (names_standard_stream(path)) {
		_setmode(1, _O_BINARY);
		fd = 1;
	} else if ((fd = _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT)) < 0 &&
	           errno != ENOENT) {
		return open_failed;
	}
	if (fd >= 0 && same_file(fd, in.fd)) {
		if (fd != 1)
			_close(fd);
		return open_is_input;
	}
	if (fd == 1 || (fd >= 0 && !on_disk(fd))) {
		out.fd = fd;
		return open_ok;
	}
	return open_regular(out, path, fd);
}

open_result open_output(output_file &out, const char *path, const input_file &in)
{
	out.path = path;
	out.fd = -1;
	out.kind = output_stream;
	out.created = out.empty_on_failure = out.unnamed = out.replaces_old = false;
	out.target[0] = out.temp[0] = '\0';
	live_output = &out;
	open_result r = open_any(out, path, in);
	if (r != open_ok)
		live_output = nullptr;
	return r;
}

int ready_output(output_file &out)
{
	if (out.kind != output_in_place || out.created)
		return 0;
	if (_chsize_s(out.fd, 0) != 0)
		return -1;
	out.empty_on_failure = true;
	return 0;
}

static int finish_output(output_file &out)
{
	int fd = out.fd;
	out.fd = -1; // closed below, whatever _close() says
	if (_close(fd) < 0)
		return -1;
	if (out.kind == output_replace) {
		if (!MoveFileExA(out.temp, out.target, MOVEFILE_REPLACE_EXISTING)) {
			errno = errno_of_last_error();
			return -1;
		}
		out.temp[0] = '\0';
	}
	return 0;
}

int commit_output(output_file &out)
{
	int r = finish_output(out);
	int error = errno;
	if (r < 0)
		undo_output(out);
	live_output = nullptr;
	errno = error;
	return r;
}

void discard_output(output_file &out)
{
	undo_output(out);
	live_output = nullptr;
}
