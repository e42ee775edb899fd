// fault_inject: a preloaded library that makes chosen system calls fail on purpose.
//
// LD_PRELOAD=libfault_inject.so DAHTONE_FAULT=RULE[,RULE...] dahtone ...
//
// A rule is CALL:WHEN:EFFECT.
//   CALL    read, write, pwrite, close, lseek, ftruncate, rename (and renameat), linkat,
//           fchmod, fstat, fsync, fsetxattr,
//           tmpfile (an open with O_TMPFILE), excl (an open with O_CREAT | O_EXCL)
//   WHEN    N: the Nth such call only; N+: the Nth and every later one; *: every one
//   EFFECT  an errno name (EIO, ENOSPC, EINTR, ...): the call fails with it and does nothing;
//           short: read and write move at most half the bytes, at least one;
//           truncate, append, rewrite (lseek only): the file is first cut to half its
//           size, has ". " added, or has every space turned into a dot (same size, other
//           sound), and then the call goes through;
//           pause: the process stops itself (SIGSTOP) first, so that a test can change
//           the world before it goes on (SIGCONT); pause-after: the same once the call
//           has gone through.
// Writes to standard error are never counted nor failed, so every message gets out, and
// close and fstat count only descriptors above 2 that are open for writing.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

enum call_id {
	c_read,
	c_write,
	c_pwrite,
	c_close,
	c_lseek,
	c_ftruncate,
	c_rename,
	c_linkat,
	c_fchmod,
	c_fstat,
	c_fsync,
	c_fsetxattr,
	c_tmpfile,
	c_excl,
	c_count
};

const char *const call_names[c_count] = {"read",      "write",     "pwrite",  "close",  "lseek",
                                         "ftruncate", "rename",    "linkat",  "fchmod", "fstat",
                                         "fsync",     "fsetxattr", "tmpfile", "excl"};

enum effect_kind { e_errno, e_short, e_truncate, e_append, e_rewrite, e_pause, e_pause_after };

struct rule {
	call_id call;
	unsigned long nth; // 0: every call
	bool and_later;
	effect_kind effect;
	int error;
};

struct errno_name {
	const char *name;
	int value;
};

const errno_name errno_names[] = {
        {"EIO", EIO},
        {"ENOSPC", ENOSPC},
        {"EINTR", EINTR},
        {"EOPNOTSUPP", EOPNOTSUPP},
        {"EEXIST", EEXIST},
        {"EFBIG", EFBIG},
        {"EBADF", EBADF},
        {"EACCES", EACCES},
        {"EPERM", EPERM},
        {"EROFS", EROFS},
        {"EXDEV", EXDEV},
        {"ENOENT", ENOENT},
        {"EDQUOT", EDQUOT},
        {"EISDIR", EISDIR},
        {"ENOTDIR", ENOTDIR},
        {"EMFILE", EMFILE},
        {"ENOMEM", ENOMEM},
        {"EINVAL", EINVAL},
        {"ENAMETOOLONG", ENAMETOOLONG},
        {"ENOTSUP", ENOTSUP},
};

std::vector<rule> *rules;
unsigned long calls[c_count];

[[noreturn]] void bad_rule(const std::string &text)
{
	std::fprintf(stderr, "fault_inject: bad rule '%s'\n", text.c_str());
	std::_Exit(125);
}

rule parse_rule(const std::string &text)
{
	rule r{};
	size_t a = text.find(':'), b = text.find(':', a == std::string::npos ? a : a + 1);
	if (a == std::string::npos || b == std::string::npos)
		bad_rule(text);
	std::string call = text.substr(0, a), when = text.substr(a + 1, b - a - 1),
	            effect = text.substr(b + 1);
	int id = -1;
	for (int i = 0; i < c_count; i++)
		if (call == call_names[i])
			id = i;
	if (id < 0)
		bad_rule(text);
	r.call = static_cast<call_id>(id);
	if (when != "*") {
		r.and_later = !when.empty() && when.back() == '+';
		r.nth = std::strtoul(when.c_str(), nullptr, 10);
		if (r.nth == 0)
			bad_rule(text);
	}
	if (effect == "short")
		r.effect = e_short;
	else if (effect == "truncate")
		r.effect = e_truncate;
	else if (effect == "append")
		r.effect = e_append;
	else if (effect == "rewrite")
		r.effect = e_rewrite;
	else if (effect == "pause")
		r.effect = e_pause;
	else if (effect == "pause-after")
		r.effect = e_pause_after;
	else {
		r.effect = e_errno;
		r.error = 0;
		for (const errno_name &e : errno_names)
			if (effect == e.name)
				r.error = e.value;
		if (r.error == 0)
			bad_rule(text);
	}
	return r;
}

