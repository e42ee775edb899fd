// morse: element events, written and counted by the same rules.
//
// An element event is a delta-time, then either a note (45 64, its length,
// 45 00) or, for the closing silence, two silent Note Ons one unit apart
// (45 00 1E 45 00). Only the first event of the track carries the Note On
// status byte 0x90; the rest use running status. A silence too long for one
// delta-time is split off first as filler events of max_gap_units each:
// FF FF FF 70, the status byte if still pending, 45 00.
#include "morse/morse.h"

#if DAHTONE_X86_KERNELS
#include <cpuid.h>
#endif

#include "morse/fast_tables.h"
#include "morse/kernels.h"
#include "morse/placing.h"
#include "smf/smf.h"

namespace dahtone
{

// Every kernel, in kernel_kind's order; only those the processor can run are
// ever taken.
static const morse_kernels kernel_table[kernel_kinds] = {
        {kernel_scalar, count_windows_scalar, write_chunks_scalar},
#if DAHTONE_X86_KERNELS
        {kernel_sse2, count_windows_sse2, write_chunks_sse2},
        {kernel_popcnt, count_windows_popcnt, write_chunks_sse2},
        {kernel_avx2, count_windows_avx2, write_chunks_avx2},
#endif
};

#if DAHTONE_X86_KERNELS
// The processor asked directly, three questions a conversion: on a virtual
// machine each cpuid is a trip to the hypervisor (4.5 us on the machine in
// docs/performance.md), and __builtin_cpu_supports() would have the start-up
// of every run ask dozens (0.15 ms there).
static unsigned x86_kernels()
{
	unsigned a, b, c, d, xcr0_low, xcr0_high;
	unsigned kinds = 1u << kernel_sse2;
	const unsigned last_leaf = __get_cpuid_max(0, nullptr);

	if (last_leaf < 1)
		return kinds;
	__cpuid(1, a, b, c, d);
	if ((c & bit_POPCNT) == 0)
		return kinds;
	kinds |= 1u << kernel_popcnt;
	if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0 || last_leaf < 7)
		return kinds;
	// AVX2 also needs the system to keep the YMM registers: XCR0's bits 1, 2.
	__asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
	(void)xcr0_high;
	__cpuid_count(7, 0, a, b, c, d);
	if ((xcr0_low & 6) == 6 && (b & bit_AVX2) != 0)
		kinds |= 1u << kernel_avx2;
	return kinds;
}
#endif

unsigned kernels_available()
{
	unsigned kinds = 1u << kernel_scalar;
#if DAHTONE_X86_KERNELS
	kinds |= x86_kernels();
#endif
	return kinds;
}

bool converter_use_kernels(converter_state &state, kernel_kind kind)
{
	if (kind >= kernel_kinds || (kernels_available() >> kind & 1) == 0)
		return false;
	state.kernels = kernel_table[kind];
	return true;
}

// The last kind the processor can run.
static kernel_kind best_kernels()
{
	const unsigned kinds = kernels_available();
	unsigned best = kernel_scalar;

	for (unsigned k = 0; k < kernel_kinds; k++)
		best = kinds >> k & 1 ? k : best;
	return static_cast<kernel_kind>(best);
}

void converter_init(converter_state &state, note_voice voice)
{
	state.grid = rhythm{};
	state.hold.on = false;
	state.grid.unit = unit_ticks;
	state.grid.status = note_on_status;
	state.grid.dash = voice;
	state.grid.gate = 100;
	state.grid.heavier = 0;
	state.grid.dash_length = dash_units;
	state.pace = pace_state{};
	converter_begin_pass(state);
	state.track_length = track_frame_length;
	state.voice = voice;
	prepare_elements(state);
	state.sounded = false;
	state.stretch.on = false;
	make_fast_events(state.events, voice);
	converter_use_kernels(state, best_kernels());
}

void converter_begin_pass(converter_state &state)
{
	state.gap_units = 0;
	state.status_pending = true;
	state.stretch.whole = state.stretch.part = state.stretch.base = 0;
	state.stretch.plain_units = 0;
	state.stretch.carried = 0;
	state.grid.now = state.grid.carry = 0;
	state.grid.owed = 0;
	state.grid.letter_due = true;
	state.grid.round_pending = false;
	state.grid.human.state = state.grid.humanize_seed;
	state.grid.word_pending = false;
	state.grid.noted = false;
	state.grid.run_bytes = 0;
	state.grid.run_units = 0;
	word_hold &h = state.hold;
	h.replaying = h.boundary = h.passing = h.full = false;
	h.text_len = h.held = h.lyrics_len = 0;
	if (state.pace.on)
		pace_begin_pass(state);
}

