// convert: header, prologue, events, closing silence, End of Track, length check.
#include "convert/convert.h"

#include <cstring>

#include "convert/line_out.h"
#include "convert/speed.h"
#include "smf/smf.h"

namespace dahtone
{

static_assert(int{lyrics_as_written} == DAHTONE_LYRICS_UTF8 &&
                      int{lyrics_ascii} == DAHTONE_LYRICS_ASCII &&
                      int{lyrics_none} == DAHTONE_LYRICS_OFF,
              "the lyrics settings are the text reader's");
static_assert(int{alphabet_latin} == DAHTONE_ALPHABET_LATIN &&
                      int{alphabet_greek} == DAHTONE_ALPHABET_GREEK &&
                      int{alphabet_cyrillic} == DAHTONE_ALPHABET_CYRILLIC &&
                      int{alphabet_ukrainian} == DAHTONE_ALPHABET_UKRAINIAN &&
                      int{alphabet_hebrew} == DAHTONE_ALPHABET_HEBREW &&
                      int{alphabet_arabic} == DAHTONE_ALPHABET_ARABIC &&
                      int{alphabet_persian} == DAHTONE_ALPHABET_PERSIAN &&
                      int{alphabet_wabun} == DAHTONE_ALPHABET_WABUN,
              "the alphabet settings are the text reader's");

static bool is_unit(uint32_t ticks)
{
	for (uint32_t d : unit_denominators)
		if (ticks == unit_ticks_of(d))
			return true;
	return false;
}

static bool is_meter(unsigned beats, unsigned unit)
{
	return beats >= 1 && beats <= 32 && unit >= 1 && unit <= 32 && (unit & (unit - 1)) == 0;
}

static bool title_fits(const char *title)
{
	return title == nullptr || std::strlen(title) <= title_max;
}

// The grid's own settings, which Farnsworth spacing, stretching silences
// off it, takes none of: a unit of another note value, a letter gap, words
// aligned, markers at each word.
static bool on_the_grid(const dahtone_settings &s)
{
	return s.unit_ticks != unit_ticks || s.letter_gap != 0 || s.align != DAHTONE_ALIGN_NONE ||
	       s.markers != 0;
}

// Musical time and the plain rules are checked alike; Farnsworth spacing
// takes none of the grid's own settings but a word gap at least its own word
// space, which it lengthens.
static bool rhythm_fits(const dahtone_settings &s)
{
	bool grid = on_the_grid(s) || (s.word_gap != 0 && s.word_gap < farnsworth_word_units);
	return is_unit(s.unit_ticks) && s.channel <= 15 &&
	       (s.dash_note <= 127 || s.dash_note == DAHTONE_AS_DOT) &&
	       ((s.dash_velocity >= 1 && s.dash_velocity <= 127) ||
	        s.dash_velocity == DAHTONE_AS_DOT) &&
	       s.gate >= 1 && s.gate <= 100 && s.letter_gap <= 100 && s.word_gap <= 100 &&
	       is_meter(s.meter_beats, s.meter_unit) && s.time_signature <= 1 &&
	       s.align <= DAHTONE_ALIGN_BAR && s.lyrics <= DAHTONE_LYRICS_OFF &&
	       title_fits(s.title) && s.format <= 1 && !(grid && s.farnsworth != 0) &&
	       s.markers <= 1 && s.repeat >= 1 && s.repeat <= repeat_max &&
	       s.weight >= weight_min && s.weight <= weight_max;
}

// The units of characters in the word the Farnsworth speed counts by.
static unsigned character_units(const dahtone_settings &s)
{
	return s.standard == DAHTONE_STANDARD_CODEX ? codex_character_units : paris_character_units;
}

// A ramp ends at a tempo a file can hold, with Farnsworth spacing that fits
// at both ends (and so at every word between), and not in format 1, whose
// tempo map is its first track.
static bool ramps_fit(const dahtone_settings &s)
{
	const uint32_t end_tempo = s.ramp_tempo != 0 ? s.ramp_tempo : s.tempo;
	const uint32_t end_farnsworth = s.ramp_farnsworth != 0 ? s.ramp_farnsworth : s.farnsworth;

	if (s.ramp_tempo == 0 && s.ramp_farnsworth == 0)
		return true;
	return s.ramp_tempo <= tempo_max && s.format == 0 && s.commands != DAHTONE_COMMANDS_BPM &&
	       (s.ramp_farnsworth == 0 || s.farnsworth != 0) &&
	       (end_farnsworth == 0 ||
	        farnsworth_fits(end_tempo, end_farnsworth, character_units(s)));
}

bool settings_fit(const dahtone_settings &s)
{
	return s.commands <= DAHTONE_COMMANDS_BPM && s.octaves <= 1 && ramps_fit(s) &&
	       s.each >= 1 && s.each <= each_max && (s.each == 1 || s.text) && s.accent <= 127 &&
	       s.accent_on <= DAHTONE_ACCENT_LETTER && s.bars <= bars_max &&
	       (s.swing == 0 || (s.swing >= 50 && s.swing <= 75)) &&
	       (s.swing_on == 8 || s.swing_on == 16) && s.beat_ticks <= 4 * division &&
	       s.humanize <= 50 && s.dash_units >= 2 && s.dash_units <= 4 &&
	       !(s.dash_units != dash_units && s.farnsworth != 0) &&
	       !(s.bars != 0 && (s.repeat != 1 || s.farnsworth != 0)) && s.tempo >= tempo_min &&
	       s.tempo <= tempo_max && s.note <= 127 && s.velocity >= 1 && s.velocity <= 127 &&
	       (s.program <= 127 || s.program == DAHTONE_NO_PROGRAM) && s.text <= 1 &&
	       s.alphabet <= DAHTONE_ALPHABET_WABUN && s.bend <= bend_max &&
	       s.standard <= DAHTONE_STANDARD_CODEX &&
	       (s.farnsworth == 0 || farnsworth_fits(s.tempo, s.farnsworth, character_units(s))) &&
	       rhythm_fits(s);
}

// What opens the file, from the settings.
static track_opening opening_of(const dahtone_settings &s)
{
	track_opening o = plain_opening(s.tempo, s.program, s.bend);
	o.channel = s.channel;
	o.format = s.format;
	if (s.time_signature) {
		o.meter_beats = s.meter_beats;
		o.meter_unit = s.meter_unit;
	}
	if (s.title != nullptr && s.title[0] != '\0') {
		o.title = reinterpret_cast<const unsigned char *>(s.title);
		o.title_len = std::strlen(s.title);
	}
	return o;
}

// Musical time, from the settings: a beat is a 1/meter_unit note.
static rhythm_settings rhythm_of(const dahtone_settings &s)
{
	const uint32_t bar = 4 * division / s.meter_unit * s.meter_beats;
	const uint32_t beat = s.beat_ticks != 0 ? s.beat_ticks : 4 * division / s.meter_unit;
	rhythm_settings r;

	r.unit = s.unit_ticks;
	r.channel = s.channel;
	r.dash = note_voice{s.dash_note == DAHTONE_AS_DOT ? s.note : s.dash_note,
	                    s.dash_velocity == DAHTONE_AS_DOT ? s.velocity : s.dash_velocity};
	r.gate = s.gate;
	r.letter_gap = s.letter_gap;
	r.word_gap = s.word_gap;
	r.align_ticks = s.align == DAHTONE_ALIGN_BEAT  ? beat
	                : s.align == DAHTONE_ALIGN_BAR ? bar
	                                               : 0;
	// The track ends on the grid it aligns to, so that a loop of it loops.
	r.end_ticks = s.align == DAHTONE_ALIGN_BEAT ? beat : s.align == DAHTONE_ALIGN_BAR ? bar : 0;
	r.weight = s.weight;
	r.dash_units = s.dash_units;
	r.humanize = s.humanize;
	r.humanize_seed = s.humanize_seed;
	r.swing = s.swing;
	r.swing_pair = s.swing_on == 16 ? division / 2 : division;
	r.accent = s.accent;
	r.accent_ticks = s.accent_on == DAHTONE_ACCENT_BAR    ? bar
	                 : s.accent_on == DAHTONE_ACCENT_BEAT ? beat
	                                                      : 0;
	return r;
}

// The units at least between two rounds of a repeated message.
static unsigned round_gap_of(const dahtone_settings &s)
{
	return s.word_gap != 0 ? s.word_gap : word_gap_units;
}

// The ticks of a bar of the settings' meter.
static uint64_t bar_ticks(const dahtone_settings &s)
{
	return uint64_t{4 * division / s.meter_unit} * s.meter_beats;
}

// What commands and ramps start from, from the settings.
static pace_settings pace_of(const dahtone_settings &s)
{
	pace_settings p;

	p.commands = s.commands != 0;
	p.by_bpm = s.commands == DAHTONE_COMMANDS_BPM;
	p.tempo_fixed = s.format == 1;
	p.no_farnsworth = on_the_grid(s) || s.commands == DAHTONE_COMMANDS_BPM;
	p.dash_note_own = s.dash_note != DAHTONE_AS_DOT;
	p.dash_velocity_own = s.dash_velocity != DAHTONE_AS_DOT;
	p.tempo = s.tempo;
	p.farnsworth = s.farnsworth;
	p.bend = s.bend;
	p.character_units = character_units(s);
	p.unit_at_one_wpm = unit_us_at_one_wpm(s.standard);
	p.ramp_tempo = s.ramp_tempo;
	p.ramp_farnsworth = s.ramp_farnsworth;
	p.octaves = s.octaves == 1 ? octaves_yamaha : octaves_scientific;
	return p;
}

dahtone_result conversion_begin(conversion &c, const dahtone_settings &settings)
{
	if (!settings_fit(settings))
		return DAHTONE_BAD_SETTINGS;
	c.settings = settings;
	converter_init(c.state, note_voice{settings.note, settings.velocity});
	converter_time(c.state, rhythm_of(settings));
	if (settings.markers)
		converter_mark_words(c.state, !settings.text);
	c.state.track_length = track_frame_length_for(opening_of(settings));
	c.note_data_at = smf_note_data_at(opening_of(settings));
	if (settings.farnsworth != 0)
		converter_stretch(c.state, settings.tempo, settings.farnsworth,
		                  character_units(settings));
	if (settings.commands != 0 || settings.ramp_tempo != 0 || settings.ramp_farnsworth != 0)
		converter_pace(c.state, pace_of(settings));
	c.census = settings.ramp_tempo != 0 || settings.ramp_farnsworth != 0 || settings.bars != 0;
	c.round_bars = 0;
	if (settings.bars != 0)
		converter_rounds_on(c.state, 0, round_gap_of(settings), 0);
	c.counted = 0;
	c.input_bytes = 0;
	c.problem_count = 0;
	c.kept_counted = false;
	c.census_done = false;
	text_begin(c.text, true, static_cast<text_lyrics>(settings.lyrics),
	           static_cast<text_alphabet>(settings.alphabet), settings.each);
	return DAHTONE_OK;
}

void conversion_look(conversion &c, const unsigned char *in, size_t n)
{
	for (size_t i = 0; c.input_bytes + i < smf_signature_bytes && i < n; i++)
		c.head[c.input_bytes + i] = in[i];
	c.input_bytes += n;
}

bool conversion_input_is_midi(const conversion &c)
{
	return c.input_bytes >= smf_signature_bytes && is_smf_signature(c.head);
}

uint32_t conversion_rounds(const conversion &c) { return c.settings.repeat; }

bool conversion_heard_nothing(const conversion &c)
{
	return !c.settings.text && c.input_bytes > 0 && !c.state.sounded;
}

// The one rule for a track's length, whichever pass finds it.
static bool track_fits(uint64_t track_length) { return track_length <= track_length_max; }

// What plain text left out, kept for the owner once the text has ended.
static void keep_text_problems(conversion &c)
{
	c.problem_count = c.text.problem_count;
	std::memcpy(c.problems, c.text.problems, sizeof c.problems);
}

// Morse input: the commands it could not take, as plain text's problems.
static void keep_command_problems(conversion &c)
{
	const pace_state &p = c.state.pace;

	c.problem_count = p.problem_count;
	for (size_t i = 0; i < command_problems_kept && i < p.problem_count; i++) {
		const command_problem &q = p.problems[i];
		c.problems[i] =
		        text_problem{text_bad_command, command_problem_code(q.letter, q.fault),
		                     q.line, q.column};
	}
}

bool conversion_count(conversion &c, const unsigned char *in, size_t n)
{
	if (c.settings.text && c.kept_counted)
		c.kept_counted = false; // conversion_keep() has read these
	else if (c.settings.text)
		text_feed(c.text, c.state, nullptr, in, n);
	else
		count_bytes(c.state, in, n);
	return track_fits(c.state.track_length);
}

size_t conversion_keep(conversion &c, unsigned char *buf, size_t n)
{
	if (!c.settings.text && c.settings.commands != 0)
		return n; // a command's bytes, and what ends it, all count
	if (!c.settings.text)
		return keep_bytes_that_matter(buf, n);
	// Which characters matter is known only by reading them all, with their
	// problems and places: the count reads them here.
	c.kept_counted = true;
	return text_keep(c.text, c.state, buf, n);
}

void conversion_next_round(conversion &c, byte_sink *out)
{
	if (c.settings.text)
		text_next_round(c.text, c.state, out);
	else
		converter_next_round(c.state, out, round_gap_of(c.settings));
	// What the round still holds goes out: the next event starts a round.
	if (c.settings.bars != 0) {
		word_end(c.state, out);
		converter_round_starts(c.state);
	}
}

// The end of a counting pass: what is left of the text, and what it left out.
static void count_to_end(conversion &c)
{
	if (c.settings.text) {
		text_end(c.text, c.state, nullptr);
		if (!c.census_done)
			keep_text_problems(c);
	}
	count_end(c.state);
	if (!c.settings.text && !c.census_done)
		keep_command_problems(c);
}

bool conversion_needs_census(const conversion &c) { return c.census; }

void conversion_recount(conversion &c)
{
	count_to_end(c);
	const uint64_t words = converter_words(c.state);
	const uint64_t extent = converter_extent(c.state);
	c.census = false;
	c.census_done = true;
	converter_begin_pass(c.state);
	converter_ramp(c.state, words);
	if (c.settings.bars != 0) {
		// Rounds of whole bars, as many as fill the file: one at least.
		const uint64_t bar = bar_ticks(c.settings);
		c.round_bars = extent == 0 ? 1 : (extent + bar - 1) / bar;
		const uint64_t rounds = c.settings.bars / c.round_bars;
		c.settings.repeat = rounds > 0 ? static_cast<uint32_t>(rounds) : 1;
		converter_rounds_on(c.state, c.round_bars * bar, round_gap_of(c.settings),
		                    static_cast<uint32_t>(c.settings.bars * bar));
	}
	c.state.track_length = track_frame_length_for(opening_of(c.settings));
	c.kept_counted = false;
	text_begin(c.text, false, static_cast<text_lyrics>(c.settings.lyrics),
	           static_cast<text_alphabet>(c.settings.alphabet), c.settings.each);
}

uint64_t conversion_round_bars(const conversion &c) { return c.round_bars; }

void conversion_keep_time(conversion &c) { converter_keep_time(c.state); }

// "1 bar", "2 bars" and the like.
static void put_count(line_out &o, uint64_t n, const char *one, const char *many)
{
	put_number(o, n);
	put(o, n == 1 ? one : many);
}

size_t conversion_length_message(const conversion &c, char *buf, size_t cap)
{
	const dahtone_settings &s = c.settings;
	const uint64_t ticks = converter_end_tick(c.state), bar = bar_ticks(s);
	const uint64_t beat = s.beat_ticks != 0 ? s.beat_ticks : 4 * division / s.meter_unit;
	const uint64_t bars = ticks / bar, beats = ticks % bar / beat, rest = ticks % bar % beat;
	const uint64_t us = converter_microseconds(c.state, s.tempo);
	line_out o{buf, cap, 0};

	put_count(o, bars, " bar", " bars");
	if (beats != 0) {
		put(o, rest != 0 ? ", " : " and ");
		put_count(o, beats, " beat", " beats");
	}
	if (rest != 0) {
		put(o, " and ");
		put_count(o, rest, " tick", " ticks");
	}
	put(o, " of ");
	put_number(o, s.meter_beats);
	put(o, "/");
	put_number(o, s.meter_unit);
	put(o, " (");
	put_count(o, ticks / beat, " beat", " beats");
	put(o, " of ");
	put_number(o, beat);
	put(o, " ticks), ");
	put_thousandths(o, (us + 500) / 1000);
	put(o, " seconds");
	return finish(o);
}

dahtone_result conversion_counted(conversion &c)
{
	count_to_end(c);
	if (c.settings.bars != 0 && c.round_bars > c.settings.bars)
		return DAHTONE_TOO_FEW_BARS;
	c.counted = c.state.track_length;
	return track_fits(c.counted) ? DAHTONE_OK : DAHTONE_TOO_LONG;
}

uint64_t conversion_file_size(const conversion &c) { return c.note_data_at + c.counted; }

void conversion_start_writing(conversion &c, byte_sink &out)
{
	converter_begin_pass(c.state);
	text_begin(c.text, false, static_cast<text_lyrics>(c.settings.lyrics),
	           static_cast<text_alphabet>(c.settings.alphabet), c.settings.each);
	write_file_prologue(out, static_cast<uint32_t>(c.counted), opening_of(c.settings));
}

void conversion_write(conversion &c, byte_sink &out, const unsigned char *in, size_t n)
{
	if (c.settings.text)
		text_feed(c.text, c.state, &out, in, n);
	else
		write_bytes(out, c.state, in, n);
}

// The end of the writing pass: what is left of the text, the closing
// silence and End of Track, drained.
static bool finish_track(conversion &c, byte_sink &out)
{
	if (c.settings.text)
		text_end(c.text, c.state, &out);
	write_track_epilogue(out, emit_end_gap(out, c.state));
	return sink_flush(out);
}

static dahtone_result sink_failure(const byte_sink &out)
{
	return out.error == sink_full ? DAHTONE_NO_ROOM : DAHTONE_SINK_FAILED;
}

dahtone_result conversion_finish(conversion &c, byte_sink &out)
{
	if (!finish_track(c, out))
		return sink_failure(out);
	if (sink_total(out) != conversion_file_size(c))
		return DAHTONE_CHANGED;
	return DAHTONE_OK;
}

void conversion_start_one_pass(conversion &c, byte_sink &out)
{
	write_file_prologue(out, 0, opening_of(c.settings));
}

bool conversion_write_one_pass(conversion &c, byte_sink &out, const unsigned char *in, size_t n)
{
	conversion_look(c, in, n);
	conversion_write(c, out, in, n);
	// As the counting pass has it: the events so far, and End of Track to come.
	return track_fits(sink_total(out) - c.note_data_at + track_epilogue_length);
}

dahtone_result conversion_finish_one_pass(conversion &c, byte_sink &out)
{
	bool flushed = finish_track(c, out);

	if (c.settings.text)
		keep_text_problems(c);
	else
		keep_command_problems(c);
	c.counted = sink_total(out) - c.note_data_at;
	if (!track_fits(c.counted))
		return DAHTONE_TOO_LONG;
	return flushed ? DAHTONE_OK : sink_failure(out);
}

void conversion_track_length(const conversion &c, unsigned char *bytes)
{
	put_track_length(bytes, static_cast<uint32_t>(c.counted));
}

uint64_t conversion_track_length_at(const conversion &c)
{
	return c.note_data_at - smf_track_length_bytes;
}

// The one-shot entry: both passes over a buffer.
static dahtone_result count_all(conversion &c, const dahtone_settings *settings,
                                const unsigned char *in, size_t n)
{
	dahtone_result r = conversion_begin(c, *settings);

	if (r != DAHTONE_OK)
		return r;
	for (int pass = 0; pass < 2; pass++) {
		for (uint32_t round = 0; round < conversion_rounds(c); round++) {
			if (round > 0)
				conversion_next_round(c, nullptr);
			if (!conversion_count(c, in, n))
				break;
		}
		if (!conversion_needs_census(c))
			break;
		conversion_recount(c);
	}
	return conversion_counted(c);
}

uint64_t conversion_left_out_count(const conversion &c) { return c.problem_count; }

size_t conversion_left_out_shown(const conversion &c)
{
	return c.problem_count < text_problems_kept ? static_cast<size_t>(c.problem_count)
	                                            : text_problems_kept;
}

dahtone_problem conversion_left_out(const conversion &c, size_t i)
{
	const text_problem &p = c.problems[i];
	return dahtone_problem{p.line, p.column, p.code,
	                       p.kind == text_bad_command ? DAHTONE_PROBLEM_COMMAND
	                                                  : p.kind == text_not_utf8};
}

} // namespace dahtone

