// options: short and long options before the operands, values read in the C locale.
#include "driver/options.h"

#include <cstdlib>
#include <cstring>

#include "driver/messages.h"
#include "driver/score.h"
#include "morse/text.h"

const char help_text[] =
        "use: dahtone [options] infile.txt outfile.mid [speed]\n"
        "Turns Morse code written as text into a Standard MIDI File.\n"
        "\n"
        "  -w, --wpm=WPM          words per minute by PARIS, 1 to 200 (in place of speed)\n"
        "  -f, --farnsworth=WPM   the overall speed, with letters at the -w speed and\n"
        "                         longer silences between them (Farnsworth spacing)\n"
        "      --standard=paris|codex  the word -w and -f count: PARIS, 50 units\n"
        "                         (the default), or CODEX, 60\n"
        "      --weight=PERCENT   the dot's share of a dot and its space, 10 to 90\n"
        "                         (default 50): heavier or lighter marks, same speed\n"
        "  -t, --tone=HZ          the tone's frequency, 20 to 8000 Hz (default 440)\n"
        "  -n, --note=NOTE        a MIDI note, 0 to 127 or a name such as A4, C#5, Bb3,\n"
        "                         or a General MIDI drum such as closed-hihat (on -c 10;\n"
        "                         the manual lists them)\n"
        "      --octaves=scientific|yamaha  note names' octaves: C4 is 60 (the\n"
        "                         default), or C3 is 60, as Cubase, Logic and Live say\n"
        "  -p, --program=N        the General MIDI voice, 1 to 128 (default 81, Square Lead)\n"
        "  -v, --velocity=N       how hard each note is struck, 1 to 127 (default 100)\n"
        "  -x, --text             the input is plain text in UTF-8, not dots and dashes\n"
        "      --alphabet=NAME    plain text's alphabet, where scripts share letters:\n"
        "                         persian or ukrainian (default: arabic, russian)\n"
        "      --commands         read |w |e |f |v |S |W |n |p (and |b with -b) in the\n"
        "                         text: speed, Farnsworth, tone, volume, silence,\n"
        "                         word space, note, voice (see the man page)\n"
        "      --ramp=WPM         the speed word by word from -w to WPM, evenly\n"
        "      --ramp-farnsworth=WPM  the same for -f\n"
        "      --beat=N/D         the beat -b counts and beats align to, such as 3/8 for\n"
        "                         6/8's dotted quarter (default: quarter notes for -b)\n"
        "      --dash-units=N     a dash of 2 to 4 units (default 3, the ITU's)\n"
        "      --humanize=PERCENT every note a little off, by up to PERCENT (1 to 50) of a\n"
        "                         unit, of its length and of its velocity, from --seed\n"
        "      --swing=PERCENT    notes on the off-beat of a pair of eighths come at this\n"
        "                         percent of the pair, 50 (straight) to 75\n"
        "      --swing-on=8|16    pairs of eighths (the default) or of 16ths\n"
        "      --accent=VELOCITY  accented notes struck so, 1 to 127 (default: none)\n"
        "      --accent-on=bar|beat|letter  the notes that start a bar (the default),\n"
        "                         a beat, or each letter\n"
        "      --bars=N           the file exactly N bars, 1 to 10000: the message again\n"
        "                         from a bar line as often as it fits, then silence\n"
        "      --each=N           plain text: every word N times, 1 to 100 (default 1),\n"
        "                         a word gap between, for drills of instant recognition\n"
        "\n"
        "In a song (musical time):\n"
        "  -b, --bpm=BPM          the tempo in quarter notes a minute, 4 to 1000\n"
        "                         (in place of -w)\n"
        "  -u, --unit=NOTE        a unit's note value: 1/4, 1/8, 1/16, 1/32, 1/64, or a\n"
        "                         triplet 1/12, 1/24, 1/48 (1/16 with -b, else 1/32)\n"
        "      --meter=N/D        a time signature, 1 to 32 beats of 1/1 to 1/32\n"
        "                         (4/4 with -b)\n"
        "      --letter-gap=UNITS the silence between letters, 1 to 100 whole units\n"
        "                         (default: the input's, 3 in plain text)\n"
        "      --word-gap=UNITS   the silence between words, 1 to 100 whole units\n"
        "                         (default: the input's, 7 in plain text)\n"
        "      --align=beat|bar   start each word on a beat or a bar line\n"
        "  -c, --channel=N        the MIDI channel, 1 to 16 (10: General MIDI drums)\n"
        "      --dash-note=NOTE   a dash's own note (default: the dot's)\n"
        "      --dash-velocity=N  a dash's own velocity, 1 to 127 (default: the dot's)\n"
        "      --gate=PERCENT     how much of each dot and dash sounds, 1 to 100\n"
        "      --repeat=N         the whole message N times, 1 to 10000 (default 1),\n"
        "                         a word gap or more between\n"
        "      --markers          a marker with each word's text where the word starts\n"
        "      --title=TEXT       the track's name: UTF-8, at most 16383 bytes, no\n"
        "                         control characters (default: none)\n"
        "      --lyrics=utf-8|ascii|off  plain text's lyrics as written, in ASCII, or none\n"
        "      --format=0|1       0: one track; 1: a conductor track with the title,\n"
        "                         meter and tempo, then the note track\n"
        "      --musicxml         write a MusicXML score of the MIDI file in its place\n"
        "                         (so does an outfile named .musicxml or .xml)\n"
        "      --summary          say the file's length in bars, beats and seconds on\n"
        "                         standard error once counted, before it is written\n"
        "\n"
        "      --decode           read Morse back from a MIDI file into text:\n"
        "                         dahtone --decode in.mid [out.txt] (default: -)\n"
        "      --track=N          with --decode, read track N (from 1) alone; -c and -n\n"
        "                         choose the channel and note, --alphabet the letters\n"
        "      --morse            with --decode, write the dots and dashes read\n"
        "      --koch=LESSON      no input file: random groups of a Koch lesson's\n"
        "                         characters (1 to 40, LCWO's order) as plain text:\n"
        "                         dahtone --koch=LESSON [options] outfile.mid\n"
        "      --set=CHARS        in place of --koch: random groups of the characters\n"
        "                         given (printable ASCII, each with a Morse code)\n"
        "      --callsigns        in place of --koch: random callsigns (K1ABC, DL2X)\n"
        "      --words            in place of --koch: common English words, from the\n"
        "                         850 of Ogden's Basic English\n"
        "      --groups=N         with one of these four, how many groups (or callsigns,\n"
        "                         or words), 1 to 10000 (default 10)\n"
        "      --group-size=N     with --koch or --set, characters a group, 1 to 64\n"
        "                         (default 5)\n"
        "      --seed=N           with one of the four, the seed, 0 to 4294967295\n"
        "                         (default: a new one, said on standard error)\n"
        "  -F, --force            write the MIDI file even when the output is a terminal\n"
        "      --sync             have the file on disk before it replaces the old one\n"
        "  -h, --help             print this help\n"
        "  -V, --version          print the version\n"
        "\n"
        "A - in place of either file names the standard stream. The speed (default 60)\n"
        "sets the tempo to 50,000,000 / speed microseconds per quarter note.\n";