void converter_time(converter_state &state, const rhythm_settings &r)
{
	rhythm &g = state.grid;

	g.unit = r.unit;
	g.status = static_cast<unsigned char>(note_on_status | (r.channel & 0x0F));
	g.dash = r.dash;
	g.gate = r.gate;
	g.letter_gap = r.letter_gap;
	g.word_gap = r.word_gap;
	g.gaps_by_runs = r.letter_gap != 0 || r.word_gap != 0 || r.align_ticks != 0;
	g.align_ticks = r.align_ticks;
	g.end_ticks = r.end_ticks;
	g.heavier = weight_ticks(r.weight, r.unit);
	g.accent = r.accent;
	g.accent_ticks = r.accent_ticks;
	// Swing: the off-beat of a pair comes at `swing` percent of it, not half.
	g.swing_pair = r.swing > 50 ? r.swing_pair : 0;
	g.swing_delay = static_cast<uint32_t>((uint64_t{r.swing_pair} * r.swing + 50) / 100) -
	                r.swing_pair / 2;
	g.dash_length = r.dash_units;
	g.humanize = r.humanize;
	g.humanize_seed = r.humanize_seed;
	g.human.state = r.humanize_seed;
	g.on = g.accent != 0 || g.swing_pair != 0 || g.humanize != 0 ||
	       g.dash_length != dash_units || g.unit != unit_ticks || g.status != note_on_status ||
	       g.dash.note != state.voice.note || g.dash.velocity != state.voice.velocity ||
	       g.gate != 100 || g.gaps_by_runs || g.end_ticks != 0 || g.heavier != 0;
	prepare_elements(state);
}

void start_word(converter_state &state)
{
	word_hold &h = state.hold;

	if (h.on && !h.replaying)
		h.boundary = true; // the held word is whole
	else
		state.grid.word_pending = true;
}

static void take_run(converter_state &state);

void converter_next_round(converter_state &state, byte_sink *out, unsigned word_gap)
{
	if (state.pace.commands)
		pace_close_command(state, out);
	word_end(state, out);
	take_run(state);
	state.grid.noted = false;
	// Rounds that sound nothing need nothing between them, as in plain text.
	if (state.sounded && state.gap_units < word_gap) {
		unsigned short_by = static_cast<unsigned>(word_gap - state.gap_units);
		// Farnsworth stretches the plain word space of it, as add_word_space().
		unsigned stretched = short_by;
		if (state.stretch.on && word_gap > farnsworth_word_units)
			stretched = state.gap_units < farnsworth_word_units
			                    ? static_cast<unsigned>(farnsworth_word_units -
			                                            state.gap_units)
			                    : 0;
		add_silence(state, stretched);
		add_plain_silence(state, short_by - stretched);
	}
	if (state.pace.on && state.sounded)
		pace_word_gap(state);
	start_word(state);
}

bool farnsworth_fits(uint32_t tempo, uint32_t milli_wpm, unsigned character_units)
{
	return farnsworth_numerator(tempo, milli_wpm, character_units) > 0;
}

void converter_stretch(converter_state &state, uint32_t tempo, uint32_t milli_wpm,
                       unsigned character_units)
{
	silence_stretch &st = state.stretch;
	const uint64_t num =
	        static_cast<uint64_t>(farnsworth_numerator(tempo, milli_wpm, character_units));

	st.on = true;
	st.den = farnsworth_denominator(tempo, milli_wpm);
	for (unsigned u = 0; u < stretch_units_max; u++) {
		st.of_whole[u] = u * state.grid.unit * num / st.den;
		st.of_part[u] = u * state.grid.unit * num % st.den;
	}
}

// A tick's fraction n / d in 2^-32 of a tick, rounded down: what a change of
// spacing carries over, so that rounding never adds up across changes.
constexpr unsigned carried_bits = 32;

void converter_restretch(converter_state &state, uint32_t tempo, uint32_t milli_wpm,
                         unsigned character_units)
{
	silence_stretch &st = state.stretch;
	const uint64_t stretched_units = state.gap_units - st.plain_units;
	const wide_uint plain = wide_uint{st.plain_units} * state.grid.unit;
	// Where the last event stands, exactly: all the silence so far less
	// what is pending, in 1/den of a tick and then whole ticks and a rest.
	wide_uint at = 0, rest = 0, den = 1;
	const bool was_on = st.on;

	if (was_on) {
		const wide_uint old_num = st.of_whole[1] * st.den + st.of_part[1];
		at = wide_uint{st.whole} * st.den + st.part - plain * st.den -
		     wide_uint{stretched_units} * old_num;
		den = st.den;
		rest = at % den;
		at /= den;
	}
	// At or above the character speed the spacing is the characters' own.
	if (milli_wpm == 0 ||
	    farnsworth_numerator(tempo, milli_wpm, character_units) <=
	            static_cast<int64_t>(farnsworth_denominator(tempo, milli_wpm))) {
		st.on = false;
		return;
	}
	const uint64_t carried = st.carried + static_cast<uint64_t>((rest << carried_bits) / den);
	converter_stretch(state, tempo, milli_wpm, character_units);
	const uint64_t num =
	        static_cast<uint64_t>(farnsworth_numerator(tempo, milli_wpm, character_units));
	const wide_uint stretched = wide_uint{stretched_units} * state.grid.unit * num;
	st.whole =
	        static_cast<uint64_t>(at + plain + stretched / st.den) + (carried >> carried_bits);
	st.part = static_cast<uint64_t>(stretched % st.den);
	st.carried = static_cast<uint32_t>(carried);
	if (!was_on)
		st.base = 0; // no spacing before: the pending silence counts from here
}