// The C interface, global and with C linkage, over the conversion above.

void dahtone_default_settings(dahtone_settings *settings)
{
	settings->tempo = dahtone::tempo_for_speed(dahtone::default_speed);
	settings->note = dahtone::default_note;
	settings->velocity = dahtone::default_velocity;
	settings->program = dahtone::default_program;
	settings->text = 0;
	settings->bend = dahtone::bend_none;
	settings->farnsworth = 0;
	settings->unit_ticks = dahtone::unit_ticks;
	settings->channel = 0;
	settings->dash_note = DAHTONE_AS_DOT;
	settings->dash_velocity = DAHTONE_AS_DOT;
	settings->gate = 100;
	settings->weight = 50;
	settings->standard = DAHTONE_STANDARD_PARIS;
	settings->letter_gap = settings->word_gap = 0;
	settings->meter_beats = settings->meter_unit = 4;
	settings->time_signature = 0;
	settings->align = DAHTONE_ALIGN_NONE;
	settings->lyrics = DAHTONE_LYRICS_UTF8;
	settings->title = nullptr;
	settings->repeat = 1;
	settings->markers = 0;
	settings->format = 0;
	settings->alphabet = DAHTONE_ALPHABET_LATIN;
	settings->commands = DAHTONE_COMMANDS_OFF;
	settings->ramp_tempo = settings->ramp_farnsworth = 0;
	settings->octaves = 0;
	settings->each = 1;
	settings->accent = 0;
	settings->accent_on = DAHTONE_ACCENT_BAR;
	settings->bars = 0;
	settings->swing = 0;
	settings->beat_ticks = 0;
	settings->humanize = 0;
	settings->dash_units = dahtone::dash_units;
	settings->humanize_seed = 0;
	settings->swing_on = 8;
}

