// options: short and long options before the operands, values read in the C locale.
#include "driver/options.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "convert/speed.h"
#include "driver/messages.h"

const char help_text[] =
        "use: dahtone [options] infile.txt outfile.mid [speed]\n"
        "Turns Morse code written as text into a Standard MIDI File.\n"
        "\n"
        "  -w, --wpm=WPM          words per minute by PARIS, 1 to 200 (in place of speed)\n"
        "  -f, --farnsworth=WPM   the overall speed, with letters at the -w speed and\n"
        "                         longer silences between them (Farnsworth spacing)\n"
        "  -t, --tone=HZ          the tone's frequency, 20 to 8000 Hz (default 440)\n"
        "  -n, --note=NOTE        a MIDI note, 0 to 127 or a name such as A4, C#5, Bb3\n"
        "  -p, --program=N        the General MIDI voice, 1 to 128 (default 81, Square Lead)\n"
        "  -v, --velocity=N       how hard each note is struck, 1 to 127 (default 100)\n"
        "  -x, --text             the input is plain text in UTF-8, not dots and dashes\n"
        "  -F, --force            write the MIDI file to standard output even on a terminal\n"
        "      --sync             have the file on disk before it replaces the old one\n"
        "  -h, --help             print this help\n"
        "  -V, --version          print the version\n"
        "\n"
        "A - in place of either file names the standard stream. The speed (default 60)\n"
        "sets the tempo to 50,000,000 / speed microseconds per quarter note.\n";

// Values as the user writes them, for messages, and as they were read.
struct option_values {
	const char *wpm, *farnsworth, *tone, *note;
	uint64_t wpm_billionths;
	uint32_t farnsworth_thousandths, tone_thousandths;
};

enum option_id {
	opt_wpm,
	opt_farnsworth,
	opt_tone,
	opt_note,
	opt_program,
	opt_velocity,
	opt_text,
	opt_force,
	opt_sync,
	opt_help,
	opt_version
};

struct option_spec {
	char short_name;
	const char *long_name;
	bool takes_value;
	option_id id;
};

constexpr option_spec option_specs[] = {
        {'w', "wpm", true, opt_wpm},          {'f', "farnsworth", true, opt_farnsworth},
        {'t', "tone", true, opt_tone},        {'n', "note", true, opt_note},
        {'p', "program", true, opt_program},  {'v', "velocity", true, opt_velocity},
        {'x', "text", false, opt_text},       {'F', "force", false, opt_force},
        {'\0', "sync", false, opt_sync},      {'h', "help", false, opt_help},
        {'V', "version", false, opt_version},
};

constexpr uint32_t wpm_min = 1, wpm_max = 200;
constexpr uint32_t tone_min = 20, tone_max = 8000;
// Values are read exactly to a billionth; digits past that change nothing
// any setting can show.
constexpr unsigned decimals_kept = 9;
constexpr uint64_t billion = 1000000000;

// A number in billionths within [lo, hi] whole units: digits, and a point
// with any number of decimals. No sign, no exponent, whatever the locale.
static bool read_billionths(const char *text, uint32_t lo, uint32_t hi, uint64_t &value)
{
	uint64_t v = 0;
	unsigned decimals = 0;
	bool point = false, digits = false;

	for (const char *p = text; *p != '\0'; p++) {
		if (*p == '.' && !point) {
			point = true;
			continue;
		}
		if (*p < '0' || *p > '9')
			return false;
		digits = true;
		if (point && decimals == decimals_kept)
			continue;
		v = v * 10 + static_cast<unsigned>(*p - '0');
		decimals += point;
		if (v > uint64_t{hi} * billion)
			return false;
	}
	for (; decimals < decimals_kept; decimals++)
		v *= 10;
	if (!digits || v < uint64_t{lo} * billion || v > uint64_t{hi} * billion)
		return false;
	value = v;
	return true;
}

// The same, rounded to the thousandths that the settings keep.
static bool read_thousandths(const char *text, uint32_t lo, uint32_t hi, uint32_t &value)
{
	uint64_t v;

	if (!read_billionths(text, lo, hi, v))
		return false;
	value = static_cast<uint32_t>((v + billion / 2000) / (billion / 1000));
	return true;
}

static bool read_whole(const char *text, uint32_t lo, uint32_t hi, uint32_t &value)
{
	uint64_t v = 0;

	if (*text == '\0')
		return false;
	for (const char *p = text; *p != '\0'; p++) {
		if (*p < '0' || *p > '9')
			return false;
		v = v * 10 + static_cast<unsigned>(*p - '0');
		if (v > hi)
			return false;
	}
	if (v < lo)
		return false;
	value = static_cast<uint32_t>(v);
	return true;
}

