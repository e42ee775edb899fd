// hold_open: another program that holds a file open, sharing it in full, as a
// player or an editor may, until its standard input ends. Says "open" once it is.
#include <cstdio>
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
	if (argc != 2)
		return 2;
	HANDLE h = CreateFileW(argv[1], GENERIC_READ,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return 1;
	if (std::fputs("open\n", stdout) < 0 || std::fflush(stdout) != 0)
		return 1;
	char buf[64];
	DWORD n;
	while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
		continue;
	CloseHandle(h);
	return 0;
}