const std::vector<rule> &active_rules()
{
	if (rules == nullptr) {
		rules = new std::vector<rule>;
		const char *env = std::getenv("DAHTONE_FAULT");
		std::string all = env ? env : "";
		size_t start = 0;
		while (start < all.size()) {
			size_t end = all.find(',', start);
			if (end == std::string::npos)
				end = all.size();
			rules->push_back(parse_rule(all.substr(start, end - start)));
			start = end + 1;
		}
	}
	return *rules;
}

bool stop_after; // a pause-after rule matched the call under way

// Counts one call; the rule that applies to it, if any. A pause is taken here.
const rule *next_call(call_id call)
{
	unsigned long n = ++calls[call];
	for (const rule &r : active_rules()) {
		if (r.call != call)
			continue;
		if (r.nth != 0 && n != r.nth && !(r.and_later && n > r.nth))
			continue;
		if (r.effect == e_pause_after)
			stop_after = true;
		else if (r.effect == e_pause)
			kill(getpid(), SIGSTOP);
		else
			return &r;
	}
	return nullptr;
}

// Once a call has gone through: the pause a pause-after rule asked for.
template <class T> T after(T result)
{
	if (stop_after) {
		int error = errno;
		stop_after = false;
		kill(getpid(), SIGSTOP);
		errno = error;
	}
	return result;
}

// The calls this library stands in for, resolved once as it loads: dlsym()
// takes the loader's lock, so a call made from a signal handler (the
// program's clean-up closes its files) while another was resolving would
// wait for that lock forever.
const char *const real_names[] = {
        "read",      "write",       "pwrite",  "pwrite64", "close",  "lseek",  "lseek64",
        "ftruncate", "ftruncate64", "rename",  "renameat", "linkat", "fchmod", "fsync",
        "fsetxattr", "fstat",       "fstat64", "open",     "open64", "openat", "openat64"};
constexpr size_t real_count = sizeof real_names / sizeof real_names[0];
void *real_calls[real_count];

__attribute__((constructor)) void resolve_real_calls()
{
	for (size_t i = 0; i < real_count; i++)
		real_calls[i] = dlsym(RTLD_NEXT, real_names[i]);
	active_rules();
}

template <class F> F real(const char *name)
{
	for (size_t i = 0; i < real_count; i++)
		if (std::strcmp(name, real_names[i]) == 0)
			return reinterpret_cast<F>(real_calls[i]);
	std::fprintf(stderr, "fault_inject: %s is not resolved at load\n", name);
	std::_Exit(126);
}

using read_fn = ssize_t (*)(int, void *, size_t);
using write_fn = ssize_t (*)(int, const void *, size_t);
using open_fn = int (*)(const char *, int, ...);

// Changes the file behind fd as the lseek rule says.
void change_file(int fd, effect_kind how)
{
	char proc[64];
	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
	int w = real<open_fn>("open")(proc, O_RDWR);
	struct stat st;
	if (w < 0 || fstat(w, &st) < 0)
		std::_Exit(126);
	auto pwrite_all = [&](const std::string &s, off_t at) {
		// The real call: the program's own pwrite calls are the ones counted.
		auto real_pwrite = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
		if (real_pwrite(w, s.data(), s.size(), at) != static_cast<ssize_t>(s.size()))
			std::_Exit(126);
	};
	if (how == e_truncate && ftruncate(w, st.st_size / 2) < 0)
		std::_Exit(126);
	if (how == e_append)
		pwrite_all(". ", st.st_size);
	if (how == e_rewrite) {
		std::string s(static_cast<size_t>(st.st_size), '\0');
		if (pread(w, &s[0], s.size(), 0) != static_cast<ssize_t>(s.size()))
			std::_Exit(126);
		for (char &c : s)
			if (c == ' ')
				c = '.';
		pwrite_all(s, 0);
	}
	real<int (*)(int)>("close")(w);
}

int fail(int error)
{
	errno = error;
	return -1;
}

bool open_for_writing(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

const rule *open_rule(int flags)
{
#ifdef O_TMPFILE
	if ((flags & O_TMPFILE) == O_TMPFILE)
		return next_call(c_tmpfile);
#endif
	if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
		return next_call(c_excl);
	return nullptr;
}

int do_open(const char *name, const char *path, int flags, va_list ap)
{
	mode_t mode = 0;
	if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
		mode = static_cast<mode_t>(va_arg(ap, int));
	const rule *r = open_rule(flags);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<open_fn>(name)(path, flags, mode));
}