uint32_t dahtone_tempo_for_speed_text(const char *speed_text)
{
	return dahtone::tempo_for_speed(dahtone::read_speed(speed_text));
}

uint32_t dahtone_tempo_for_wpm(uint64_t billionths_wpm)
{
	return dahtone::tempo_for_wpm(billionths_wpm);
}

void dahtone_pitch_for_tone(uint32_t milli_hz, unsigned char *note, uint16_t *bend)
{
	dahtone::pitch_for_tone(milli_hz, *note, *bend);
}

uint64_t dahtone_text_problems(const unsigned char *in, size_t n, dahtone_problem *problems,
                               size_t max)
{
	dahtone::conversion
	        c; // on the caller's stack, as the one-shot entries keep theirs: reentrant
	dahtone_settings settings;

	dahtone_default_settings(&settings);
	settings.text = 1;
	if (dahtone::conversion_begin(c, settings) != DAHTONE_OK)
		return 0;
	dahtone::conversion_count(c, in, n);
	dahtone::conversion_counted(c);
	for (size_t i = 0; i < max && i < dahtone::conversion_left_out_shown(c); i++)
		problems[i] = dahtone::conversion_left_out(c, i);
	return c.problem_count;
}

dahtone_result dahtone_measure(const dahtone_settings *settings, const unsigned char *in, size_t n,
                               uint64_t *size)
{
	dahtone::conversion c;
	dahtone_result r = dahtone::count_all(c, settings, in, n);

	*size = r == DAHTONE_OK ? dahtone::conversion_file_size(c) : 0;
	return r;
}

dahtone_result dahtone_convert(const dahtone_settings *settings, const unsigned char *in, size_t n,
                               unsigned char *out, size_t cap, size_t *len)
{
	dahtone::conversion c;
	dahtone::byte_sink sink;
	dahtone_result r = dahtone::count_all(c, settings, in, n);

	*len = 0;
	if (r != DAHTONE_OK)
		return r;
	if (dahtone::conversion_file_size(c) > cap)
		return DAHTONE_NO_ROOM;
	dahtone::sink_open_memory(sink, out, cap);
	dahtone::conversion_start_writing(c, sink);
	for (uint32_t round = 0; round < dahtone::conversion_rounds(c); round++) {
		if (round > 0)
			dahtone::conversion_next_round(c, &sink);
		dahtone::conversion_write(c, sink, in, n);
	}
	r = dahtone::conversion_finish(c, sink);
	if (r == DAHTONE_OK)
		*len = sink.len;
	return r;
}