// The command line's own options; the rest are the converter's (dahtone_options).
enum flag_id {
	flag_force,
	flag_sync,
	flag_decode,
	flag_musicxml,
	flag_summary,
	flag_track,
	flag_morse,
	flag_help,
	flag_version,
	flag_none,
	flag_koch,
	flag_set,
	flag_callsigns,
	flag_words,
	flag_groups,
	flag_group_size,
	flag_seed,
};

struct flag_spec {
	char letter;
	const char *name;
	flag_id id;
	bool takes_value;
};

constexpr flag_spec flag_specs[] = {
        {'F', "force", flag_force, false},
        {'\0', "sync", flag_sync, false},
        {'\0', "decode", flag_decode, false},
        {'\0', "track", flag_track, true},
        {'\0', "morse", flag_morse, false},
        {'h', "help", flag_help, false},
        {'V', "version", flag_version, false},
        {'\0', "koch", flag_koch, true},
        {'\0', "groups", flag_groups, true},
        {'\0', "group-size", flag_group_size, true},
        {'\0', "seed", flag_seed, true},
        {'\0', "set", flag_set, true},
        {'\0', "callsigns", flag_callsigns, false},
        {'\0', "words", flag_words, false},
        {'\0', "musicxml", flag_musicxml, false},
        {'\0', "summary", flag_summary, false},
};

