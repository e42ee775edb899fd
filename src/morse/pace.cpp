// pace: commands in the text and speed ramps, as events where they stand.
#include "commands/commands.h"
#include "morse/morse.h"
#include "morse/placing.h"
#include "smf/smf.h"

namespace dahtone
{

void converter_pace(converter_state &state, const pace_settings &s)
{
	pace_state &p = state.pace;

	p = pace_state{};
	p.on = true;
	p.commands = s.commands;
	p.by_bpm = s.by_bpm;
	p.tempo_fixed = s.tempo_fixed;
	p.no_farnsworth = s.no_farnsworth;
	p.dash_note_own = s.dash_note_own;
	p.dash_velocity_own = s.dash_velocity_own;
	p.character_units = s.character_units;
	p.unit_at_one_wpm = s.unit_at_one_wpm;
	p.from_tempo = s.tempo;
	p.from_farnsworth = s.farnsworth;
	p.opening_bend = s.bend;
	p.voice = state.voice;
	p.dash = state.grid.dash;
	p.ramp_tempo = s.ramp_tempo;
	p.ramp_farnsworth = s.ramp_farnsworth;
	p.octaves = s.octaves;
	p.keep_problems = true;
	state.grid.on = true; // the fast loops know no changes
	pace_begin_pass(state);
}

uint64_t converter_words(const converter_state &state) { return state.pace.words; }

void converter_ramp(converter_state &state, uint64_t words)
{
	state.pace.words_total = words;
	state.pace.keep_problems = false; // the counting pass before has them
}

void pace_begin_pass(converter_state &state)
{
	pace_state &p = state.pace;

	p.tempo = p.from_tempo;
	p.farnsworth = p.from_farnsworth;
	p.bend = p.opening_bend;
	p.bend_ranged = p.opening_bend != bend_none;
	p.extra_word = 0;
	p.word_due = true;
	p.words = 0;
	p.tempo_from = 0;
	p.tempo_ticks = 0;
	p.running_broken = p.run_is_word = false;
	p.blanks = 0;
	p.line = p.column = 1;
	p.scan.open = false;
	state.voice = p.voice;
	state.grid.dash = p.dash;
	prepare_elements(state);
	state.stretch.on = false;
	if (p.farnsworth != 0)
		converter_stretch(state, p.tempo, p.farnsworth, p.character_units);
}

// a / b to the nearest whole, a half up.
static uint64_t nearest(wide_uint a, wide_uint b)
{
	return static_cast<uint64_t>((2 * a + b) / (2 * b));
}

// Ticks of silence that last us microseconds at a tempo.
static uint64_t ticks_of_us(uint64_t us, uint32_t tempo)
{
	return nearest(wide_uint{us} * division, tempo);
}

static void new_tempo(converter_state &state, byte_sink *out, uint32_t tempo)
{
	pace_state &p = state.pace;
	unsigned char e[change_bytes_max];

	if (tempo == p.tempo)
		return;
	put_change(state, out, e, put_track_change(e, change_tempo, 0, tempo));
	// The time so far at the tempo before, for the track's length.
	p.tempo_ticks += wide_uint{state.grid.now - p.tempo_from} * p.tempo;
	p.tempo_from = state.grid.now;
	// The change stands before the silence pending: |S in it keeps its time.
	state.grid.carry += ticks_of_us(p.silence_us, tempo);
	state.grid.carry -= ticks_of_us(p.silence_us, p.tempo);
	p.tempo = tempo;
	if (p.farnsworth != 0)
		converter_restretch(state, tempo, p.farnsworth, p.character_units);
}

static void new_farnsworth(converter_state &state, uint32_t milli_wpm)
{
	pace_state &p = state.pace;

	p.farnsworth = milli_wpm;
	converter_restretch(state, p.tempo, milli_wpm, p.character_units);
}

// Word i of n (from 0) on a ramp: its speed is the opening's and the end's
// mixed in proportion, evenly in words per minute, so its tempo (which is
// inverse to the speed) is t0 t1 (n - 1) / (t1 (n - 1 - i) + t0 i).
static uint32_t ramp_tempo_of(uint32_t t0, uint32_t t1, uint64_t i, uint64_t n)
{
	return static_cast<uint32_t>(nearest(wide_uint{t0} * t1 * (n - 1),
	                                     wide_uint{t1} * (n - 1 - i) + wide_uint{t0} * i));
}

static uint32_t ramp_farnsworth_of(uint32_t f0, uint32_t f1, uint64_t i, uint64_t n)
{
	return static_cast<uint32_t>(
	        nearest(wide_uint{f0} * (n - 1 - i) + wide_uint{f1} * i, n - 1));
}

void pace_word_start(converter_state &state, byte_sink *out)
{
	pace_state &p = state.pace;

	if (!p.word_due)
		return;
	p.word_due = false;
	p.words++;
	// The first word plays at the opening's speed; the census knows no end.
	if ((p.ramp_tempo == 0 && p.ramp_farnsworth == 0) || p.words == 1 || p.words_total < 2)
		return;
	const uint64_t n = p.words_total, i = p.words - 1 < n ? p.words - 1 : n - 1;
	if (state.hold.on)
		settle_boundary(state, out); // the word before goes out before the change
	if (p.ramp_tempo != 0)
		new_tempo(state, out, ramp_tempo_of(p.from_tempo, p.ramp_tempo, i, n));
	if (p.ramp_farnsworth != 0)
		new_farnsworth(state,
		               ramp_farnsworth_of(p.from_farnsworth, p.ramp_farnsworth, i, n));
}

void pace_note(converter_state &state, byte_sink *out)
{
	pace_state &p = state.pace;

	// Morse input's word gap takes the extra space in force as the word starts.
	if (p.run_is_word && p.extra_word != 0)
		add_plain_silence(state, p.extra_word);
	p.blanks = 0;
	p.run_is_word = false;
	pace_word_start(state, out);
}

void pace_word_gap(converter_state &state)
{
	if (state.pace.extra_word != 0)
		add_plain_silence(state, state.pace.extra_word);
	state.pace.word_due = true;
}

void pace_blank(converter_state &state, unsigned units)
{
	pace_state &p = state.pace;

	if (p.blanks < 2)
		p.blanks++;
	if (p.run_is_word || !state.grid.noted)
		return;
	// As a run of blanks reads: a word gap unless one space after a note.
	if (p.blanks == 2 || units != space_units) {
		p.run_is_word = true;
		p.word_due = true;
	}
}

// A voice for dots, and for dashes unless they have their own.
static void new_voice(converter_state &state, unsigned char note, unsigned char velocity)
{
	const pace_state &p = state.pace;

	state.voice = note_voice{note, velocity};
	if (!p.dash_note_own)
		state.grid.dash.note = note;
	if (!p.dash_velocity_own)
		state.grid.dash.velocity = velocity;
	prepare_elements(state);
}

static void new_bend(converter_state &state, byte_sink *out, uint16_t bend)
{
	pace_state &p = state.pace;
	const unsigned char channel = state.grid.status & 0x0F;
	unsigned char e[change_bytes_max];

	if (bend == p.bend)
		return;
	if (!p.bend_ranged)
		put_change(state, out, e, put_track_change(e, change_bend_range, channel, 0));
	p.bend_ranged = true;
	put_change(state, out, e, put_track_change(e, change_bend, channel, bend));
	p.bend = bend;
}

// The tempo for a whole number of words per minute in the run's unit.
static uint64_t tempo_of_wpm(const converter_state &state, uint32_t wpm)
{
	return nearest(uint64_t{state.pace.unit_at_one_wpm} * division,
	               uint64_t{wpm} * state.grid.unit);
}

static command_fault take_speed(converter_state &state, byte_sink *out, const command &c)
{
	const pace_state &p = state.pace;

	if (c.letter == 'b' && !p.by_bpm)
		return command_needs_grid;
	if (c.letter == 'w' && p.by_bpm)
		return command_off_grid;
	if (p.tempo_fixed)
		return command_in_format_1;
	const uint64_t tempo =
	        c.letter == 'b' ? nearest(60000000, c.value) : tempo_of_wpm(state, c.value);
	if (tempo < tempo_min || tempo > tempo_max)
		return command_out_of_range;
	new_tempo(state, out, static_cast<uint32_t>(tempo));
	return command_fine;
}

static command_fault take_farnsworth(converter_state &state, const command &c)
{
	const pace_state &p = state.pace;
	const uint32_t milli = c.value * 1000;

	if (p.no_farnsworth)
		return command_off_grid;
	if (farnsworth_numerator(p.tempo, milli, p.character_units) <
	    static_cast<int64_t>(farnsworth_denominator(p.tempo, milli)))
		return command_above_speed;
	new_farnsworth(state, milli);
	return command_fine;
}

command_fault converter_command(converter_state &state, byte_sink *out, const command &c)
{
	pace_state &p = state.pace;
	unsigned char e[change_bytes_max];

	if (state.hold.on)
		word_end(state, out); // what is held sounds as it was set
	switch (c.letter) {
	case 'w':
	case 'b':
		return take_speed(state, out, c);
	case 'e':
		return take_farnsworth(state, c);
	case 'f': {
		unsigned char note;
		uint16_t bend;
		pitch_for_tone(c.value * 1000, note, bend);
		new_voice(state, note, state.voice.velocity);
		new_bend(state, out, bend);
		return command_fine;
	}
	case 'n':
		new_voice(state, static_cast<unsigned char>(c.value), state.voice.velocity);
		new_bend(state, out, bend_none);
		return command_fine;
	case 'v':
		// A volume in percent of the loudest velocity, as trainers write it.
		new_voice(state, state.voice.note,
		          static_cast<unsigned char>(nearest(uint64_t{c.value} * 127, 100)));
		return command_fine;
	case 'p':
		put_change(
		        state, out, e,
		        put_track_change(e, change_program, state.grid.status & 0x0F, c.value - 1));
		return command_fine;
	case 'S':
		// Kept in time: a change of tempo after it in the same silence keeps it.
		state.grid.carry -= ticks_of_us(p.silence_us, p.tempo);
		p.silence_us += uint64_t{c.value} * 1000;
		state.grid.carry += ticks_of_us(p.silence_us, p.tempo);
		return command_fine;
	case 'W':
		p.extra_word = c.value;
		return command_fine;
	}
	return command_unknown;
}

command_fault converter_take_command(converter_state &state, byte_sink *out,
                                     const command_scan &scan)
{
	command c;
	command_fault f = command_read(scan, c, state.pace.octaves);

	return f == command_fine ? converter_command(state, out, c) : f;
}

// A command read whole: taken, or kept as a problem with its place.
static void take_scanned(converter_state &state, byte_sink *out)
{
	pace_state &p = state.pace;
	const command_fault f = converter_take_command(state, out, p.scan);

	if (f == command_fine || !p.keep_problems)
		return;
	if (p.problem_count < command_problems_kept)
		p.problems[p.problem_count] =
		        command_problem{p.scan.line, p.scan.column, p.scan.letter, f};
	p.problem_count++;
}

void pace_bytes(converter_state &state, byte_sink *out, const unsigned char *in, size_t n)
{
	pace_state &p = state.pace;

	for (size_t i = 0; i < n; i++) {
		const unsigned char b = in[i];
		const command_step step = command_next(p.scan, b);
		if (step == command_complete)
			take_scanned(state, out);
		if (step != command_took && b == command_mark)
			command_open(p.scan, p.line, p.column);
		else if (step != command_took && out != nullptr)
			write_byte(*out, state, b);
		else if (step != command_took)
			count_byte(state, b);
		// Columns are characters: a UTF-8 continuation byte takes none.
		if (b == '\n') {
			p.line++;
			p.column = 1;
		} else if ((b & 0xC0) != 0x80) {
			p.column++;
		}
	}
}

void pace_close_command(converter_state &state, byte_sink *out)
{
	if (command_next(state.pace.scan, 0) == command_complete)
		take_scanned(state, out);
}

} // namespace dahtone