// Adds the stretched length of u units to the running, exact silence.
static void stretch_add(silence_stretch &st, unsigned u)
{
	st.whole += st.of_whole[u];
	st.part += st.of_part[u];
	if (st.part >= st.den) {
		st.part -= st.den;
		st.whole++;
	}
}

// All stretched silence so far, rounded to the nearest tick: each event is
// placed from the exact running time, so rounding never adds up.
static uint64_t stretch_rounded(const silence_stretch &st)
{
	if (st.carried != 0) {
		const wide_uint half = wide_uint{st.den} << (carried_bits - 1);
		const wide_uint frac =
		        (wide_uint{st.part} << carried_bits) + wide_uint{st.carried} * st.den;
		return st.whole +
		       static_cast<uint64_t>(frac / (wide_uint{st.den} << carried_bits)) +
		       (frac % (wide_uint{st.den} << carried_bits) >= half ? 1 : 0);
	}
	return st.whole + (2 * st.part >= st.den ? 1 : 0);
}

void add_silence(converter_state &state, unsigned units)
{
	state.gap_units += units;
	if (state.stretch.on)
		stretch_add(state.stretch, units);
}

void add_plain_silence(converter_state &state, unsigned units)
{
	state.gap_units += units;
	state.stretch.plain_units += units;
	if (state.stretch.on)
		state.stretch.whole += uint64_t{units} * state.grid.unit;
}

void add_word_space(converter_state &state, unsigned units)
{
	if (!state.stretch.on || units <= farnsworth_word_units) {
		add_silence(state, units);
		return;
	}
	add_silence(state, farnsworth_word_units);
	add_plain_silence(state, units - farnsworth_word_units);
}

int32_t weight_ticks(unsigned weight, uint32_t unit)
{
	// (weight - 50) x unit / 50, rounded: a half is 25 over 50.
	const int64_t scaled = (int64_t{weight} - 50) * unit;
	const int64_t away = scaled < 0 ? -25 : 25;
	return static_cast<int32_t>((scaled + away) / 50);
}

// The silence pending before the next event, in ticks: the units of silence,
// and what the last note left of its element, less what its weighting took
// from the space after it. A track that ends on a mark ends where it does.
static uint64_t silence_ticks(const converter_state &state)
{
	uint64_t ticks = !state.stretch.on ? state.gap_units * state.grid.unit
	                                   : stretch_rounded(state.stretch) - state.stretch.base;
	ticks += state.grid.carry;
	return state.gap_units == 0 ? ticks : ticks - static_cast<uint64_t>(state.grid.owed);
}

// Before a note: adjacent symbols are one unit apart, less the weighting;
// the track's first event (or the first after a meta event) may start at 0.
static uint64_t note_silence_ticks(const converter_state &state)
{
	if (state.gap_units == 0)
		return (state.status_pending && !state.pace.running_broken ? 0 : state.grid.unit) +
		       state.grid.carry - static_cast<uint64_t>(state.grid.owed);
	return silence_ticks(state);
}

// Ticks from `at` to the next multiple of `step`.
static uint64_t ticks_up_to(uint64_t at, uint64_t step)
{
	uint64_t past = at % step;
	return past == 0 ? 0 : step - past;
}

// The silence before the next event, lengthened to the grid when the event
// starts a word; the track's clock moves on to the event.
static uint64_t place(converter_state &state, uint64_t ticks)
{
	rhythm &g = state.grid;

	if (!g.on) // the clock matters only on the grid
		return ticks;
	if (g.word_pending && g.align_ticks != 0)
		ticks += ticks_up_to(g.now + ticks, g.align_ticks);
	if (g.round_pending && g.round_ticks != 0)
		ticks += ticks_up_to(g.now + ticks, g.round_ticks);
	g.word_pending = g.round_pending = false;
	g.now += ticks;
	return ticks;
}

// A note's bytes after its delta and status byte: on, its length, off (a
// silent Note On); a dash with the dash's voice. A note sounds its share of
// the element, at least a tick.
constexpr unsigned element_bytes_max = 4 + 4;
static_assert(sizeof rhythm{}.element[0] == element_bytes_max, "room for a note's bytes");

// A mark's length, weighted; the lightest weighting leaves a fifth of a unit.
static uint64_t mark_ticks(const rhythm &g, unsigned units)
{
	if (units == dash_units)
		units = g.dash_length; // --dash-units
	return uint64_t{units} * g.unit + static_cast<uint64_t>(int64_t{g.heavier});
}

void prepare_elements(converter_state &state)
{
	rhythm &g = state.grid;

	for (unsigned k = 0; k < 2; k++) {
		const unsigned units = k == 0 ? dot_units : dash_units;
		const note_voice v = k == 0 ? state.voice : g.dash;
		// A gate cuts the sounding part of the mark, weighted.
		const uint64_t ticks = mark_ticks(g, units) * g.gate / 100;
		g.sounding[k] = ticks == 0 ? 1 : static_cast<uint32_t>(ticks);
		g.element_len[k] = static_cast<unsigned char>(
		        put_sounding_note(g.element[k], v, g.sounding[k]));
	}
}

