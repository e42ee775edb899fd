// files_windows: the input stream, standard descriptors and the copy on Windows.
#include "driver/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "driver/io.h"
#include "driver/windows.h"

// Opens the input and makes its temporary copy through Win32 handles, which it hands on as CRT
// descriptors, and converts paths between UTF-8 and UTF-16. A path goes through widen() and
// absolute_wide_path() to CreateFileW(), and Win32 failures come back as errno values through
// errno_of(). The standard descriptors have to be filled before other files are opened, or one of
// those would take a closed 0, 1 or 2. open_input() must succeed before prepare_input_copy(),
// which goes by in.fd and in.start. Several functions keep path buffers in static storage, so they
// are not reentrant.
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

// Returns the length without the terminator, or cap when the text does not fit, so callers test
// for a result >= cap. An unpaired surrogate takes the three-byte form, which widen() accepts:
// D800 becomes ED A0 80 and comes back as D800, so even an ill-formed file name survives the round
// trip.
size_t narrow(const wchar_t *wide, char *out, size_t cap)
{
	size_t n = 0;

	for (size_t i = 0; wide[i] != L'\0'; i++) {
		uint32_t c = static_cast<uint16_t>(wide[i]);
		// At the last unit this reads the terminator, which is no low surrogate, so a high
		// surrogate at the end stays unpaired.
		uint32_t next = static_cast<uint16_t>(wide[i + 1]);
		if (c >= 0xD800 && c < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
			// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
			c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
			i++;
		}
		unsigned char bytes[4];
		size_t k;
		if (c < 0x80) {
			bytes[0] = static_cast<unsigned char>(c);
			k = 1;
		} else if (c < 0x800) {
			bytes[0] = static_cast<unsigned char>(0xC0 | c >> 6);
			k = 2;
		} else if (c < 0x10000) {
			bytes[0] = static_cast<unsigned char>(0xE0 | c >> 12);
			k = 3;
		} else {
			bytes[0] = static_cast<unsigned char>(0xF0 | c >> 18);
			k = 4;
		}
		// Six bits a byte, highest first: for 0x20AC, k is 3, the lead byte is E2 and the shifts 6
		// and 0 give 82 and AC.
		for (size_t j = 1; j < k; j++)
			bytes[j] = static_cast<unsigned char>(0x80 |
			                                      ((c >> (6 * (k - 1 - j))) & 0x3F));
		// Equality fails too, as one byte must stay free for the terminator.
		if (n + k >= cap) {
			if (cap > 0)
				out[0] = '\0';
			return cap;
		}
		std::memcpy(out + n, bytes, k);
		n += k;
	}
	if (cap == 0)
		return cap;
	out[n] = '\0';
	return n;
}