// The tracks a file may hold: its header counts them in 16 bits.
constexpr unsigned long track_max = 65535;

// One option as the command line names it: the converter's, or its own.
struct option_found {
	const dahtone_option *setting; // or nullptr for a flag of the command line's
	flag_id flag;
	const char *name;
	bool takes_value;
};

static bool matches(const char *name, const char *given, size_t n)
{
	return std::strlen(name) == n && std::strncmp(name, given, n) == 0;
}

// By letter (n is 0) or by long name; false if there is none.
static bool find_option(char letter, const char *name, size_t n, option_found &found)
{
	size_t count;
	const dahtone_option *settings = dahtone_options(&count);

	for (size_t i = 0; i < count; i++) {
		const dahtone_option &o = settings[i];
		if (n > 0 ? matches(o.name, name, n) : o.letter == letter && letter != '\0') {
			found = {&o, flag_none, o.name, o.takes_value != 0};
			return true;
		}
	}
	for (const flag_spec &f : flag_specs)
		if (n > 0 ? matches(f.name, name, n) : f.letter == letter && letter != '\0') {
			found = {nullptr, f.id, f.name, f.takes_value};
			return true;
		}
	return false;
}

// Says the converter's words on a refused value or a contradiction.
static void say_refusal(const dahtone_reading &r)
{
	char line[256];
	size_t n = dahtone_reading_message(&r, line, sizeof line);

	if (n < sizeof line) {
		say("%s", line);
		return;
	}
	// A long value is said whole.
	char *whole = static_cast<char *>(std::malloc(n + 1));
	if (whole == nullptr) {
		say("%s", line);
		return;
	}
	dahtone_reading_message(&r, whole, n + 1);
	say("%s", whole);
	std::free(whole);
}

// --track=N, the track from 1 as a listing counts them; false after a message.
static bool take_track(options &opts, const char *value)
{
	unsigned long n = 0;
	const char *p = value;

	while (*p >= '0' && *p <= '9' && n <= track_max)
		n = n * 10 + static_cast<unsigned long>(*p++ - '0');
	if (p == value || *p != '\0' || n < 1 || n > track_max) {
		say("bad track '%s': want a track from 1 to %lu", value, track_max);
		return false;
	}
	opts.decoding.track = static_cast<int32_t>(n - 1);
	opts.track_given = true;
	return true;
}

// A whole number from low to high, in decimal; false after a message.
static bool take_whole(const char *value, unsigned long long low, unsigned long long high,
                       const char *what, unsigned long long &n)
{
	const char *p = value;

	n = 0;
	while (*p >= '0' && *p <= '9' && n <= high)
		n = n * 10 + static_cast<unsigned long long>(*p++ - '0');
	if (p == value || *p != '\0' || n < low || n > high) {
		say("bad %s '%s': want a whole number from %llu to %llu", what, value, low, high);
		return false;
	}
	return true;
}