static unsigned element_kind(unsigned units) { return units == dash_units ? 1 : 0; }

static unsigned put_element(unsigned char *dst, const converter_state &state, unsigned units)
{
	const unsigned k = element_kind(units);

	std::memcpy(dst, state.grid.element[k], element_bytes_max);
	return state.grid.element_len[k];
}

// A silence too long for one delta-time: filler events first, of
// filler_ticks each, then the event's own delta.
struct silence_split {
	uint64_t fillers;
	uint32_t delta;
};

static silence_split split_silence(uint64_t ticks)
{
	if (ticks <= var_len_max)
		return {0, static_cast<uint32_t>(ticks)};
	uint64_t n = (ticks - 1) / filler_ticks;
	return {n, static_cast<uint32_t>(ticks - n * filler_ticks)};
}

// The closing silence: what is pending, and on to the grid's end if asked.
static uint64_t closing_ticks(const converter_state &state)
{
	uint64_t ticks = silence_ticks(state);

	if (state.grid.end_ticks != 0)
		ticks += ticks_up_to(state.grid.now + ticks, state.grid.end_ticks);
	return ticks;
}

static bool closing_due(const converter_state &state, uint64_t ticks)
{
	return state.gap_units > 0 || ticks > 0;
}

// The closing event's second silent Note On ends the silence; it comes one
// unit after the first (or all of a shorter silence), and the first takes
// that much less.
static uint32_t closing_last(const converter_state &state, uint64_t ticks)
{
	return ticks < state.grid.unit ? static_cast<uint32_t>(ticks) : state.grid.unit;
}

static silence_split split_closing(uint64_t ticks, uint32_t last)
{
	silence_split sp = split_silence(ticks);

	if (sp.fillers > 0 && sp.delta < last) {
		sp.fillers--;
		sp.delta += filler_ticks;
	}
	sp.delta = sp.delta < last ? 0 : sp.delta - last;
	return sp;
}

static uint64_t take_status_byte(converter_state &state)
{
	bool pending = state.status_pending;
	state.status_pending = false;
	return pending ? 1 : 0;
}

// An event has been placed: the silence before the next one starts here.
static void event_done(converter_state &state)
{
	state.gap_units = 0;
	state.grid.carry = 0;
	state.grid.owed = 0;
	state.stretch.plain_units = 0;
	state.pace.running_broken = false;
	state.pace.silence_us = 0;
	if (state.stretch.on)
		state.stretch.base = stretch_rounded(state.stretch);
}

// A note has been placed: the clock moves on while it sounds, and the rest
// of its element is silence before the next event.
// Where a note falls and how it sounds, when swing or humanizing moves it off
// the grid: so many ticks later (less: earlier), sounding so long, struck so.
struct note_timing {
	int64_t shift;
	uint32_t sounding;
	int velocity_change;
};

static void note_done(converter_state &state, unsigned units, const note_timing *t = nullptr)
{
	const uint32_t sounding =
	        t != nullptr ? t->sounding : state.grid.sounding[element_kind(units)];
	const int64_t shift = t != nullptr ? t->shift : 0;

	event_done(state);
	if (!state.grid.on) // legato, and the clock unread
		return;
	// The mark keeps its end however the note moved: the rest is silence.
	state.grid.now += sounding;
	state.grid.carry = static_cast<uint64_t>(
	        static_cast<int64_t>(mark_ticks(state.grid, units)) - shift - sounding);
	state.grid.owed = state.grid.heavier;
}

// Swing: how much later a note starting at `at` comes, which on a pair's
// off-beat is the swing's delay, but never so late that nothing of it sounds.
static uint32_t swing_late(const rhythm &g, uint64_t at, uint32_t sounding)
{
	if (g.swing_pair == 0 || at % g.swing_pair != g.swing_pair / 2)
		return 0;
	return g.swing_delay < sounding ? g.swing_delay : sounding - 1;
}

// A draw from -range to range.
static int64_t human_draw(practice_random &r, uint64_t range)
{
	return static_cast<int64_t>(practice_below(r, static_cast<uint32_t>(2 * range + 1))) -
	       static_cast<int64_t>(range);
}