// A note number, or a name: a letter, # or b, and an octave from -1 (C4 is 60).
static bool read_note(const char *text, unsigned char &note)
{
	static const int letter_steps[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
	uint32_t number;
	const char *p = text;

	if (read_whole(text, 0, 127, number)) {
		note = static_cast<unsigned char>(number);
		return true;
	}
	char letter = *p >= 'a' && *p <= 'g' ? static_cast<char>(*p - 'a' + 'A') : *p;
	if (letter < 'A' || letter > 'G')
		return false;
	int step = letter_steps[letter - 'A'];
	p++;
	if (*p == '#' || *p == 'b')
		step += *p++ == '#' ? 1 : -1;
	bool below = *p == '-';
	p += below;
	if (*p < '0' || *p > '9' || p[1] != '\0' || (below && *p != '1'))
		return false;
	int value = 12 * ((below ? -1 : *p - '0') + 1) + step;
	if (value < 0 || value > 127)
		return false;
	note = static_cast<unsigned char>(value);
	return true;
}

// Thousandths as the shortest decimal that says them: 18, 11.52, 12.5.
static const char *thousandths_text(uint64_t v, char *buf)
{
	int n = std::snprintf(buf, 32, "%llu.%03u", static_cast<unsigned long long>(v / 1000),
	                      static_cast<unsigned>(v % 1000));
	while (n > 0 && buf[n - 1] == '0')
		buf[--n] = '\0';
	if (n > 0 && buf[n - 1] == '.')
		buf[--n] = '\0';
	return buf;
}

static void say_bad(const char *what, const char *value, const char *accepted)
{
	say("dahtone: bad %s '%s': want %s\n", what, value, accepted);
}

static const char wpm_accepted[] = "a number from 1 to 200";

// Stores one option's value; false after saying what is wrong with it.
static bool take_option(options &opts, option_values &given, option_id id, const char *value)
{
	dahtone_settings &s = opts.settings;
	uint32_t v;

	switch (id) {
	case opt_wpm:
		given.wpm = value;
		if (read_billionths(value, wpm_min, wpm_max, given.wpm_billionths))
			return true;
		say_bad("words per minute", value, wpm_accepted);
		return false;
	case opt_farnsworth:
		given.farnsworth = value;
		if (read_thousandths(value, wpm_min, wpm_max, given.farnsworth_thousandths))
			return true;
		say_bad("Farnsworth speed", value, wpm_accepted);
		return false;
	case opt_tone:
		given.tone = value;
		if (read_thousandths(value, tone_min, tone_max, given.tone_thousandths))
			return true;
		say_bad("tone", value, "a frequency from 20 to 8000 Hz");
		return false;
	case opt_note:
		given.note = value;
		if (read_note(value, s.note))
			return true;
		say_bad("note", value,
		        "a MIDI note from 0 to 127, or a name such as A4, C#5 or Bb3");
		return false;
	case opt_program:
		if (read_whole(value, 1, 128, v)) {
			s.program = static_cast<unsigned char>(v - 1); // General MIDI counts from 1
			return true;
		}
		say_bad("program", value, "a General MIDI voice from 1 to 128");
		return false;
	case opt_velocity:
		if (read_whole(value, 1, 127, v)) {
			s.velocity = static_cast<unsigned char>(v);
			return true;
		}
		say_bad("velocity", value, "a number from 1 to 127");
		return false;
	default:
		return true;
	}
}

static const option_spec *find_short(char c)
{
	for (const option_spec &o : option_specs)
		if (o.short_name == c)
			return &o;
	return nullptr;
}

static const option_spec *find_long(const char *name, size_t n)
{
	for (const option_spec &o : option_specs)
		if (std::strlen(o.long_name) == n && std::strncmp(o.long_name, name, n) == 0)
			return &o;
	return nullptr;
}

// The speed, pitch and spacing that the options ask for, once all are read.
static bool settle(options &opts, const option_values &given)
{
	dahtone_settings &s = opts.settings;
	uint64_t wpm = 0; // thousandths, as the operand gives them: it may be huge

	if (given.wpm != nullptr && opts.speed_text != nullptr) {
		say("dahtone: -w and the speed operand both set the speed: give one of them\n");
		return false;
	}
	if (given.tone != nullptr && given.note != nullptr) {
		say("dahtone: -t and -n both set the pitch: give one of them\n");
		return false;
	}
	if (given.wpm != nullptr) {
		s.tempo = tempo_for_wpm(given.wpm_billionths);
		wpm = (given.wpm_billionths + billion / 2000) / (billion / 1000);
	} else {
		const char *speed =
		        opts.speed_text != nullptr ? opts.speed_text : default_speed_text;
		int32_t v = read_speed(speed);
		s.tempo = tempo_for_speed(v);
		wpm = 192 * static_cast<uint64_t>(v <= 0 ? default_speed : v);
	}
	if (given.farnsworth != nullptr) {
		uint32_t farnsworth = given.farnsworth_thousandths;
		if (farnsworth > wpm) {
			char c[32];
			say("dahtone: bad Farnsworth speed '%s': want at most the character "
			    "speed, %s WPM\n",
			    given.farnsworth, thousandths_text(wpm, c));
			return false;
		}
		s.farnsworth = farnsworth < wpm ? farnsworth : 0;
	}
	if (given.tone != nullptr) {
		dahtone_pitch_for_tone(given.tone_thousandths, &s.note, &s.bend);
	}
	return true;
}

// An option without a value. Help wins over the version, whatever the order.
static void take_flag(options &opts, options_action &action, option_id id)
{
	if (id == opt_text)
		opts.settings.text = 1;
	else if (id == opt_force)
		opts.force = true;
	else if (id == opt_sync)
		opts.sync = true;
	else if (id == opt_help)
		action = options_help;
	else if (id == opt_version && action != options_help)
		action = options_version;
}

// Windows programs take /? for help, as dahtone does there.
static bool is_slash_help(const char *arg)
{
#ifdef _WIN32
	return std::strcmp(arg, "/?") == 0;
#else
	(void)arg;
	return false;
#endif
}

// The option in argv[i] and, for one that takes its value apart, argv[i + 1].
// Returns the next index, or -1 after a message.
static int read_one(options &opts, option_values &given, options_action &action, int argc,
                    char **argv, int i)
{
	const char *arg = argv[i];

	if (is_slash_help(arg)) {
		take_flag(opts, action, opt_help);
		return i + 1;
	}
	if (arg[1] == '-') {
		const char *name = arg + 2, *eq = std::strchr(name, '=');
		size_t n = eq != nullptr ? static_cast<size_t>(eq - name) : std::strlen(name);
		const option_spec *o = find_long(name, n);
		if (o == nullptr || (!o->takes_value && eq != nullptr)) {
			say("dahtone: unknown option '%s': see dahtone --help\n", arg);
			return -1;
		}
		const char *value = eq != nullptr ? eq + 1 : nullptr;
		if (o->takes_value && value == nullptr) {
			if (i + 1 >= argc) {
				say("dahtone: --%s wants a value: see dahtone --help\n",
				    o->long_name);
				return -1;
			}
			value = argv[++i];
		}
		take_flag(opts, action, o->id);
		return take_option(opts, given, o->id, value) ? i + 1 : -1;
	}
	for (const char *p = arg + 1; *p != '\0'; p++) {
		const option_spec *o = find_short(*p);
		if (o == nullptr) {
			say("dahtone: unknown option '-%c': see dahtone --help\n", *p);
			return -1;
		}
		take_flag(opts, action, o->id);
		if (!o->takes_value)
			continue;
		const char *value = p[1] != '\0' ? p + 1 : nullptr;
		if (value == nullptr) {
			if (i + 1 >= argc) {
				say("dahtone: -%c wants a value: see dahtone --help\n", *p);
				return -1;
			}
			value = argv[++i];
		}
		return take_option(opts, given, o->id, value) ? i + 1 : -1;
	}
	return i + 1;
}

options_action read_options(options &opts, int argc, char **argv)
{
	option_values given = {};
	options_action action = options_run;
	int i = 1;

	dahtone_default_settings(&opts.settings);
	opts.input = opts.output = opts.speed_text = nullptr;
	opts.force = opts.sync = false;
	while (i < argc && ((argv[i][0] == '-' && argv[i][1] != '\0') || is_slash_help(argv[i]))) {
		if (std::strcmp(argv[i], "--") == 0) {
			i++;
			break;
		}
		i = read_one(opts, given, action, argc, argv, i);
		if (i < 0)
			return options_bad;
	}
	if (action != options_run)
		return action;
	int operands = argc - i;
	if (operands < 2 || operands > 3)
		return options_usage;
	opts.input = argv[i];
	opts.output = argv[i + 1];
	opts.speed_text = operands == 3 ? argv[i + 2] : nullptr;
	return settle(opts, given) ? options_run : options_bad;
}