// Returns the units written without the terminator, or SIZE_MAX for malformed UTF-8 and for text
// that does not fit. On failure out may hold a partial, unterminated result. A zero byte within n
// is converted like any other character.
size_t widen(const char *text, size_t n, wchar_t *out, size_t cap)
{
	size_t m = 0;

	for (size_t i = 0; i < n;) {
		unsigned char b = static_cast<unsigned char>(text[i]);
		uint32_t c;
		size_t k;
		if (b < 0x80) {
			c = b;
			k = 1;
		} else if (b >= 0xC2 && b < 0xE0) {
			c = b & 0x1Fu;
			k = 2;
		} else if (b >= 0xE0 && b < 0xF0) {
			c = b & 0x0Fu;
			k = 3;
		} else if (b >= 0xF0 && b < 0xF5) {
			c = b & 0x07u;
			k = 4;
		} else {
			// Stray continuation bytes, C0 and C1 (which could only begin overlong forms) and F5
			// upwards (beyond 0x10FFFF) cannot start a character.
			return SIZE_MAX;
		}
		// Compared with what is left, so that the loop below never reads past text + n.
		if (k > n - i)
			return SIZE_MAX;
		for (size_t j = 1; j < k; j++) {
			unsigned char t = static_cast<unsigned char>(text[i + j]);
			if ((t & 0xC0) != 0x80)
				return SIZE_MAX;
			c = c << 6 | (t & 0x3Fu);
		}
		// Refuses overlong forms, such as E0 80 80 for zero, and values past the end of Unicode.
		// Surrogates pass, since narrow() may have produced them.
		if ((k == 3 && c < 0x800) || (k == 4 && (c < 0x10000 || c > 0x10FFFF)))
			return SIZE_MAX;
		size_t units = c >= 0x10000 ? 2 : 1;
		if (m + units >= cap)
			return SIZE_MAX;
		if (units == 2) {
			c -= 0x10000;
			out[m++] = static_cast<wchar_t>(0xD800 + (c >> 10));
			out[m++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
		} else {
			out[m++] = static_cast<wchar_t>(c);
		}
		i += k;
	}
	if (cap == 0)
		return SIZE_MAX;
	out[m] = L'\0';
	return m;
}

static bool starts_with(const wchar_t *s, const wchar_t *prefix)
{
	return std::wcsncmp(s, prefix, std::wcslen(prefix)) == 0;
}

// A device or other object (\\.\LPT1, \\.\pipe\x) rather than a file on a drive.
static bool is_device_path(const wchar_t *path)
{
	// A drive or share can be written in the device form as well: \\.\C:\x is a file, while
	// \\.\LPT1 is a device.
	if (!starts_with(path, L"\\\\.\\"))
		return false;
	const wchar_t *rest = path + 4;
	bool drive =
	        ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')) &&
	        rest[1] == L':' && rest[2] == L'\\';
	return !drive && !starts_with(rest, L"UNC\\");
}

// Room kept below MAX_PATH for the new file's name beside the output, which
// takes the output's folder and a name of its own.
constexpr size_t beside_name_max = 40;

// On success *file, if asked for, points into out at the last component, or is null when the path
// ends in a separator or names a device. False comes with errno set.
bool absolute_wide_path(const wchar_t *path, wchar_t *out, size_t cap, wchar_t **file)
{
	static wchar_t full[wide_path_max];
	wchar_t *part = nullptr;

	if (path[0] == L'\0') {
		errno = ENOENT;
		return false;
	}
	DWORD n = GetFullPathNameW(path, wide_path_max, full, &part);
	// When the buffer is too small the call returns the size it needs, not zero, so both ends of
	// the range are checked.
	if (n == 0 || n >= wide_path_max) {
		errno = n == 0 ? errno_of_last_error() : ENAMETOOLONG;
		return false;
	}
	// A long path goes to the system in the form that has no MAX_PATH limit;
	// GetFullPathNameW has already done what that form leaves undone.
	const wchar_t *prefix = L"";
	const wchar_t *rest = full;
	// With MAX_PATH at 260, paths of 220 units or more get the prefix, so that a name made beside
	// a shorter one still fits. Paths already in either special form stay as they are.
	if (n + beside_name_max >= MAX_PATH && !starts_with(full, L"\\\\?\\") &&
	    !starts_with(full, L"\\\\.\\")) {
		if (starts_with(full, L"\\\\")) {
			prefix = L"\\\\?\\UNC\\";
			// The two leading backslashes are dropped because the prefix replaces them:
			// \\host\share\x becomes \\?\UNC\host\share\x.
			rest = full + 2;
		} else {
			prefix = L"\\\\?\\";
		}
	}
	size_t p = std::wcslen(prefix), r = std::wcslen(rest);
	if (p + r >= cap) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::wmemcpy(out, prefix, p);
	std::wmemcpy(out + p, rest, r + 1);
	// part points into full, so its distance from rest is carried over to the copy behind the
	// prefix.
	if (file != nullptr)
		*file = part != nullptr && !is_device_path(full) ? out + p + (part - rest)
		                                                 : nullptr;
	return true;
}

bool absolute_path(const char *path, wchar_t *out, size_t cap, wchar_t **file)
{
	static wchar_t given[wide_path_max];

	if (widen(path, std::strlen(path), given, wide_path_max) == SIZE_MAX) {
		errno = ENAMETOOLONG;
		return false;
	}
	return absolute_wide_path(given, out, cap, file);
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool on_disk(int fd)
{
	HANDLE h = handle_of(fd);
	return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

// Two handles with the same file ID on volumes of different serial numbers:
// another file unless both have names, on volumes the system names, that
// differ. (Wine gives an inherited handle no volume serial and no name.)
static bool named_apart(HANDLE a, HANDLE b)
{
	static wchar_t x[wide_path_max], y[wide_path_max];
	const DWORD how = FILE_NAME_NORMALIZED | VOLUME_NAME_NT;

	DWORD n = GetFinalPathNameByHandleW(a, x, wide_path_max, how);
	DWORD m = GetFinalPathNameByHandleW(b, y, wide_path_max, how);
	// A name that cannot be had, or does not fit, counts as not apart, which leaves the files
	// taken for the same one.
	return n > 0 && n < wide_path_max && m > 0 && m < wide_path_max && std::wcscmp(x, y) != 0;
}

// Leans towards true: two disk files are told apart only by differing file IDs, or by differing
// volume serials backed by differing names. The older 64-bit index is used when either handle has
// no FILE_ID_INFO.
bool may_be_same_file(int a, int b)
{
	if (!on_disk(a) || !on_disk(b))
		return false; // a console, pipe or device is never the input file
	HANDLE ha = handle_of(a), hb = handle_of(b);
	// 128-bit IDs where the file system has them (ReFS needs all 128 bits).
	FILE_ID_INFO x, y;
	if (GetFileInformationByHandleEx(ha, FileIdInfo, &x, sizeof x) &&
	    GetFileInformationByHandleEx(hb, FileIdInfo, &y, sizeof y)) {
		if (std::memcmp(&x.FileId, &y.FileId, sizeof x.FileId) != 0)
			return false;
		return x.VolumeSerialNumber == y.VolumeSerialNumber || !named_apart(ha, hb);
	}
	BY_HANDLE_FILE_INFORMATION p, q;
	if (!GetFileInformationByHandle(ha, &p) || !GetFileInformationByHandle(hb, &q))
		return true; // not known to be another file
	if (p.nFileIndexHigh != q.nFileIndexHigh || p.nFileIndexLow != q.nFileIndexLow)
		return false;
	return p.dwVolumeSerialNumber == q.dwVolumeSerialNumber || !named_apart(ha, hb);
}

int errno_of(DWORD error)
{
	switch (error) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
	case ERROR_BAD_NETPATH:
		return ENOENT;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
	case ERROR_UNABLE_TO_REMOVE_REPLACED:
	case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
		return EACCES;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		return EEXIST;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_FILENAME_EXCED_RANGE:
		return ENAMETOOLONG;
	case ERROR_WRITE_PROTECT:
		return EROFS;
	case ERROR_NOT_SAME_DEVICE:
		return EXDEV;
	default:
		return EIO;
	}
}

int errno_of_last_error() { return errno_of(GetLastError()); }

// Takes ownership of h: closing the descriptor closes the handle, and on failure it is closed
// here, so callers must not close it in either case.
int descriptor_of(HANDLE h, int flags)
{
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
	if (fd < 0) {
		int error = errno;
		CloseHandle(h);
		errno = error;
	}
	return fd;
}

// dir must end in a separator, as the new name is appended to it directly, and name needs room for
// wide_path_max units. On failure name is empty and the reason is in GetLastError().
HANDLE create_beside(const wchar_t *dir, wchar_t *name, DWORD access, DWORD flags)
{
	size_t n = std::wcslen(dir);
	LARGE_INTEGER now;

	if (n >= wide_path_max) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return INVALID_HANDLE_VALUE;
	}
	std::wmemcpy(name, dir, n);
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		QueryPerformanceCounter(&now);
		unsigned long mix = static_cast<unsigned long>(now.QuadPart) * 2654435761UL ^
		                    GetTickCount() ^ (attempt * 40503UL);
		// The program and the process that made it, for anyone who finds it.
		char suffix[64];
		int k = std::snprintf(suffix, sizeof suffix, ".dahtone-%lu-%08lx",
		                      static_cast<unsigned long>(GetCurrentProcessId()),
		                      mix & 0xFFFFFFFFUL);
		if (k < 0 || widen(suffix, static_cast<size_t>(k), name + n, wide_path_max - n) ==
		                     SIZE_MAX) {
			name[0] = L'\0';
			SetLastError(ERROR_FILENAME_EXCED_RANGE);
			return INVALID_HANDLE_VALUE;
		}
		HANDLE h = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
		                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
		if (h != INVALID_HANDLE_VALUE)
			return h;
		// Only a name already taken is worth another try; CREATE_NEW never opens an existing file.
		if (GetLastError() != ERROR_FILE_EXISTS)
			break;
	}
	DWORD error = GetLastError();
	name[0] = L'\0';
	SetLastError(error);
	return INVALID_HANDLE_VALUE;
}