// How a note `ticks` after the event before, at the grid's now, falls: swung
// late on an off-beat, and humanized by three draws, never before the event
// before it nor past its own mark, and sounding a tick at least.
static note_timing time_note(converter_state &state, unsigned units, uint64_t ticks)
{
	rhythm &g = state.grid;
	const uint32_t sounding = g.sounding[element_kind(units)];
	const uint32_t late = swing_late(g, g.now, sounding);
	note_timing t{late, sounding - late, 0};

	if (g.humanize == 0)
		return t;
	int64_t s = human_draw(g.human, uint64_t{g.unit} * g.humanize / 100);
	const int64_t shorter = human_draw(g.human, uint64_t{t.sounding} * g.humanize / 100);
	const unsigned v = element_kind(units) == 0 ? state.voice.velocity : g.dash.velocity;
	t.velocity_change = static_cast<int>(human_draw(g.human, uint64_t{v} * g.humanize / 100));
	if (t.shift + s < -static_cast<int64_t>(ticks))
		s = -static_cast<int64_t>(ticks) - t.shift;
	if (s > 0 && s >= static_cast<int64_t>(t.sounding))
		s = static_cast<int64_t>(t.sounding) - 1;
	t.shift += s;
	t.sounding -= static_cast<uint32_t>(s > 0 ? s : 0);
	const int64_t cut = shorter > 0 ? shorter : -shorter;
	t.sounding = cut < static_cast<int64_t>(t.sounding)
	                     ? t.sounding - static_cast<uint32_t>(cut)
	                     : 1;
	return t;
}

// A note's bytes after its delta and status byte, timed so.
static unsigned put_timed(unsigned char *dst, const converter_state &state, unsigned units,
                          const note_timing &t)
{
	const unsigned k = element_kind(units);
	return put_sounding_note(dst, k == 0 ? state.voice : state.grid.dash, t.sounding);
}

static bool on_the_grid_exactly(const note_timing &t, const rhythm &g, unsigned units)
{
	return t.shift == 0 && t.sounding == g.sounding[element_kind(units)];
}

// Morse input read by runs, for musical time: a run of blanks is one gap, a
// letter gap when it is a single space after a note, else a word gap that
// starts a word (as any run before the round's first note does).
static void take_run(converter_state &state)
{
	rhythm &g = state.grid;

	if (g.run_bytes == 0)
		return;
	bool letter = g.run_bytes == 1 && g.run_units == space_units && g.noted;
	unsigned given = letter ? g.letter_gap : g.word_gap;
	word_hold &h = state.hold;
	// With -f only the word gap may be given: a letter gap is a space's.
	if (letter)
		add_silence(state, given != 0 ? given : space_units);
	else if (given != 0)
		add_word_space(state, given);
	else
		state.gap_units += g.run_units;
	if (!letter && g.noted && state.pace.on)
		pace_word_gap(state);
	if (letter && h.on && h.from_notes && !h.passing && h.text_len > 0 &&
	    h.text_len < marker_max)
		h.text[h.text_len++] = ' ';
	if (!letter)
		start_word(state);
	g.run_bytes = 0;
	g.run_units = 0;
}

// A blank byte's silence: added now, or gathered into its run.
static void take_blank(converter_state &state, unsigned units)
{
	rhythm &g = state.grid;

	g.letter_due = true;
	if (!g.gaps_by_runs) {
		add_silence(state, units);
		if (state.pace.on)
			pace_blank(state, units);
		return;
	}
	g.run_bytes += g.run_bytes < 2;
	g.run_units += units;
}

static uint64_t count_silence(converter_state &state, silence_split sp)
{
	uint64_t n = sp.fillers == 0 ? 0 : sp.fillers * filler_bytes + take_status_byte(state);
	return n + var_len_size(sp.delta);
}

// The track's first event is never counted by the fast loops (it carries the
// status byte), so the first note always passes here.
static bool hold_event(converter_state &state, byte_sink *out, held_kind kind, uint32_t arg,
                       const unsigned char *text);
static uint64_t take_status_byte(converter_state &state);

void put_change(converter_state &state, byte_sink *out, const unsigned char *e, size_t n)
{
	// A change stands where the last event ended, before the silence pending.
	if (!state.status_pending)
		state.pace.running_broken = true;
	if (out != nullptr)
		sink_put(*out, e, n);
	else
		state.track_length += n;
	state.status_pending = true; // a meta or another channel event ends running status
}

// A note's units, with this bit when it is a letter's first: what the
// element rules take for a note, held or placed.
constexpr unsigned letter_first = 0x100;

// A letter's first note, as the next note is now; the rules read no more.
static unsigned note_of(converter_state &state, unsigned units)
{
	const bool first = state.grid.letter_due;
	state.grid.letter_due = false;
	return units | (first ? letter_first : 0);
}

// Inlined: the plain path pays no call for the markers' seam.
static inline __attribute__((always_inline)) void count_element_now(converter_state &state,
                                                                    unsigned units)
{
	units &= ~letter_first; // the count is the same for an accent
	state.sounded = true;
	const uint64_t ticks = place(state, note_silence_ticks(state));
	if (state.grid.swing_pair == 0 && state.grid.humanize == 0) {
		state.track_length += count_silence(state, split_silence(ticks));
		state.track_length +=
		        take_status_byte(state) + state.grid.element_len[element_kind(units)];
		note_done(state, units);
		return;
	}
	const note_timing t = time_note(state, units, ticks);
	unsigned char e[element_bytes_max];
	state.grid.now = static_cast<uint64_t>(static_cast<int64_t>(state.grid.now) + t.shift);
	state.track_length += count_silence(
	        state, split_silence(static_cast<uint64_t>(static_cast<int64_t>(ticks) + t.shift)));
	state.track_length += take_status_byte(state) + put_timed(e, state, units, t);
	note_done(state, units, &t);
}