// --set's characters: printable ASCII, no space (a space would split a
// group), each with a Morse code of its own; false after a message.
static bool take_set(options &opts, const char *value)
{
	size_t n = std::strlen(value);
	dahtone::text_sound sound;

	for (size_t i = 0; i < n; i++)
		if (value[i] <= ' ' || value[i] > '~' || n > DAHTONE_PRACTICE_CHARSET_MAX) {
			say("bad set '%s': want 1 to %d printable ASCII characters, no space",
			    value, DAHTONE_PRACTICE_CHARSET_MAX);
			return false;
		}
	if (n == 0) {
		say("bad set '': want 1 to %d printable ASCII characters, no space",
		    DAHTONE_PRACTICE_CHARSET_MAX);
		return false;
	}
	for (size_t i = 0; i < n; i++)
		if (!dahtone::text_sound_of(static_cast<unsigned char>(value[i]), sound)) {
			say("bad set '%s': no Morse code for '%c'", value, value[i]);
			return false;
		}
	opts.charset = value;
	return true;
}

// --koch, --set, --callsigns or --words: one of them, given again or alone.
// False after a message.
static bool take_practice(options &opts, flag_id id, const char *name)
{
	if (opts.practice_name != nullptr && std::strcmp(opts.practice_name, name) != 0) {
		say("--%s does not go with --%s: see dahtone --help", name, opts.practice_name);
		return false;
	}
	opts.practice_name = name;
	opts.practice = id == flag_koch        ? DAHTONE_PRACTICE_KOCH
	                : id == flag_set       ? DAHTONE_PRACTICE_CHARSET
	                : id == flag_callsigns ? DAHTONE_PRACTICE_CALLSIGNS
	                                       : DAHTONE_PRACTICE_WORDS;
	return true;
}

// --koch and the options that go with it; false after a message.
static bool take_lesson(options &opts, flag_id id, const char *name, const char *value)
{
	unsigned long long n;

	if (id == flag_koch || id == flag_set || id == flag_callsigns || id == flag_words) {
		if (!take_practice(opts, id, name))
			return false;
		if (id == flag_set)
			return take_set(opts, value);
		if (id != flag_koch)
			return true;
		if (!take_whole(value, 1, DAHTONE_KOCH_LESSONS, "lesson", n))
			return false;
		opts.koch = static_cast<unsigned>(n);
		return true;
	}
	opts.lesson_option_given = true;
	opts.groups_given = opts.groups_given || id == flag_groups;
	if (id == flag_groups) {
		if (!take_whole(value, 1, DAHTONE_PRACTICE_GROUPS_MAX, "number of groups", n))
			return false;
		opts.groups = static_cast<uint32_t>(n);
	} else if (id == flag_group_size) {
		if (!take_whole(value, 1, DAHTONE_PRACTICE_SIZE_MAX, "group size", n))
			return false;
		opts.group_size = static_cast<uint32_t>(n);
		opts.group_size_given = true;
	} else {
		if (!take_whole(value, 0, 4294967295ULL, "seed", n))
			return false;
		opts.seed = static_cast<uint32_t>(n);
		opts.seed_given = true;
	}
	return true;
}

// An option without a value. Help wins over the version, whatever the order.
static void take_flag(options &opts, options_action &action, flag_id id)
{
	if (id == flag_morse) {
		opts.decoding.morse = 1;
		opts.morse_given = true;
	} else if (id == flag_force)
		opts.force = true;
	else if (id == flag_sync)
		opts.sync = true;
	else if (id == flag_decode)
		opts.decode = true;
	else if (id == flag_musicxml)
		opts.musicxml = true;
	else if (id == flag_summary)
		opts.summary = true;
	else if (id == flag_help)
		action = options_help;
	else if (id == flag_version && action != options_help)
		action = options_version;
}