int do_openat(const char *name, int dir, const char *path, int flags, va_list ap)
{
	mode_t mode = 0;
	if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
		mode = static_cast<mode_t>(va_arg(ap, int));
	const rule *r = open_rule(flags);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int, const char *, int, ...)>(name)(dir, path, flags, mode));
}

template <class S> int do_fstat(const char *name, int fd, S *st)
{
	const rule *r = fd > STDERR_FILENO && open_for_writing(fd) ? next_call(c_fstat) : nullptr;
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int, S *)>(name)(fd, st));
}

} // namespace

extern "C" {

ssize_t read(int fd, void *buf, size_t n)
{
	const rule *r = next_call(c_read);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	if (r != nullptr && r->effect == e_short && n > 1)
		n /= 2;
	return after(real<read_fn>("read")(fd, buf, n));
}

ssize_t write(int fd, const void *buf, size_t n)
{
	const rule *r = fd == STDERR_FILENO ? nullptr : next_call(c_write);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	if (r != nullptr && r->effect == e_short && n > 1)
		n /= 2;
	return after(real<write_fn>("write")(fd, buf, n));
}

static ssize_t do_pwrite(const char *name, int fd, const void *buf, size_t n, off64_t at)
{
	const rule *r = next_call(c_pwrite);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	if (r != nullptr && r->effect == e_short && n > 1)
		n /= 2;
	return after(real<ssize_t (*)(int, const void *, size_t, off64_t)>(name)(fd, buf, n, at));
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
	return do_pwrite("pwrite", fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at)
{
	return do_pwrite("pwrite64", fd, buf, n, at);
}

int close(int fd)
{
	const rule *r = fd > STDERR_FILENO && open_for_writing(fd) ? next_call(c_close) : nullptr;
	int result = after(real<int (*)(int)>("close")(fd));
	// The descriptor is gone either way, as after a real failed close.
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return result;
}

// Both the plain and the 64-bit-offset entry points: a program built with
// _FILE_OFFSET_BITS=64 calls the latter, on 32-bit targets as on others.
static off64_t do_lseek(const char *name, int fd, off64_t at, int whence)
{
	const rule *r = next_call(c_lseek);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	if (r != nullptr && r->effect != e_short)
		change_file(fd, r->effect);
	return after(real<off64_t (*)(int, off64_t, int)>(name)(fd, at, whence));
}

off_t lseek(int fd, off_t at, int whence)
{
	return static_cast<off_t>(do_lseek("lseek", fd, at, whence));
}

off64_t lseek64(int fd, off64_t at, int whence) { return do_lseek("lseek64", fd, at, whence); }

static int do_ftruncate(const char *name, int fd, off64_t size)
{
	const rule *r = next_call(c_ftruncate);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int, off64_t)>(name)(fd, size));
}

int ftruncate(int fd, off_t size) { return do_ftruncate("ftruncate", fd, size); }

int ftruncate64(int fd, off64_t size) { return do_ftruncate("ftruncate64", fd, size); }

int rename(const char *from, const char *to)
{
	const rule *r = next_call(c_rename);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(const char *, const char *)>("rename")(from, to));
}

int renameat(int fd1, const char *from, int fd2, const char *to)
{
	const rule *r = next_call(c_rename);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int, const char *, int, const char *)>("renameat")(fd1, from, fd2,
	                                                                             to));
}

int linkat(int fd1, const char *p1, int fd2, const char *p2, int flags)
{
	const rule *r = next_call(c_linkat);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int, const char *, int, const char *, int)>("linkat")(
	        fd1, p1, fd2, p2, flags));
}

int fchmod(int fd, mode_t mode)
{
	const rule *r = next_call(c_fchmod);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int, mode_t)>("fchmod")(fd, mode));
}

int fsync(int fd)
{
	const rule *r = next_call(c_fsync);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int)>("fsync")(fd));
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
	const rule *r = next_call(c_fsetxattr);
	if (r != nullptr && r->effect == e_errno)
		return fail(r->error);
	return after(real<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr")(
	        fd, name, value, size, flags));
}

int fstat(int fd, struct stat *st) { return do_fstat("fstat", fd, st); }

int fstat64(int fd, struct stat64 *st) { return do_fstat("fstat64", fd, st); }

int open(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int fd = do_open("open", path, flags, ap);
	va_end(ap);
	return fd;
}

int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int fd = do_open("open64", path, flags, ap);
	va_end(ap);
	return fd;
}

int openat(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int fd = do_openat("openat", dir, path, flags, ap);
	va_end(ap);
	return fd;
}

int openat64(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int fd = do_openat("openat64", dir, path, flags, ap);
	va_end(ap);
	return fd;
}
}