void count_element(converter_state &state, unsigned units)
{
	if (state.grid.run_bytes != 0)
		take_run(state);
	state.grid.noted = true;
	if (state.pace.on)
		pace_note(state, nullptr);
	units = note_of(state, units);
	if (!state.hold.on || !hold_event(state, nullptr, held_note, units, nullptr))
		count_element_now(state, units);
}

// The general rule for one byte, for whatever the fast loops leave: the first
// event, which carries the status byte, silences too long for two bytes, and
// stretched silences.
void count_byte(converter_state &state, unsigned char c)
{
	byte_rule r = byte_rules.of[c];

	if (r.gap_add != 0)
		take_blank(state, r.gap_add);
	if (r.note_units != 0)
		count_element(state, r.note_units);
}

// The fast loops hold only while every silence is plain units of the table.
static bool fast_loops_apply(const converter_state &state)
{
	return !state.status_pending && !state.stretch.on && !state.grid.on;
}

void count_bytes(converter_state &state, const unsigned char *in, size_t n)
{
	if (state.pace.commands) {
		pace_bytes(state, nullptr, in, n);
		return;
	}
	for (size_t i = 0; i < n;) {
		if (fast_loops_apply(state))
			i = state.kernels.count_windows(state, in, i, n);
		if (fast_loops_apply(state) && state.gap_units <= fast_gap_max)
			i = count_fast(state, in, i, n);
		if (i < n)
			count_byte(state, in[i++]);
	}
}

size_t keep_bytes_that_matter(unsigned char *buf, size_t n)
{
	size_t kept = 0;

	for (size_t i = 0; i < n; i++) {
		buf[kept] = buf[i];
		kept += byte_matters(buf[i]);
	}
	return kept;
}

// The closing event after its delta and status byte: a silent Note On, and
// another `last` ticks later.
static unsigned put_closing(unsigned char *dst, const converter_state &state, uint32_t last)
{
	unsigned n = 0;

	dst[n++] = state.voice.note;
	dst[n++] = 0;
	n += encode_var_len(dst + n, last);
	dst[n++] = state.voice.note;
	dst[n++] = 0;
	return n;
}

void count_end(converter_state &state)
{
	unsigned char e[element_bytes_max];

	if (state.pace.commands)
		pace_close_command(state, nullptr);
	take_run(state);
	word_end(state, nullptr);
	uint64_t ticks = closing_ticks(state);
	const rhythm &g = state.grid;
	// Where a round would end with the word gap after it, for --bars.
	state.grid.extent =
	        g.now + silence_ticks(state) +
	        (state.gap_units < g.round_gap ? (g.round_gap - state.gap_units) * g.unit : 0);
	state.grid.end_at = g.now + (closing_due(state, ticks) ? ticks : 0);
	if (!closing_due(state, ticks))
		return;
	if (g.silent_end) {
		// As emit_end_gap(): fillers, and End of Track's delta for the rest.
		const silence_split sp = split_silence(ticks);
		state.track_length += count_silence(state, silence_split{sp.fillers, 0}) - 1 +
		                      var_len_size(sp.delta) - 1;
		event_done(state);
		return;
	}
	uint32_t last = closing_last(state, ticks);
	state.track_length += count_silence(state, split_closing(ticks, last));
	state.track_length += take_status_byte(state) + put_closing(e, state, last);
	event_done(state);
}

// A meta event with a text (a lyric or a marker) at the time the next note
// would start.
// Inlined: the plain path pays no call for the markers' seam.
static inline __attribute__((always_inline)) void count_text_event(converter_state &state, size_t n)
{
	state.track_length +=
	        count_silence(state, split_silence(place(state, note_silence_ticks(state))));
	state.track_length += sizeof lyric_head + var_len_size(static_cast<uint32_t>(n)) + n;
	event_done(state);
	state.status_pending = true; // a meta event ends running status
}

void count_lyric(converter_state &state, size_t n)
{
	if (!state.hold.on ||
	    !hold_event(state, nullptr, held_lyric, static_cast<uint32_t>(n), nullptr))
		count_text_event(state, n);
}

static void write_status_if_pending(byte_sink &out, converter_state &state)
{
	if (take_status_byte(state)) {
		unsigned char *p = sink_reserve(out, 1);
		p[0] = state.grid.status;
		sink_commit(out, 1);
	}
}

static void write_fillers(byte_sink &out, converter_state &state, uint64_t fillers)
{
	const unsigned char silent[] = {state.voice.note, 0};

	for (uint64_t n = fillers; n > 0; n--) {
		write_var_len(out, filler_ticks);
		write_status_if_pending(out, state);
		sink_put(out, silent, sizeof silent);
	}
}

static void write_silence(byte_sink &out, converter_state &state, silence_split sp)
{
	write_fillers(out, state, sp.fillers);
	write_var_len(out, sp.delta);
}

