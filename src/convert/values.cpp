// values: every option's value read from text, checked, and refused in words, for every caller.
#include <cstdint>
#include <cstring>

#include "commands/commands.h"
#include "convert/convert.h"
#include "convert/dahtone.h"
#include "convert/escape.h"
#include "convert/line_out.h"
#include "convert/speed.h"
#include "midi/notes.h"
#include "smf/smf.h"

// The C interface below reads options with these.
using dahtone::dash_units;
using dahtone::default_speed;
using dahtone::default_speed_text;
using dahtone::division;
using dahtone::escaped_unit;
using dahtone::escaped_unit_max;
using dahtone::finish;
using dahtone::line_out;
using dahtone::put;
using dahtone::put_number;
using dahtone::put_thousandths;
using dahtone::read_speed;
using dahtone::repeat_max;
using dahtone::tempo_for_speed;
using dahtone::tempo_max;
using dahtone::tempo_min;
using dahtone::title_max;
using dahtone::unit_denominators;
using dahtone::unit_ticks;
using dahtone::unit_ticks_of;
using dahtone::weight_max;
using dahtone::weight_min;

namespace
{

// Each option's place in the reading's records.
enum option_index {
	opt_wpm,
	opt_farnsworth,
	opt_tone,
	opt_note,
	opt_program,
	opt_velocity,
	opt_text,
	opt_bpm,
	opt_unit,
	opt_meter,
	opt_letter_gap,
	opt_word_gap,
	opt_align,
	opt_channel,
	opt_dash_note,
	opt_dash_velocity,
	opt_gate,
	opt_title,
	opt_lyrics,
	opt_repeat,
	opt_markers,
	opt_format,
	opt_alphabet,
	opt_weight,
	opt_standard,
	opt_commands,
	opt_ramp,
	opt_ramp_farnsworth,
	opt_octaves,
	opt_each,
	opt_accent,
	opt_accent_on,
	opt_bars,
	opt_swing,
	opt_swing_on,
	opt_beat,
	opt_humanize,
	opt_dash_units,
	option_count
};

constexpr dahtone_option option_table[option_count] = {
        {'w', "wpm", 1},         {'f', "farnsworth", 1},
        {'t', "tone", 1},        {'n', "note", 1},
        {'p', "program", 1},     {'v', "velocity", 1},
        {'x', "text", 0},        {'b', "bpm", 1},
        {'u', "unit", 1},        {'\0', "meter", 1},
        {'\0', "letter-gap", 1}, {'\0', "word-gap", 1},
        {'\0', "align", 1},      {'c', "channel", 1},
        {'\0', "dash-note", 1},  {'\0', "dash-velocity", 1},
        {'\0', "gate", 1},       {'\0', "title", 1},
        {'\0', "lyrics", 1},     {'\0', "repeat", 1},
        {'\0', "markers", 0},    {'\0', "format", 1},
        {'\0', "alphabet", 1},   {'\0', "weight", 1},
        {'\0', "standard", 1},   {'\0', "commands", 0},
        {'\0', "ramp", 1},       {'\0', "ramp-farnsworth", 1},
        {'\0', "octaves", 1},    {'\0', "each", 1},
        {'\0', "accent", 1},     {'\0', "accent-on", 1},
        {'\0', "bars", 1},       {'\0', "swing", 1},
        {'\0', "swing-on", 1},   {'\0', "beat", 1},
        {'\0', "humanize", 1},   {'\0', "dash-units", 1},
};
static_assert(option_count <= DAHTONE_OPTIONS_MAX, "the reading holds every option's text");

// Why a reading returned 0.
enum refusal_kind {
	refused_none,
	refused_value,                 // the value is not one the option takes
	refused_unknown,               // no option has that name
	refused_two_speeds,            // -w and the speed operand
	refused_two_pitches,           // -t and -n
	refused_farnsworth_up,         // -f above the character speed
	refused_two_tempos,            // -b and -w, or -b and the speed operand
	refused_off_grid,              // -f with musical time
	refused_unit_too_short,        // a unit whose quarter note passes MIDI's slowest tempo
	refused_too_fine,              // -f or -t past the thousandth that the settings keep
	refused_unfit,                 // settings the conversion would not take
	refused_short_word_gap,        // -f with a word gap below its own word space
	refused_ramp_bpm,              // --ramp with -b, whose tempo is in beats
	refused_ramp_format,           // a ramp in format 1, whose tempo map is the first track
	refused_ramp_no_farnsworth,    // --ramp-farnsworth without -f below the character speed
	refused_ramp_up,               // --ramp-farnsworth above the ramp's last character speed
	refused_each_morse,            // --each with Morse input, whose words are its gaps
	refused_accent_on_alone,       // --accent-on with no --accent
	refused_swing_on_alone,        // --swing-on with no --swing
	refused_dash_units_farnsworth, // --dash-units with -f, which counts the ITU's dashes
	refused_bars_repeat,           // --bars with --repeat: it repeats the message itself
	refused_bars_farnsworth,       // --bars with -f, whose silences leave the bars
};

constexpr uint32_t wpm_min = 1, wpm_max = 200;
constexpr uint32_t tone_min = 20, tone_max = 8000;
constexpr uint32_t bpm_min = 4, bpm_max = 1000;
constexpr uint32_t gap_min = 1, gap_max = 100;
constexpr unsigned meter_beats_max = 32, meter_unit_max = 32;
constexpr unsigned drum_channel = 9; // General MIDI's channel 10

// What each option is called in a refusal, and what it takes.
struct option_words {
	const char *what, *accepted;
};

constexpr char wpm_accepted[] = "a number from 1 to 200";

constexpr option_words option_wording[option_count] = {
        {"words per minute", wpm_accepted},
        {"Farnsworth speed", wpm_accepted},
        {"tone", "a frequency from 20 to 8000 Hz"},
        {"note", "a MIDI note from 0 to 127, or a name such as A4, C#5 or Bb3"},
        {"program", "a General MIDI voice from 1 to 128"},
        {"velocity", "a number from 1 to 127"},
        {"text", "no value"},
        {"beats per minute", "a number from 4 to 1000 quarter notes a minute"},
        {"unit", "a note value: 1/4, 1/8, 1/16, 1/32 or 1/64, or a triplet 1/12, 1/24 or 1/48"},
        {"meter", "a time signature such as 4/4, 3/4 or 6/8: 1 to 32 beats of 1/1 to 1/32"},
        {"letter gap", "a whole number of units from 1 to 100"},
        {"word gap", "a whole number of units from 1 to 100"},
        {"alignment", "beat or bar"},
        {"channel", "a MIDI channel from 1 to 16"},
        {"dash note", "a MIDI note from 0 to 127, or a name such as A4, C#5 or Bb3"},
        {"dash velocity", "a number from 1 to 127"},
        {"gate", "a percentage from 1 to 100"},
        {"title", "UTF-8 text of at most 16383 bytes, with no control characters"},
        {"lyrics", "utf-8, ascii or off"},
        {"repeat", "a whole number of times from 1 to 10000"},
        {"markers", "no value"},
        {"format", "0 or 1"},
        {"alphabet",
         "latin, greek, cyrillic, russian, ukrainian, hebrew, arabic, persian or wabun"},
        {"weight", "a whole percentage from 10 to 90"},
        {"standard", "paris or codex"},
        {"commands", "no value"},
        {"ramp", wpm_accepted},
        {"Farnsworth ramp", wpm_accepted},
        {"octave convention", "scientific or yamaha"},
        {"number of times each word", "a whole number of times from 1 to 100"},
        {"accent", "a velocity from 1 to 127"},
        {"accent's notes", "bar, beat or letter"},
        {"number of bars", "a whole number of bars from 1 to 10000"},
        {"swing", "a whole percentage from 50 (straight) to 75"},
        {"swing's notes", "8 or 16: pairs of eighths or of 16ths"},
        {"beat", "a note value N/D of up to a whole note, D from 1 to 16: 1/4, 3/8 (a dotted "
                 "quarter), 1/8"},
        {"humanize", "a whole percentage from 1 to 50"},
        {"dash length", "a whole number of units from 2 to 4"},
};

// Every option has its name and its words: a table left short fails here.
constexpr bool every_option_worded()
{
	for (size_t i = 0; i < option_count; i++)
		if (option_table[i].name == nullptr || option_wording[i].what == nullptr ||
		    option_wording[i].accepted == nullptr)
			return false;
	return true;
}
static_assert(every_option_worded(), "an option without a name or words");

// A number as written: digits, and a point with any number of decimals. No
// sign, no exponent, whatever the locale. Kept as its digits, so that every
// decimal counts: leading zeros of the whole part and trailing zeros of the
// decimals are dropped, and nothing else.
struct decimal {
	const char *whole;
	size_t whole_len;
	const char *part;
	size_t part_len;
};

bool read_decimal(const char *text, decimal &d)
{
	const char *point = std::strchr(text, '.');
	const char *end = text + std::strlen(text);
	const char *whole_end = point != nullptr ? point : end;

	if (end - text == (point != nullptr ? 1 : 0))
		return false; // no digit at all
	for (const char *p = text; p != end; p++)
		if ((*p < '0' || *p > '9') && p != point)
			return false;
	d.whole = text;
	while (d.whole != whole_end && *d.whole == '0')
		d.whole++;
	d.whole_len = static_cast<size_t>(whole_end - d.whole);
	d.part = point != nullptr ? point + 1 : end;
	d.part_len = static_cast<size_t>(end - d.part);
	while (d.part_len > 0 && d.part[d.part_len - 1] == '0')
		d.part_len--;
	return true;
}

// -1, 0 or 1 as a is below, at or above b.
int compare(const decimal &a, const decimal &b)
{
	if (a.whole_len != b.whole_len)
		return a.whole_len < b.whole_len ? -1 : 1;
	int c = std::memcmp(a.whole, b.whole, a.whole_len);
	if (c != 0)
		return c < 0 ? -1 : 1;
	size_t n = a.part_len < b.part_len ? a.part_len : b.part_len;
	c = std::memcmp(a.part, b.part, n);
	if (c != 0)
		return c < 0 ? -1 : 1;
	return a.part_len == b.part_len ? 0 : a.part_len < b.part_len ? -1 : 1;
}

// -1, 0 or 1 as a is below, at or above num / den, for num below 10^18 and
// den below 10^17: a's digits against the quotient's, one at a time.
int compare(const decimal &a, uint64_t num, uint64_t den)
{
	uint64_t whole = 0, q = num / den, rem = num % den;

	if (a.whole_len > 18)
		return 1;
	for (size_t i = 0; i < a.whole_len; i++)
		whole = whole * 10 + static_cast<unsigned>(a.whole[i] - '0');
	if (whole != q)
		return whole < q ? -1 : 1;
	for (size_t i = 0; i < a.part_len; i++) {
		rem *= 10;
		unsigned digit = static_cast<unsigned>(rem / den),
		         mine = static_cast<unsigned>(a.part[i] - '0');
		rem %= den;
		if (mine != digit)
			return mine < digit ? -1 : 1;
	}
	return rem != 0 ? -1 : 0;
}

bool within(const decimal &d, uint32_t lo, uint32_t hi)
{
	return compare(d, lo, 1) >= 0 && compare(d, hi, 1) <= 0;
}

// d x 10^decimals, its further decimals dropped; d is at most 1000.
uint64_t truncated(const decimal &d, unsigned decimals)
{
	uint64_t v = 0;

	for (size_t i = 0; i < d.whole_len; i++)
		v = v * 10 + static_cast<unsigned>(d.whole[i] - '0');
	for (unsigned i = 0; i < decimals; i++)
		v = v * 10 + (i < d.part_len ? static_cast<unsigned>(d.part[i] - '0') : 0);
	return v;
}

// The value's decimal reading, which take() has checked already.
decimal decimal_of(const char *text)
{
	decimal d{};
	(void)read_decimal(text, d);
	return d;
}

constexpr uint64_t billion = 1000000000;

// a / (w x b) to the nearest whole, a half up, exact for any decimals of w
// (from 1 to 1000), for a below 10^9 and b at most 240. The billionths of w
// give it within one; w's digits settle it.
uint64_t rounded_quotient(uint64_t a, const decimal &w, uint64_t b)
{
	uint64_t wb = truncated(w, 9) * b;
	uint64_t k = (a * billion + wb / 2) / wb;

	// Below k - 1/2 (w above 2a / ((2k - 1) b)): one less.
	while (k > 1 && compare(w, 2 * a, (2 * k - 1) * b) > 0)
		k--;
	// At k + 1/2 or above: one more.
	while (compare(w, 2 * a, (2 * k + 1) * b) <= 0)
		k++;
	return k;
}

// A number within [lo, hi] that the settings keep in thousandths, which
// must hold it exactly: at most three decimals.
bool fits_thousandths(const decimal &d) { return d.part_len <= 3; }

uint32_t thousandths(const decimal &d) { return static_cast<uint32_t>(truncated(d, 3)); }

// Digits from text to end, any leading zeros among them: a whole number
// within [lo, hi].
bool read_whole(const char *text, const char *end, uint32_t lo, uint32_t hi, uint32_t &value)
{
	uint64_t v = 0;

	if (text == end)
		return false;
	for (const char *p = text; p != end; p++) {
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

bool read_whole(const char *text, uint32_t lo, uint32_t hi, uint32_t &value)
{
	return read_whole(text, text + std::strlen(text), lo, hi, value);
}

// N/D, each a whole number within its range.
bool read_fraction(const char *text, uint32_t n_hi, uint32_t d_hi, uint32_t &n, uint32_t &d)
{
	const char *slash = std::strchr(text, '/');

	return slash != nullptr && read_whole(text, slash, 1, n_hi, n) &&
	       read_whole(slash + 1, 1, d_hi, d);
}

using dahtone::octave_convention;
using dahtone::octaves_scientific;
using dahtone::octaves_yamaha;
using dahtone::read_note;

// The octave conventions' names, in octave_convention's order.
const char *const octave_names[] = {"scientific", "yamaha"};

// A note value 1/N of the table, as ticks of a unit.
bool read_unit(const char *text, uint16_t &ticks)
{
	uint32_t n, d;

	if (!read_fraction(text, 1, 64, n, d))
		return false;
	for (uint32_t u : unit_denominators)
		if (u == d) {
			ticks = static_cast<uint16_t>(unit_ticks_of(d));
			return true;
		}
	return false;
}

// A time signature N/D: 1 to 32 beats of a note from 1/1 to 1/32.
bool read_meter(const char *text, unsigned char &beats, unsigned char &unit)
{
	uint32_t n, d;

	if (!read_fraction(text, meter_beats_max, meter_unit_max, n, d) || (d & (d - 1)) != 0)
		return false;
	beats = static_cast<unsigned char>(n);
	unit = static_cast<unsigned char>(d);
	return true;
}

// ASCII letters alike in either case, whatever the locale.
bool same_word(const char *a, const char *b)
{
	for (; *a != '\0' && *b != '\0'; a++, b++)
		if ((*a >= 'A' && *a <= 'Z' ? *a | 0x20 : *a) !=
		    (*b >= 'A' && *b <= 'Z' ? *b | 0x20 : *b))
			return false;
	return *a == *b;
}

// One of a few words, in any case, as its index.
template <size_t n>
bool read_word(const char *text, const char *const (&words)[n], unsigned char &value)
{
	for (size_t i = 0; i < n; i++)
		if (same_word(text, words[i])) {
			value = static_cast<unsigned char>(i);
			return true;
		}
	return false;
}

bool read_byte(const char *text, uint32_t lo, uint32_t hi, unsigned char &value)
{
	uint32_t v;

	if (!read_whole(text, lo, hi, v))
		return false;
	value = static_cast<unsigned char>(v);
	return true;
}

// Text a player can print as it stands: UTF-8 whose every character a
// message would show unescaped.
bool shows_as_itself(const char *text)
{
	size_t n = std::strlen(text), used;
	char unit[escaped_unit_max];

	for (size_t i = 0; i < n; i += used)
		if (escaped_unit(text + i, n - i, unit, &used) != used ||
		    std::memcmp(unit, text + i, used) != 0)
			return false;
	return true;
}

int option_named(const char *name)
{
	for (int i = 0; i < option_count; i++)
		if (std::strcmp(option_table[i].name, name) == 0)
			return i;
	return -1;
}

bool read_number(const char *text, uint32_t lo, uint32_t hi)
{
	decimal d;
	return read_decimal(text, d) && within(d, lo, hi);
}

// The octave convention given, or scientific pitch.
octave_convention octaves_of(const dahtone_reading &r)
{
	unsigned char o = octaves_scientific;
	if (r.given[opt_octaves] != nullptr)
		(void)read_word(r.given[opt_octaves], octave_names, o);
	return static_cast<octave_convention>(o);
}

// A note as the convention given so far reads it. Before any convention is
// given, a name that only Yamaha's octaves read (C-2 to B-2) is held for the
// settling, which reads every note again by the convention given at last.
bool take_note(const dahtone_reading &r, const char *value, unsigned char &note)
{
	if (read_note(value, note, octaves_of(r)))
		return true;
	unsigned char held;
	return r.given[opt_octaves] == nullptr && read_note(value, held, octaves_yamaha);
}

// Reads one value into its record; false if the option does not take it.
// -w and -b are read again, digit by digit, once the unit is known.
bool read_value(dahtone_reading &r, int i, const char *value)
{
	dahtone_settings &s = r.settings;
	uint32_t v;

	switch (i) {
	case opt_wpm:
	case opt_farnsworth:
		return read_number(value, wpm_min, wpm_max);
	case opt_tone:
		return read_number(value, tone_min, tone_max);
	case opt_note:
		return take_note(r, value, s.note);
	case opt_program:
		if (!read_whole(value, 1, 128, v))
			return false;
		s.program = static_cast<unsigned char>(v - 1); // General MIDI counts from 1
		return true;
	case opt_velocity:
		if (!read_whole(value, 1, 127, v))
			return false;
		s.velocity = static_cast<unsigned char>(v);
		return true;
	case opt_text:
		s.text = 1;
		return true;
	case opt_bpm:
		return read_number(value, bpm_min, bpm_max);
	case opt_unit:
		return read_unit(value, s.unit_ticks);
	case opt_meter:
		return read_meter(value, s.meter_beats, s.meter_unit);
	case opt_letter_gap:
		return read_byte(value, gap_min, gap_max, s.letter_gap);
	case opt_word_gap:
		return read_byte(value, gap_min, gap_max, s.word_gap);
	case opt_align: {
		static const char *const aligns[] = {"", "beat", "bar"};
		return *value != '\0' && read_word(value, aligns, s.align);
	}
	case opt_channel:
		if (!read_whole(value, 1, 16, v))
			return false;
		s.channel = static_cast<unsigned char>(v - 1); // musicians count from 1
		return true;
	case opt_dash_note:
		return take_note(r, value, s.dash_note);
	case opt_dash_velocity:
		return read_byte(value, 1, 127, s.dash_velocity);
	case opt_gate:
		return read_byte(value, 1, 100, s.gate);
	case opt_title:
		if (std::strlen(value) > title_max || !shows_as_itself(value))
			return false;
		s.title = *value != '\0' ? value : nullptr; // an empty name names nothing
		return true;
	case opt_markers:
		s.markers = 1;
		return true;
	case opt_repeat:
		return read_whole(value, 1, repeat_max, s.repeat);
	case opt_lyrics: {
		static const char *const modes[] = {"utf-8", "ascii", "off"};
		return read_word(value, modes, s.lyrics);
	}
	case opt_format:
		return read_byte(value, 0, 1, s.format);
	case opt_alphabet: {
		// In DAHTONE_ALPHABET_* order, then Russian, the Cyrillic table's.
		static const char *const alphabets[] = {"latin",     "greek",  "cyrillic",
		                                        "ukrainian", "hebrew", "arabic",
		                                        "persian",   "wabun",  "russian"};
		if (!read_word(value, alphabets, s.alphabet))
			return false;
		if (s.alphabet == DAHTONE_ALPHABET_WABUN + 1)
			s.alphabet = DAHTONE_ALPHABET_CYRILLIC;
		return true;
	}
	case opt_weight:
		return read_byte(value, weight_min, weight_max, s.weight);
	case opt_commands:
		s.commands = DAHTONE_COMMANDS_WPM;
		return true;
	case opt_each:
		return read_byte(value, 1, dahtone::each_max, s.each);
	case opt_dash_units:
		return read_byte(value, 2, 4, s.dash_units);
	case opt_humanize:
		return read_byte(value, 1, 50, s.humanize);
	case opt_beat: {
		uint32_t n, d;
		if (!read_fraction(value, 16, 16, n, d) || (d & (d - 1)) != 0 || n > d ||
		    4 * division * n % d != 0)
			return false;
		s.beat_ticks = static_cast<uint16_t>(4 * division * n / d);
		return true;
	}
	case opt_swing:
		return read_byte(value, 50, 75, s.swing);
	case opt_swing_on:
		return read_byte(value, 8, 16, s.swing_on) && (s.swing_on == 8 || s.swing_on == 16);
	case opt_bars:
		return read_whole(value, 1, dahtone::bars_max, s.bars);
	case opt_accent:
		return read_byte(value, 1, 127, s.accent);
	case opt_accent_on: {
		static const char *const notes[] = {"bar", "beat", "letter"}; // DAHTONE_ACCENT_*
		return read_word(value, notes, s.accent_on);
	}
	case opt_ramp:
	case opt_ramp_farnsworth:
		return read_number(value, wpm_min, wpm_max);
	case opt_standard: {
		static const char *const standards[] = {"paris", "codex"}; // DAHTONE_STANDARD_*
		return read_word(value, standards, s.standard);
	}
	case opt_octaves: {
		unsigned char o;
		return read_word(value, octave_names, o);
	}
	default:
		return false;
	}
}

int refuse(dahtone_reading &r, refusal_kind why, int option)
{
	r.refusal = why;
	r.refused = option;
	return 0;
}

bool given(const dahtone_reading &r, int i) { return r.given[i] != nullptr; }

// Options that put the notes on a musical grid, which Farnsworth spacing
// leaves; a longer word gap it takes.
bool on_the_grid(const dahtone_reading &r)
{
	return given(r, opt_bpm) || given(r, opt_unit) || given(r, opt_letter_gap) ||
	       given(r, opt_align) || given(r, opt_markers);
}

// With --bpm a unit is a 16th note unless told.
constexpr uint32_t bpm_default_unit = 16;

// Microseconds a quarter note at a number of beats a minute, rounded, a
// beat `beat_ticks` long (0: a quarter).
uint32_t tempo_for_bpm(const decimal &bpm, uint32_t beat_ticks)
{
	if (beat_ticks == 0 || beat_ticks == division)
		return static_cast<uint32_t>(rounded_quotient(60000000, bpm, 1));
	// 60,000,000 / BPM us a beat, division / beat_ticks of it a quarter:
	// 60,000,000 x 16 / (BPM x k) for a beat of k 64ths (15 ticks each).
	return static_cast<uint32_t>(
	        rounded_quotient(60000000 * (division / 15), bpm, beat_ticks / 15));
}

// The tempo that keeps a unit's length when it is `ticks` long rather than
// the plain 32nd note: its quarter note is that many units longer or
// shorter. Clamped up to tempo_min, as a speed's tempo is; may pass
// tempo_max, which the caller refuses.
uint32_t tempo_in(uint32_t plain_tempo, uint32_t ticks)
{
	if (ticks == unit_ticks)
		return plain_tempo;
	uint64_t t = (uint64_t{plain_tempo} * unit_ticks + ticks / 2) / ticks;
	if (t < tempo_min)
		return tempo_min;
	return t > tempo_max ? tempo_max + 1 : static_cast<uint32_t>(t);
}

// Microseconds a unit lasts at 1 WPM: PARIS's word is 50 units, CODEX's 60.
uint64_t unit_at_one_wpm(const dahtone_settings &s)
{
	return dahtone::unit_us_at_one_wpm(s.standard);
}

// As tempo_for_wpm(), for a unit of `ticks` and the settings' word, exact
// from every decimal.
uint32_t tempo_for_wpm_in(const decimal &wpm, uint32_t ticks, const dahtone_settings &s)
{
	// A unit is 1.2 s / WPM (PARIS), and division / ticks units make a quarter note.
	uint64_t t = rounded_quotient(unit_at_one_wpm(s) * division, wpm, ticks);
	return t > tempo_max ? tempo_max + 1 : static_cast<uint32_t>(t);
}

// A value is quoted up to this many bytes of it, then "...".
constexpr size_t quoted_max = 64;

// A value as typed, any byte a terminal would act on escaped, a long one cut
// after whole characters.
void put_quoted(line_out &o, const char *s)
{
	size_t n = std::strlen(s), used;
	char unit[escaped_unit_max];

	for (size_t i = 0; i < n; i += used) {
		size_t len = escaped_unit(s + i, n - i, unit, &used);
		if (i + used > quoted_max) {
			put(o, "...");
			return;
		}
		put(o, unit, len);
	}
}

// A number read as written, in its shortest form: 020.50 as 20.5.
void put_decimal(line_out &o, const decimal &d)
{
	if (d.whole_len == 0)
		put(o, "0");
	put(o, d.whole, d.whole_len);
	if (d.part_len > 0) {
		put(o, ".");
		put(o, d.part, d.part_len);
	}
}

// Upper-case hexadecimal, at least `width` digits.
void put_hex(line_out &o, uint32_t v, unsigned width)
{
	static const char hex[] = "0123456789ABCDEF";
	char digits[8];
	unsigned n = 0;

	do
		digits[sizeof digits - ++n] = hex[v & 0xF];
	while ((v >>= 4) != 0 || n < width);
	put(o, digits + sizeof digits - n, n);
}

void put_utf8(line_out &o, uint32_t code)
{
	char b[4];
	size_t n;

	if (code < 0x80) {
		b[0] = static_cast<char>(code);
		n = 1;
	} else if (code < 0x800) {
		b[0] = static_cast<char>(0xC0 | code >> 6);
		n = 2;
	} else if (code < 0x10000) {
		b[0] = static_cast<char>(0xE0 | code >> 12);
		n = 3;
	} else {
		b[0] = static_cast<char>(0xF0 | code >> 18);
		n = 4;
	}
	for (size_t k = 1; k < n; k++)
		b[k] = static_cast<char>(0x80 | (code >> (6 * (n - 1 - k)) & 0x3F));
	put(o, b, n);
}

} // namespace

const dahtone_option *dahtone_options(size_t *count)
{
	*count = option_count;
	return option_table;
}

void dahtone_reading_start(dahtone_reading *r)
{
	*r = dahtone_reading{};
	dahtone_default_settings(&r->settings);
	r->refused = -1;
}

int dahtone_reading_take(dahtone_reading *r, const char *name, const char *value)
{
	int i = option_named(name);

	if (i < 0)
		return refuse(*r, refused_unknown, -1);
	if (value == nullptr)
		value = "";
	r->given[i] = value;
	if (!read_value(*r, i, value))
		return refuse(*r, refused_value, i);
	if (i == opt_tone && !fits_thousandths(decimal_of(value)))
		return refuse(*r, refused_too_fine, i);
	return 1;
}

namespace
{

// The ramps' ends, as -w and -f are read: exact from every decimal.
bool settle_ramps(dahtone_reading &r)
{
	dahtone_settings &s = r.settings;
	const bool ramp = given(r, opt_ramp), farnsworth_ramp = given(r, opt_ramp_farnsworth);

	if ((ramp || farnsworth_ramp) && given(r, opt_bpm))
		return refuse(r, refused_ramp_bpm, ramp ? opt_ramp : opt_ramp_farnsworth);
	if ((ramp || farnsworth_ramp) && s.format == 1)
		return refuse(r, refused_ramp_format, ramp ? opt_ramp : opt_ramp_farnsworth);
	if (ramp) {
		s.ramp_tempo = tempo_for_wpm_in(decimal_of(r.given[opt_ramp]), s.unit_ticks, s);
		if (s.ramp_tempo > tempo_max)
			return refuse(r, refused_unit_too_short, opt_unit);
	}
	if (!farnsworth_ramp)
		return true;
	if (s.farnsworth == 0)
		return refuse(r, refused_ramp_no_farnsworth, opt_ramp_farnsworth);
	decimal f = decimal_of(r.given[opt_ramp_farnsworth]);
	int against = ramp                ? compare(f, decimal_of(r.given[opt_ramp]))
	              : given(r, opt_wpm) ? compare(f, decimal_of(r.given[opt_wpm]))
	                                  : compare(f, r.character_thousandths, 1000);
	if (against >= 0)
		return refuse(r, refused_ramp_up, opt_ramp_farnsworth);
	if (!fits_thousandths(f))
		return refuse(r, refused_too_fine, opt_ramp_farnsworth);
	s.ramp_farnsworth = thousandths(f);
	return true;
}

} // namespace

int dahtone_reading_settle(dahtone_reading *r, const char *speed, dahtone_settings *settings)
{
	dahtone_settings &s = r->settings;
	uint64_t wpm = 0; // thousandths, as the operand gives them: it may be huge

	s.octaves = octaves_of(*r);
	if (given(*r, opt_note) && !read_note(r->given[opt_note], s.note, octaves_of(*r)))
		return refuse(*r, refused_value, opt_note);
	if (given(*r, opt_dash_note) &&
	    !read_note(r->given[opt_dash_note], s.dash_note, octaves_of(*r)))
		return refuse(*r, refused_value, opt_dash_note);
	if (given(*r, opt_wpm) && speed != nullptr)
		return refuse(*r, refused_two_speeds, opt_wpm);
	if (given(*r, opt_bpm) && (given(*r, opt_wpm) || speed != nullptr))
		return refuse(*r, refused_two_tempos, opt_bpm);
	if (given(*r, opt_tone) && given(*r, opt_note))
		return refuse(*r, refused_two_pitches, opt_tone);
	if (given(*r, opt_farnsworth) && on_the_grid(*r))
		return refuse(*r, refused_off_grid, opt_farnsworth);
	if (given(*r, opt_farnsworth) && given(*r, opt_word_gap) &&
	    s.word_gap < dahtone::farnsworth_word_units)
		return refuse(*r, refused_short_word_gap, opt_word_gap);
	if (given(*r, opt_bpm) && !given(*r, opt_unit))
		s.unit_ticks = unit_ticks_of(bpm_default_unit);
	if (given(*r, opt_bpm)) {
		s.tempo = tempo_for_bpm(decimal_of(r->given[opt_bpm]), s.beat_ticks);
	} else if (given(*r, opt_wpm)) {
		s.tempo = tempo_for_wpm_in(decimal_of(r->given[opt_wpm]), s.unit_ticks, s);
	} else {
		int32_t v = read_speed(speed != nullptr ? speed : default_speed_text);
		s.tempo = tempo_in(tempo_for_speed(v), s.unit_ticks);
		// A speed's unit is 50,000,000 / 8v us: WPM is 9.6 s (PARIS) or 8 s
		// (CODEX) over it.
		uint64_t per_speed = unit_at_one_wpm(s) * 8 / 50000;
		wpm = per_speed * static_cast<uint64_t>(v <= 0 ? default_speed : v);
	}
	if (s.tempo > tempo_max)
		return refuse(*r, refused_unit_too_short, opt_unit);
	if (given(*r, opt_bpm) || given(*r, opt_meter))
		s.time_signature = 1;
	if (s.channel == drum_channel && !given(*r, opt_program))
		s.program = DAHTONE_NO_PROGRAM;
	if (given(*r, opt_farnsworth)) {
		// Against the character speed as given, to its last decimal.
		decimal f = decimal_of(r->given[opt_farnsworth]);
		int against = given(*r, opt_wpm) ? compare(f, decimal_of(r->given[opt_wpm]))
		                                 : compare(f, wpm, 1000);
		r->character_thousandths = wpm;
		if (against > 0)
			return refuse(*r, refused_farnsworth_up, opt_farnsworth);
		// At the character speed it stretches nothing, and needs no carrying.
		if (against < 0 && !fits_thousandths(f))
			return refuse(*r, refused_too_fine, opt_farnsworth);
		s.farnsworth = against < 0 ? thousandths(f) : 0;
	}
	if (given(*r, opt_tone))
		dahtone_pitch_for_tone(thousandths(decimal_of(r->given[opt_tone])), &s.note,
		                       &s.bend);
	if (given(*r, opt_commands) && given(*r, opt_bpm))
		s.commands = DAHTONE_COMMANDS_BPM;
	if (!settle_ramps(*r))
		return 0;
	if (s.each > 1 && !s.text)
		return refuse(*r, refused_each_morse, opt_each);
	if (given(*r, opt_bars) && given(*r, opt_repeat))
		return refuse(*r, refused_bars_repeat, opt_bars);
	if (given(*r, opt_bars) && given(*r, opt_farnsworth))
		return refuse(*r, refused_bars_farnsworth, opt_bars);
	if (given(*r, opt_dash_units) && s.dash_units != dash_units && given(*r, opt_farnsworth))
		return refuse(*r, refused_dash_units_farnsworth, opt_dash_units);
	if (given(*r, opt_swing_on) && !given(*r, opt_swing))
		return refuse(*r, refused_swing_on_alone, opt_swing_on);
	if (given(*r, opt_accent_on) && !given(*r, opt_accent))
		return refuse(*r, refused_accent_on_alone, opt_accent_on);
	// What is settled here is what a conversion takes, or it is not settled.
	if (!dahtone::settings_fit(s))
		return refuse(*r, refused_unfit, -1);
	*settings = s;
	return 1;
}

const char *dahtone_reading_refused(const dahtone_reading *r)
{
	if (r->refusal == refused_none || r->refused < 0 || r->refused >= option_count)
		return nullptr;
	return option_table[r->refused].name;
}

size_t dahtone_reading_message(const dahtone_reading *r, char *buf, size_t cap)
{
	line_out o{buf, cap, 0};
	const int i = r->refused;

	switch (r->refusal) {
	case refused_value:
		put(o, "bad ");
		put(o, option_wording[i].what);
		put(o, " '");
		put_quoted(o, r->given[i]);
		put(o, "': want ");
		if ((i == opt_note || i == opt_dash_note) && octaves_of(*r) == octaves_yamaha)
			put(o, "a MIDI note from 0 to 127, a General MIDI drum, or a name from C-2 "
			       "to G8 "
			       "such as A3, C#4 or Bb2 (Yamaha's octaves: C3 is 60)");
		else
			put(o, option_wording[i].accepted);
		break;
	case refused_unknown:
		put(o, "no such option");
		break;
	case refused_two_speeds:
		put(o, "-w and the speed operand both set the speed: give one of them");
		break;
	case refused_two_pitches:
		put(o, "-t and -n both set the pitch: give one of them");
		break;
	case refused_two_tempos:
		put(o, given(*r, opt_wpm)
		               ? "-b and -w both set the speed: give one of them"
		               : "-b and the speed operand both set the speed: give one of them");
		break;
	case refused_off_grid:
		put(o, "-f does not go with -b, -u, --letter-gap, --align or --markers: "
		       "Farnsworth spacing stretches silences off the beat");
		break;
	case refused_short_word_gap:
		put(o, "bad word gap '");
		put_quoted(o, r->given[opt_word_gap]);
		put(o, "': with -f want a whole number of units from 7 to 100, Farnsworth's word "
		       "space and more");
		break;
	case refused_unit_too_short:
		put(o, "bad unit '");
		put_quoted(o, r->given[opt_unit] != nullptr ? r->given[opt_unit] : "1/32");
		put(o,
		    "': at this speed its quarter note would be slower than a MIDI file's slowest "
		    "tempo; want a longer unit");
		break;
	case refused_farnsworth_up:
		put(o, "bad Farnsworth speed '");
		put_quoted(o, r->given[i]);
		put(o, "': want at most the character speed, ");
		if (given(*r, opt_wpm))
			put_decimal(o, decimal_of(r->given[opt_wpm]));
		else
			put_thousandths(o, r->character_thousandths);
		put(o, " WPM");
		break;
	case refused_too_fine:
		put(o, "bad ");
		put(o, option_wording[i].what);
		put(o, " '");
		put_quoted(o, r->given[i]);
		put(o, i == opt_tone ? "': want at most three decimals, a thousandth of a hertz"
		                     : "': want at most three decimals, a thousandth of a word per "
		                       "minute");
		break;
	case refused_unfit:
		put(o, "these settings do not go together");
		break;
	case refused_bars_repeat:
		put(o, "--bars does not go with --repeat: it repeats the message to fill the bars");
		break;
	case refused_bars_farnsworth:
		put(o, "--bars does not go with -f: Farnsworth spacing stretches silences off the "
		       "beat");
		break;
	case refused_dash_units_farnsworth:
		put(o, "--dash-units does not go with -f: Farnsworth spacing counts the ITU's "
		       "3-unit dashes");
		break;
	case refused_swing_on_alone:
		put(o, "--swing-on goes with --swing, how much it swings");
		break;
	case refused_accent_on_alone:
		put(o, "--accent-on goes with --accent, the accent's velocity");
		break;
	case refused_each_morse:
		put(o, "--each goes with plain text (-x): Morse input's words are its own");
		break;
	case refused_ramp_bpm:
		put(o, "--ramp and --ramp-farnsworth go with a speed in words per minute, not with "
		       "-b");
		break;
	case refused_ramp_format:
		put(o,
		    "--ramp and --ramp-farnsworth do not go with --format 1: a format 1 file keeps "
		    "its tempo in its first track");
		break;
	case refused_ramp_no_farnsworth:
		put(o, "--ramp-farnsworth goes with -f below the character speed: it ramps from "
		       "there");
		break;
	case refused_ramp_up:
		put(o, "bad Farnsworth ramp '");
		put_quoted(o, r->given[i]);
		put(o, "': want less than the last word's character speed, ");
		if (given(*r, opt_ramp))
			put_decimal(o, decimal_of(r->given[opt_ramp]));
		else if (given(*r, opt_wpm))
			put_decimal(o, decimal_of(r->given[opt_wpm]));
		else
			put_thousandths(o, r->character_thousandths);
		put(o, " WPM");
		break;
	default:
		break;
	}
	return finish(o);
}

namespace
{

// Why a command in the text was not taken.
void put_command_problem(line_out &o, unsigned char letter, dahtone::command_fault fault)
{
	const char name[] = {'|', static_cast<char>(letter), '\0'};

	if (letter < 'A' || (letter > 'Z' && letter < 'a') || letter > 'z') {
		put(o, "a '|' with no command letter after it");
		return;
	}
	switch (fault) {
	case dahtone::command_unknown:
		put(o, "no such command ");
		put(o, name);
		return;
	case dahtone::command_no_value:
	case dahtone::command_out_of_range:
		put(o, "bad ");
		put(o, name);
		put(o, ": want ");
		put(o, dahtone::command_accepted(letter));
		return;
	case dahtone::command_needs_grid:
		put(o, "|b goes with -b: in words per minute the speed is |w");
		return;
	case dahtone::command_off_grid:
		put(o, letter == 'w'
		               ? "|w does not go with -b: the tempo is |b"
		               : "|e does not go with -b, -u, --letter-gap, --align or "
		                 "--markers: Farnsworth spacing stretches silences off the beat");
		return;
	case dahtone::command_in_format_1:
		put(o, name);
		put(o, " changes the tempo, which a format 1 file keeps in its first track");
		return;
	case dahtone::command_above_speed:
		put(o, "bad |e: want at most the character speed");
		return;
	default:
		put(o, name);
		return;
	}
}

} // namespace

size_t dahtone_problem_message(const dahtone_problem *p, char *buf, size_t cap)
{
	line_out o{buf, cap, 0};

	put_number(o, p->line);
	put(o, ":");
	put_number(o, p->column);
	if (p->not_utf8 == DAHTONE_PROBLEM_COMMAND) {
		put(o, ": ");
		put_command_problem(o, static_cast<unsigned char>(p->code & 0xFF),
		                    static_cast<dahtone::command_fault>(p->code >> 8));
		put(o, ", left out");
	} else if (p->not_utf8) {
		put(o, ": byte 0x");
		put_hex(o, p->code, 2);
		put(o, " is not UTF-8, left out");
	} else if (dahtone::shown_by_its_code(p->code)) {
		put(o, ": no Morse code for U+");
		put_hex(o, p->code, 4);
		put(o, ", left out");
	} else {
		put(o, ": no Morse code for '");
		put_utf8(o, p->code);
		put(o, "' (U+");
		put_hex(o, p->code, 4);
		put(o, "), left out");
	}
	return finish(o);
}

size_t dahtone_more_left_out_message(uint64_t more, char *buf, size_t cap)
{
	line_out o{buf, cap, 0};

	put_number(o, more);
	put(o, more == 1 ? " more character left out" : " more characters left out");
	return finish(o);
}