// The option found with its value (nullptr for none); false after a message.
static bool take(options &opts, dahtone_reading &r, options_action &action, const option_found &o,
                 const char *value)
{
	if (o.setting == nullptr && o.flag == flag_track)
		return take_track(opts, value);
	if (o.setting == nullptr && o.flag > flag_none)
		return take_lesson(opts, o.flag, o.name, value);
	if (o.setting == nullptr) {
		take_flag(opts, action, o.flag);
		return true;
	}
	opts.humanize_given = opts.humanize_given || std::strcmp(o.name, "humanize") == 0;
	if (dahtone_reading_take(&r, o.name, value))
		return true;
	say_refusal(r);
	return false;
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

// The bytes of the UTF-8 character at p, or 1 for a byte that starts none,
// so that an unknown option is named whole.
static int character_length(const char *p)
{
	unsigned char b = static_cast<unsigned char>(*p);
	int n = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;

	for (int i = 1; i < n; i++)
		if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
			return 1;
	return n;
}

// The option in argv[i] and, for one that takes its value apart, argv[i + 1].
// Returns the next index, or -1 after a message.
static int read_one(options &opts, dahtone_reading &r, options_action &action, int argc,
                    char **argv, int i)
{
	const char *arg = argv[i];
	option_found o;

	if (is_slash_help(arg)) {
		take_flag(opts, action, flag_help);
		return i + 1;
	}
	if (arg[1] == '-') {
		const char *name = arg + 2, *eq = std::strchr(name, '=');
		size_t n = eq != nullptr ? static_cast<size_t>(eq - name) : std::strlen(name);
		if (n == 0 || !find_option('\0', name, n, o)) {
			say("unknown option '%s': see dahtone --help", arg);
			return -1;
		}
		if (!o.takes_value && eq != nullptr) {
			say("--%s takes no value: see dahtone --help", o.name);
			return -1;
		}
		const char *value = eq != nullptr ? eq + 1 : nullptr;
		if (o.takes_value && value == nullptr) {
			if (i + 1 >= argc) {
				say("--%s wants a value: see dahtone --help", o.name);
				return -1;
			}
			value = argv[++i];
		}
		return take(opts, r, action, o, value) ? i + 1 : -1;
	}
	for (const char *p = arg + 1; *p != '\0'; p++) {
		if (!find_option(*p, nullptr, 0, o)) {
			say("unknown option '-%.*s': see dahtone --help", character_length(p), p);
			return -1;
		}
		if (!o.takes_value) {
			if (!take(opts, r, action, o, nullptr))
				return -1;
			continue;
		}
		const char *value = p[1] != '\0' ? p + 1 : nullptr;
		if (value == nullptr) {
			if (i + 1 >= argc) {
				say("-%c wants a value: see dahtone --help", *p);
				return -1;
			}
			value = argv[++i];
		}
		return take(opts, r, action, o, value) ? i + 1 : -1;
	}
	return i + 1;
}

// The converter's options that also choose what --decode reads; every other
// is the conversion's alone.
static bool decode_takes(const char *name)
{
	return std::strcmp(name, "channel") == 0 || std::strcmp(name, "note") == 0 ||
	       std::strcmp(name, "octaves") == 0 || std::strcmp(name, "alphabet") == 0;
}

// The option of that long name, as given, or nullptr.
static const char *given(const dahtone_reading &r, const char *name)
{
	size_t count;
	const dahtone_option *all = dahtone_options(&count);

	for (size_t i = 0; i < count; i++)
		if (std::strcmp(all[i].name, name) == 0)
			return r.given[i];
	return nullptr;
}

// With --decode: no option of the conversion's alone, and the line chosen
// by -c, -n and --alphabet as they were read. False after a message.
static bool settle_decoding(options &opts, dahtone_reading &r)
{
	size_t count;
	const dahtone_option *all = dahtone_options(&count);

	for (size_t i = 0; i < count; i++)
		if (r.given[i] != nullptr && !decode_takes(all[i].name)) {
			say("--%s does not go with --decode: see dahtone --help", all[i].name);
			return false;
		}
	if (!dahtone_reading_settle(&r, nullptr, &opts.settings)) {
		say_refusal(r);
		return false;
	}
	const dahtone_settings &s = opts.settings;
	if (given(r, "channel") != nullptr)
		opts.decoding.channel = s.channel;
	if (given(r, "note") != nullptr)
		opts.decoding.note = s.note;
	opts.decoding.alphabet = s.alphabet;
	return true;
}

// An output named as a score is one; a compressed score is refused. False
// after a message.
static bool take_score_name(options &opts)
{
	if (names_a_compressed_score(opts.output)) {
		say("won't write %s: a compressed score (.mxl) is not written; name it .musicxml",
		    opts.output);
		return false;
	}
	if (names_a_score(opts.output))
		opts.musicxml = true;
	return true;
}

options_action read_options(options &opts, int argc, char **argv)
{
	dahtone_reading r;
	options_action action = options_run;
	int i = 1;

	dahtone_reading_start(&r);
	dahtone_default_settings(&opts.settings);
	opts.input = opts.output = opts.speed_text = nullptr;
	opts.force = opts.sync = opts.decode = opts.musicxml = opts.summary = false;
	opts.track_given = opts.morse_given = false;
	opts.koch = 0;
	opts.groups = 10;
	opts.group_size = 5;
	opts.seed = 0;
	opts.seed_given = opts.lesson_option_given = false;
	opts.groups_given = opts.humanize_given = false;
	opts.practice = DAHTONE_PRACTICE_KOCH;
	opts.practice_name = opts.charset = nullptr;
	opts.group_size_given = false;
	dahtone_default_decode_settings(&opts.decoding);
	while (i < argc && ((argv[i][0] == '-' && argv[i][1] != '\0') || is_slash_help(argv[i]))) {
		if (std::strcmp(argv[i], "--") == 0) {
			i++;
			break;
		}
		i = read_one(opts, r, action, argc, argv, i);
		if (i < 0)
			return options_bad;
	}
	if (action != options_run)
		return action;
	int operands = argc - i;
	if (opts.practice_name != nullptr && opts.decode) {
		say("--%s does not go with --decode: see dahtone --help", opts.practice_name);
		return options_bad;
	}
	// --seed also seeds --humanize's draws; the rest go only with a lesson.
	if (opts.practice_name == nullptr && opts.lesson_option_given &&
	    !(opts.seed_given && !opts.groups_given && !opts.group_size_given &&
	      opts.humanize_given)) {
		say("--groups, --group-size and --seed go only with --koch: see dahtone --help");
		return options_bad;
	}
	if (opts.decode && opts.musicxml) {
		say("--musicxml does not go with --decode: see dahtone --help");
		return options_bad;
	}
	if (opts.group_size_given && (opts.practice == DAHTONE_PRACTICE_CALLSIGNS ||
	                              opts.practice == DAHTONE_PRACTICE_WORDS)) {
		say("--group-size does not go with --%s: see dahtone --help", opts.practice_name);
		return options_bad;
	}
	if (opts.decode) {
		// The text goes to standard output unless named; there is no speed.
		if (operands < 1 || operands > 2)
			return options_usage;
		opts.input = argv[i];
		opts.output = operands == 2 ? argv[i + 1] : "-";
		return settle_decoding(opts, r) ? options_run : options_bad;
	}
	if (opts.track_given || opts.morse_given) {
		say("--%s goes only with --decode: see dahtone --help",
		    opts.track_given ? "track" : "morse");
		return options_bad;
	}
	if (opts.practice_name != nullptr) {
		// The output, and a speed after it; the generator's groups are plain text.
		if (operands < 1 || operands > 2)
			return options_usage;
		opts.output = argv[i];
		opts.speed_text = operands == 2 ? argv[i + 1] : nullptr;
		if (!take_score_name(opts))
			return options_bad;
		if (dahtone_reading_take(&r, "text", nullptr) &&
		    dahtone_reading_settle(&r, opts.speed_text, &opts.settings))
			return options_run;
		say_refusal(r);
		return options_bad;
	}
	if (operands < 2 || operands > 3)
		return options_usage;
	opts.input = argv[i];
	opts.output = argv[i + 1];
	opts.speed_text = operands == 3 ? argv[i + 2] : nullptr;
	if (!take_score_name(opts))
		return options_bad;
	if (dahtone_reading_settle(&r, opts.speed_text, &opts.settings))
		return options_run;
	say_refusal(r);
	return options_bad;
}