// As in count_element(), the first note always passes here.
// Inlined: the plain path pays no call for the markers' seam.
static inline __attribute__((always_inline)) void
write_element_now(byte_sink &out, converter_state &state, unsigned units)
{
	const bool first = (units & letter_first) != 0;
	const rhythm &g = state.grid;

	units &= ~letter_first;
	state.sounded = true;
	const uint64_t ticks = place(state, note_silence_ticks(state));
	// An accent is the note's velocity byte, on the grid or a letter's first.
	const bool accented =
	        g.accent != 0 && (g.accent_ticks != 0 ? g.now % g.accent_ticks == 0 : first);
	const note_timing t = g.swing_pair == 0 && g.humanize == 0
	                              ? note_timing{0, g.sounding[element_kind(units)], 0}
	                              : time_note(state, units, ticks);
	state.grid.now = static_cast<uint64_t>(static_cast<int64_t>(state.grid.now) + t.shift);
	write_silence(out, state,
	              split_silence(static_cast<uint64_t>(static_cast<int64_t>(ticks) + t.shift)));
	write_status_if_pending(out, state);
	unsigned char *dst = sink_reserve(out, element_bytes_max);
	const unsigned n = on_the_grid_exactly(t, g, units) ? put_element(dst, state, units)
	                                                    : put_timed(dst, state, units, t);
	if (accented)
		dst[1] = g.accent;
	if (t.velocity_change != 0) {
		const int v = dst[1] + t.velocity_change;
		dst[1] = static_cast<unsigned char>(v < 1 ? 1 : v > 127 ? 127 : v);
	}
	sink_commit(out, n);
	note_done(state, units, &t);
}

void write_element(byte_sink &out, converter_state &state, unsigned units)
{
	if (state.grid.run_bytes != 0)
		take_run(state);
	state.grid.noted = true;
	if (state.pace.on)
		pace_note(state, &out);
	units = note_of(state, units);
	if (!state.hold.on || !hold_event(state, &out, held_note, units, nullptr))
		write_element_now(out, state, units);
}

void emit_dot(byte_sink &out, converter_state &state) { write_element(out, state, dot_units); }

void emit_dash(byte_sink &out, converter_state &state) { write_element(out, state, dash_units); }

uint32_t emit_end_gap(byte_sink &out, converter_state &state)
{
	if (state.pace.commands)
		pace_close_command(state, &out);
	take_run(state);
	word_end(state, &out);
	uint64_t ticks = closing_ticks(state);
	if (!closing_due(state, ticks))
		return 0;
	if (state.grid.silent_end) {
		// Players that warn of a Note Off with no note read End of Track's own delta.
		const silence_split sp = split_silence(ticks);
		write_fillers(out, state, sp.fillers);
		event_done(state);
		return sp.delta;
	}
	uint32_t last = closing_last(state, ticks);
	write_silence(out, state, split_closing(ticks, last));
	write_status_if_pending(out, state);
	sink_commit(out, put_closing(sink_reserve(out, element_bytes_max), state, last));
	event_done(state);
	return 0;
}

// Inlined: the plain path pays no call for the markers' seam.
static inline __attribute__((always_inline)) void
write_text_event(byte_sink &out, converter_state &state, const unsigned char *head,
                 const unsigned char *text, size_t n)
{
	write_silence(out, state, split_silence(place(state, note_silence_ticks(state))));
	sink_put(out, head, sizeof lyric_head);
	write_var_len(out, static_cast<uint32_t>(n));
	while (n > 0) {
		size_t part = n < sink_spill_bytes ? n : sink_spill_bytes;
		sink_put(out, text, part);
		text += part;
		n -= part;
	}
	event_done(state);
	state.status_pending = true; // a meta event ends running status
}

void write_lyric(byte_sink &out, converter_state &state, const unsigned char *text, size_t n)
{
	if (!state.hold.on || !hold_event(state, &out, held_lyric, static_cast<uint32_t>(n), text))
		write_text_event(out, state, lyric_head, text, n);
}

void converter_rounds_on(converter_state &state, uint64_t round_ticks, unsigned word_gap,
                         uint32_t end_ticks)
{
	rhythm &g = state.grid;

	g.on = true; // the clock is read
	g.silent_end = true;
	g.round_ticks = round_ticks;
	g.round_gap = word_gap;
	g.end_ticks = end_ticks;
}

uint64_t converter_extent(const converter_state &state) { return state.grid.extent; }

void converter_keep_time(converter_state &state) { state.grid.on = true; }

uint64_t converter_end_tick(const converter_state &state) { return state.grid.end_at; }

uint64_t converter_microseconds(const converter_state &state, uint32_t tempo)
{
	const pace_state &p = state.pace;
	const uint64_t end = state.grid.end_at;

	if (!p.on)
		return static_cast<uint64_t>(wide_uint{end} * tempo / division);
	return static_cast<uint64_t>((p.tempo_ticks + wide_uint{end - p.tempo_from} * p.tempo) /
	                             division);
}

void converter_round_starts(converter_state &state) { state.grid.round_pending = true; }