open_result open_input(input_file &in, const char *path, const char *)
{
	static wchar_t full[wide_path_max];

	in.path = path;
	in.size = 0;
	in.copy_fd = -1;
	in.copy_dir = nullptr;
	if (names_standard_stream(path)) {
		in.fd = 0;
		// Text mode would turn CR LF into LF and take Ctrl-Z as the end of the input.
		_setmode(0, _O_BINARY);
	} else {
		if (!absolute_path(path, full, wide_path_max, nullptr))
			return open_failed;
		// Sharing for writing lets a file be read that another process holds open for writing.
		HANDLE h = CreateFileW(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
		                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h == INVALID_HANDLE_VALUE || (in.fd = descriptor_of(h, _O_RDONLY)) < 0)
			return open_failed;
	}
	if (fstat(in.fd, &in.st) < 0 || S_ISDIR(in.st.st_mode)) {
		if (in.fd != 0)
			_close(in.fd);
		return open_failed;
	}
	// Redirected input may already be partly read, so the start is the current position, not zero.
	// The -1 for anything not on disk makes prepare_input_copy() make a copy.
	in.start = on_disk(in.fd) ? _lseeki64(in.fd, 0, SEEK_CUR) : -1;
	return open_ok;
}

// The user's temp folder, as Windows names it (TMP, TEMP, USERPROFILE, ...):
// into wide, ending in a separator, for making files in; returned in UTF-8
// without the separator, for messages.
static const char *scratch_dir(wchar_t *wide)
{
	static wchar_t given[wide_path_max];
	static char dir[utf8_path_max];
	DWORD n = GetTempPathW(wide_path_max, given);

	if (n == 0 || n >= wide_path_max)
		std::wcscpy(given, L".\\");
	if (!absolute_wide_path(given, wide, wide_path_max, nullptr))
		std::wcscpy(wide, L".\\");
	size_t len = std::wcslen(given);
	// A lone separator is kept, as without it the root would become an empty name.
	if (len > 1 && (given[len - 1] == L'\\' || given[len - 1] == L'/'))
		given[len - 1] = L'\0';
	if (narrow(given, dir, sizeof dir) >= sizeof dir)
		std::strcpy(dir, "the temp folder");
	return dir;
}

// Success with in.copy_fd still -1 means that the input can be read again in place. A copy's
// descriptor owns the handle, so the file vanishes when close_input() closes it.
int prepare_input_copy(input_file &in)
{
	static wchar_t dir[wide_path_max], name[wide_path_max];

	if (on_disk(in.fd) && in.start >= 0)
		return 0;
	in.copy_dir = scratch_dir(dir);
	// Deleted when closed, however the process ends.
	HANDLE h = create_beside(dir, name, GENERIC_READ | GENERIC_WRITE | DELETE,
	                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
	if (h == INVALID_HANDLE_VALUE) {
		errno = errno_of_last_error();
		return -1;
	}
	in.copy_fd = descriptor_of(h, _O_RDWR);
	return in.copy_fd < 0 ? -1 : 0;
}

// Standard input stays open. Both descriptors end as -1, so a second call closes nothing.
void close_input(input_file &in)
{
	if (in.copy_fd >= 0)
		_close(in.copy_fd);
	if (in.fd != 0 && in.fd >= 0)
		_close(in.fd);
	in.copy_fd = in.fd = -1;
}