void converter_mark_words(converter_state &state, bool from_notes)
{
	state.hold = word_hold{};
	state.hold.on = true;
	state.hold.from_notes = from_notes;
	state.grid.on = true; // the fast loops know no markers
	// Morse input's words are found by runs of blanks, as the grid's are;
	// the silences stay what the byte rules make them.
	state.grid.gaps_by_runs = state.grid.gaps_by_runs || from_notes;
}

// Places every event held, the word's marker before the first, as each would
// have been placed as it came; the silence after the last stays pending.
static void place_held(converter_state &state, byte_sink *out)
{
	word_hold &h = state.hold;
	const uint64_t after = state.gap_units;
	size_t text_len = h.text_len, lyric_at = 0;
	bool marked = false;

	while (text_len > 0 && h.text[text_len - 1] == ' ')
		text_len--;
	h.replaying = true;
	state.gap_units = 0;
	for (size_t i = 0; i < h.held; i++) {
		state.gap_units += h.gap[i];
		if (h.kind[i] == held_word) {
			start_word(state);
			continue;
		}
		if (!marked && text_len > 0) {
			if (out != nullptr)
				write_text_event(*out, state, marker_head, h.text, text_len);
			else
				count_text_event(state, text_len);
			marked = true;
		}
		if (h.kind[i] == held_note && out != nullptr)
			write_element_now(*out, state, h.arg[i]);
		else if (h.kind[i] == held_note)
			count_element_now(state, h.arg[i]);
		else if (out != nullptr)
			write_text_event(*out, state, lyric_head, h.lyrics + lyric_at, h.arg[i]);
		else
			count_text_event(state, h.arg[i]);
		lyric_at += h.kind[i] == held_lyric ? h.arg[i] : 0;
	}
	state.gap_units += after;
	h.replaying = false;
	h.held = h.text_len = h.lyrics_len = 0;
	h.full = false;
}

// A word that has begun since the last event: what is held is whole, and
// the new word is held from its start.
void settle_boundary(converter_state &state, byte_sink *out)
{
	word_hold &h = state.hold;

	if (!h.boundary)
		return;
	h.boundary = false;
	place_held(state, out);
	h.passing = false;
	h.kind[0] = held_word;
	h.gap[0] = 0;
	h.held = 1;
}

// Holds an event with its word, or returns false for it to be placed now.
static bool hold_event(converter_state &state, byte_sink *out, held_kind kind, uint32_t arg,
                       const unsigned char *text)
{
	word_hold &h = state.hold;

	if (!h.on || h.replaying)
		return false;
	settle_boundary(state, out);
	if (kind == held_note && h.from_notes && !h.passing && h.text_len == marker_max)
		h.full = true;
	if (h.full || h.held == held_max ||
	    (kind == held_lyric && h.lyrics_len + arg > sizeof h.lyrics)) {
		place_held(state, out);
		h.passing = true;
	}
	if (h.passing)
		return false;
	h.kind[h.held] = kind;
	h.arg[h.held] = arg;
	h.gap[h.held] = state.gap_units;
	h.held++;
	state.gap_units = 0;
	if (kind == held_note && h.from_notes)
		h.text[h.text_len++] = (arg & ~letter_first) == dash_units ? '-' : '.';
	if (kind == held_lyric && text != nullptr) {
		std::memcpy(h.lyrics + h.lyrics_len, text, arg);
		h.lyrics_len += arg;
	} else if (kind == held_lyric) {
		h.lyrics_len += arg; // counted: only the length matters
	}
	return true;
}

void word_text(converter_state &state, byte_sink *out, const unsigned char *text, size_t n)
{
	word_hold &h = state.hold;

	if (!h.on)
		return;
	settle_boundary(state, out);
	if (h.passing || h.full)
		return;
	if (h.text_len + n > marker_max || h.held + held_per_character_max > held_max) {
		h.full = true; // the character goes out after what is held
		return;
	}
	std::memcpy(h.text + h.text_len, text, n);
	h.text_len += n;
}

void word_end(converter_state &state, byte_sink *out)
{
	if (!state.hold.on)
		return;
	settle_boundary(state, out);
	place_held(state, out);
	state.hold.passing = false;
}

void write_byte(byte_sink &out, converter_state &state, unsigned char c)
{
	byte_rule r = byte_rules.of[c];

	if (r.gap_add != 0)
		take_blank(state, r.gap_add);
	if (r.note_units != 0)
		write_element(out, state, r.note_units);
}

void write_bytes(byte_sink &out, converter_state &state, const unsigned char *in, size_t n)
{
	if (state.pace.commands) {
		pace_bytes(state, &out, in, n);
		return;
	}
	for (size_t i = 0; i < n;) {
		size_t room = out.cap - out.len;
		if (fast_loops_apply(state) && state.gap_units <= fast_gap_max &&
		    room >= fast_room_min) {
			size_t fits = (room - 8) / fast_event_max;
			i = write_fast(out, state, in, i, n - i < fits ? n : i + fits);
		}
		if (i < n)
			write_byte(out, state, in[i++]);
	}
}

} // namespace dahtone
