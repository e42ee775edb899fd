// notation: the file's events gathered a beat at a time and written as MusicXML 3.1.
#include "notation/notation.h"

#include "midi/general_midi.h"

namespace dahtone
{

namespace
{

constexpr uint32_t default_tempo = 500000; // MIDI's 120 quarters a minute
constexpr unsigned char no_program = 128;
constexpr unsigned char drum_channel = 9; // General MIDI's channel 10
constexpr unsigned char meta_track_name = 0x03, meta_lyric = 0x05, meta_marker = 0x06;
constexpr unsigned char program_change = 0xC0;

// ---- Writing text ----

void put(byte_sink &out, const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	sink_put(out, reinterpret_cast<const unsigned char *>(s), n);
}

void put_number(byte_sink &out, uint64_t v)
{
	unsigned char digits[20];
	size_t n = 0;

	do
		digits[sizeof digits - ++n] = static_cast<unsigned char>('0' + v % 10);
	while ((v /= 10) != 0);
	sink_put(out, digits + sizeof digits - n, n);
}

// num / den to at most `decimals` places, rounded, trailing zeros dropped.
void put_quotient(byte_sink &out, uint64_t num, uint64_t den, unsigned decimals)
{
	uint64_t scale = 1;
	for (unsigned i = 0; i < decimals; i++)
		scale *= 10;
	uint64_t v = (num * scale + den / 2) / den;
	put_number(out, v / scale);
	uint64_t part = v % scale;
	if (part == 0)
		return;
	unsigned char digits[20];
	unsigned n = decimals;
	while (part % 10 == 0) {
		part /= 10;
		n--;
	}
	for (unsigned i = n; i > 0; i--) {
		digits[i - 1] = static_cast<unsigned char>('0' + part % 10);
		part /= 10;
	}
	put(out, ".");
	sink_put(out, digits, n);
}

// Text as XML character data: the five marked characters as entities.
void put_escaped(byte_sink &out, const unsigned char *s, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		switch (s[i]) {
		case '&':
			put(out, "&amp;");
			break;
		case '<':
			put(out, "&lt;");
			break;
		case '>':
			put(out, "&gt;");
			break;
		case '"':
			put(out, "&quot;");
			break;
		case '\'':
			put(out, "&apos;");
			break;
		default:
			sink_put(out, s + i, 1);
		}
	}
}

// A note value's name: 1/2^power of a whole note.
const char *type_name(unsigned power)
{
	static const char *const names[] = {"whole", "half",  "quarter", "eighth", "16th",  "32nd",
	                                    "64th",  "128th", "256th",   "512th",  "1024th"};
	return names[power];
}

// ---- Arithmetic ----

uint64_t gcd(uint64_t a, uint64_t b)
{
	while (b != 0) {
		uint64_t t = a % b;
		a = b;
		b = t;
	}
	return a;
}

unsigned log2_of(uint64_t v)
{
	unsigned k = 0;
	while (v > 1) {
		v >>= 1;
		k++;
	}
	return k;
}

// ---- The score's frame ----

void put_head(notation_state &n, byte_sink &out)
{
	if (n.head_written)
		return;
	n.head_written = true;
	put(out, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
	         "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
	         "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
	         "<score-partwise version=\"3.1\">\n");
}

bool drums(const notation_state &n) { return n.line_known && n.channel == drum_channel; }

void put_midi_instrument(const notation_state &n, byte_sink &out, unsigned note)
{
	put(out, "      <midi-instrument id=\"P1-I");
	put_number(out, note);
	put(out, "\">\n        <midi-channel>");
	put_number(out, n.line_known ? n.channel + 1u : 1u);
	put(out, "</midi-channel>\n");
	if (n.program != no_program) {
		put(out, "        <midi-program>");
		put_number(out, n.program + 1u);
		put(out, "</midi-program>\n");
	}
	if (drums(n)) {
		put(out, "        <midi-unpitched>");
		put_number(out, note + 1u); // MusicXML counts keys from 1
		put(out, "</midi-unpitched>\n");
	}
	put(out, "      </midi-instrument>\n");
}

// The part list: one part; on channel 10 an instrument for every key, named
// by the General MIDI map where it has a name.
void put_part_list(notation_state &n, byte_sink &out)
{
	put(out, "  <identification>\n    <encoding>\n      <software>dahtone</software>\n"
	         "    </encoding>\n  </identification>\n"
	         "  <part-list>\n    <score-part id=\"P1\">\n      <part-name>");
	put(out, drums(n) ? "Percussion" : "Morse");
	put(out, "</part-name>\n");
	const unsigned last = drums(n) ? 127 : 0;
	for (unsigned k = 0; k <= last; k++) {
		put(out, "      <score-instrument id=\"P1-I");
		put_number(out, k);
		put(out, "\">\n        <instrument-name>");
		const char *name = drums(n) ? gm_percussion_name(k) : nullptr;
		if (name != nullptr) {
			put(out, name);
		} else if (drums(n)) {
			put(out, "Key ");
			put_number(out, k);
		} else {
			put(out, "Morse");
		}
		put(out, "</instrument-name>\n      </score-instrument>\n");
	}
	for (unsigned k = 0; k <= last; k++)
		put_midi_instrument(n, out, k);
	put(out, "    </score-part>\n  </part-list>\n  <part id=\"P1\">\n");
}

void put_attributes(const notation_state &n, byte_sink &out)
{
	put(out, "      <attributes>\n        <divisions>");
	put_number(out, n.ticks_per_quarter);
	put(out, "</divisions>\n        <key>\n          <fifths>0</fifths>\n        </key>\n"
	         "        <time>\n          <beats>");
	put_number(out, n.beats);
	put(out, "</beats>\n          <beat-type>");
	put_number(out, uint64_t{1} << n.beat_power);
	put(out, "</beat-type>\n        </time>\n        <clef>\n");
	if (drums(n))
		put(out, "          <sign>percussion</sign>\n");
	else if (n.line_known && n.first_pitch < 57) // below A3: a bass clef
		put(out, "          <sign>F</sign>\n          <line>4</line>\n");
	else
		put(out, "          <sign>G</sign>\n          <line>2</line>\n");
	put(out, "        </clef>\n      </attributes>\n");
	// The tempo, as the file has it: quarters a minute.
	put(out, "      <direction placement=\"above\">\n        <direction-type>\n"
	         "          <metronome>\n            <beat-unit>quarter</beat-unit>\n"
	         "            <per-minute>");
	put_quotient(out, 60000000, n.tempo, 2);
	put(out, "</per-minute>\n          </metronome>\n        </direction-type>\n"
	         "        <sound tempo=\"");
	put_quotient(out, 60000000, n.tempo, 6);
	put(out, "\"/>\n      </direction>\n");
}

// The measure that `tick` falls in is open, and every one before it closed.
void open_measure_at(notation_state &n, byte_sink &out, uint64_t tick)
{
	if (!n.part_written) {
		put_head(n, out);
		put_part_list(n, out);
		n.part_written = true;
	}
	uint64_t want = tick / n.bar_ticks + 1;
	if (n.measure_open && n.measure == want)
		return;
	if (n.measure_open)
		put(out, "    </measure>\n");
	put(out, "    <measure number=\"");
	put_number(out, want);
	put(out, "\">\n");
	if (want == 1)
		put_attributes(n, out);
	n.measure = want;
	n.measure_open = true;
}

// ---- Notes ----

struct piece {
	uint64_t ticks;
	unsigned power; // its type: 1/2^power of a whole
	bool dotted;
	bool whole_bar; // a rest that fills its bar
	// Tuplet: actual in the time of normal, of the normal type's power.
	unsigned actual, normal, normal_power;
	bool tuplet_start, tuplet_stop;
	bool tie_in, tie_out;
};

// A key of the drum map on the five lines: its letter, C to F in the upper
// half of the staff, G to B in the lower.
void put_pitch(const notation_segment &s, bool on_drums, byte_sink &out)
{
	static const char steps[] = "CCDDEFFGGAAB";
	static const bool sharp[] = {false, true,  false, true,  false, false,
	                             true,  false, true,  false, true,  false};
	const unsigned pc = s.pitch % 12;
	const char step[2] = {steps[pc], '\0'};

	if (on_drums) {
		put(out, "        <unpitched>\n          <display-step>");
		put(out, step);
		put(out, "</display-step>\n          <display-octave>");
		put_number(out, pc < 7 ? 5 : 4);
		put(out, "</display-octave>\n        </unpitched>\n");
		return;
	}
	put(out, "        <pitch>\n          <step>");
	put(out, step);
	put(out, "</step>\n");
	if (sharp[pc])
		put(out, "          <alter>1</alter>\n");
	put(out, "          <octave>");
	// MusicXML's octaves are scientific: middle C, 60, is C4; C-1 is 0.
	if (s.pitch < 12)
		put(out, "-1");
	else
		put_number(out, s.pitch / 12 - 1);
	put(out, "</octave>\n        </pitch>\n");
}

// Cymbals and hi-hats are written with crossed heads.
bool crossed_head(unsigned key)
{
	switch (key) {
	case 42:
	case 44:
	case 46:
	case 49:
	case 51:
	case 52:
	case 53:
	case 55:
	case 57:
	case 59:
		return true;
	default:
		return false;
	}
}

void put_note(notation_state &n, byte_sink &out, notation_segment &s, const piece &p)
{
	const bool on_drums = drums(n);

	if (s.marker_len > 0) {
		put(out, "      <direction placement=\"above\">\n        <direction-type>\n"
		         "          <words>");
		put_escaped(out, n.text + s.marker_at, s.marker_len);
		put(out, "</words>\n        </direction-type>\n      </direction>\n");
		s.marker_len = 0;
	}
	if (s.note) {
		// MusicXML's dynamics are percent of a forte, velocity 90.
		put(out, "      <note dynamics=\"");
		put_quotient(out, s.velocity * 100u, 90, 2);
		put(out, "\">\n");
		put_pitch(s, on_drums, out);
	} else {
		put(out, "      <note>\n");
		put(out, p.whole_bar ? "        <rest measure=\"yes\"/>\n" : "        <rest/>\n");
	}
	put(out, "        <duration>");
	put_number(out, p.ticks);
	put(out, "</duration>\n");
	const bool tie_in = s.note && p.tie_in, tie_out = s.note && p.tie_out;
	if (tie_in)
		put(out, "        <tie type=\"stop\"/>\n");
	if (tie_out)
		put(out, "        <tie type=\"start\"/>\n");
	if (s.note && on_drums) {
		put(out, "        <instrument id=\"P1-I");
		put_number(out, s.pitch);
		put(out, "\"/>\n");
	}
	put(out, "        <voice>1</voice>\n");
	if (!p.whole_bar) {
		put(out, "        <type>");
		put(out, type_name(p.power));
		put(out, "</type>\n");
		if (p.dotted)
			put(out, "        <dot/>\n");
	}
	if (p.actual != 0) {
		put(out, "        <time-modification>\n          <actual-notes>");
		put_number(out, p.actual);
		put(out, "</actual-notes>\n          <normal-notes>");
		put_number(out, p.normal);
		put(out, "</normal-notes>\n          <normal-type>");
		put(out, type_name(p.normal_power));
		put(out, "</normal-type>\n        </time-modification>\n");
	}
	if (s.note && on_drums && crossed_head(s.pitch))
		put(out, "        <notehead>x</notehead>\n");
	if (tie_in || tie_out || p.tuplet_start || p.tuplet_stop) {
		put(out, "        <notations>\n");
		if (tie_in)
			put(out, "          <tied type=\"stop\"/>\n");
		if (tie_out)
			put(out, "          <tied type=\"start\"/>\n");
		if (p.tuplet_start)
			put(out, "          <tuplet type=\"start\" bracket=\"yes\"/>\n");
		if (p.tuplet_stop)
			put(out, "          <tuplet type=\"stop\"/>\n");
		put(out, "        </notations>\n");
	}
	if (s.note && s.lyric_len > 0) {
		put(out, "        <lyric number=\"1\">\n          <syllabic>single</syllabic>\n"
		         "          <text>");
		put_escaped(out, n.text + s.lyric_at, s.lyric_len);
		put(out, "</text>\n        </lyric>\n");
	}
	if (s.note)
		s.lyric_len = 0; // under its first note alone
	put(out, "      </note>\n");
}

// The longest value that starts at q (in parts from an aligned start) and
// ends by `end`: a power of two parts that q is a multiple of, at most
// 2^top, or that value dotted when it fits. Its parts, log2 and dot.
uint64_t next_value(uint64_t q, uint64_t end, unsigned top, unsigned &i, bool &dotted)
{
	i = 0;
	while (i < top && q % (uint64_t{2} << i) == 0 && (uint64_t{2} << i) <= end - q)
		i++;
	uint64_t v = uint64_t{1} << i;
	dotted = i >= 1 && v + v / 2 <= end - q;
	return dotted ? v + v / 2 : v;
}

// Writes [from, to) of s in plain values, cut at bar lines and tied.
// Every edge is on the grid of the finest plain value.
void write_plain(notation_state &n, byte_sink &out, notation_segment &s, uint64_t from, uint64_t to,
                 bool tie_after)
{
	uint64_t t = from;

	while (t < to) {
		open_measure_at(n, out, t);
		const uint64_t bar = (t / n.bar_ticks) * n.bar_ticks;
		const uint64_t bar_end = bar + n.bar_ticks;
		const uint64_t end = to < bar_end ? to : bar_end;
		piece p{};
		if (!s.note && t == bar && end == bar_end) {
			p.ticks = n.bar_ticks;
			p.whole_bar = true;
		} else {
			unsigned i;
			uint64_t parts = next_value((t - bar) / n.odd, (end - bar) / n.odd,
			                            n.whole_power, i, p.dotted);
			p.ticks = parts * n.odd;
			p.power = n.whole_power - i;
		}
		p.tie_in = t > from || s.tied_in;
		p.tie_out = t + p.ticks < to || tie_after;
		put_note(n, out, s, p);
		t += p.ticks;
	}
	n.written = to;
}

// Writes the beat [start, start + beat) whose segments begin off the plain
// grid as one tuplet: `parts` equal parts in the time of the largest power of
// two no more. False when its parts are finer than a 1024th.
bool write_tuplet(notation_state &n, byte_sink &out, uint64_t grid)
{
	const uint64_t start = n.beat_start, end = start + n.beat_ticks;
	const uint64_t parts = n.beat_ticks / grid;
	uint64_t normal = 1;
	while (normal * 2 <= parts)
		normal *= 2;
	// A part's written value: the beat's note value over `normal`.
	const unsigned part_power = n.beat_power + log2_of(normal);
	if (part_power > notation_finest_type)
		return false;
	const uint64_t common = gcd(parts, normal);
	bool first = true;

	open_measure_at(n, out, start);
	for (size_t k = 0; k < n.segments; k++) {
		notation_segment &s = n.segment[k];
		const uint64_t from = s.start > start ? s.start : start;
		const uint64_t to = k + 1 < n.segments ? n.segment[k + 1].start : end;
		uint64_t q = (from - start) / grid;
		const uint64_t q_end = (to - start) / grid;
		while (q < q_end) {
			piece p{};
			unsigned i;
			uint64_t v = next_value(q, q_end, part_power, i, p.dotted);
			p.ticks = v * grid;
			p.power = part_power - i;
			p.actual = static_cast<unsigned>(parts / common);
			p.normal = static_cast<unsigned>(normal / common);
			p.normal_power = part_power - log2_of(common);
			p.tuplet_start = first;
			p.tuplet_stop = q + v == parts;
			p.tie_in = q * grid + start > s.start || s.tied_in;
			p.tie_out = q + v < q_end || k + 1 == n.segments; // the last goes on
			put_note(n, out, s, p);
			first = false;
			q += v;
		}
	}
	n.written = end;
	return true;
}

// Lyrics and markers still to write move to the start of the text.
void keep_text_of(notation_state &n, notation_segment &s)
{
	uint32_t used = 0;

	if (s.lyric_len > 0) {
		for (uint32_t i = 0; i < s.lyric_len; i++)
			n.text[used + i] = n.text[s.lyric_at + i];
		s.lyric_at = used;
		used += s.lyric_len;
	}
	if (s.marker_len > 0) {
		for (uint32_t i = 0; i < s.marker_len; i++)
			n.text[used + i] = n.text[s.marker_at + i];
		s.marker_at = used;
		used += s.marker_len;
	}
	n.text_used = used;
}

// The beat is over: its segments are written, plainly where every edge in it
// is on the plain grid, else as one tuplet; the last segment goes on.
bool close_beat(notation_state &n, byte_sink &out)
{
	const uint64_t start = n.beat_start;
	uint64_t grid = n.beat_ticks;

	for (size_t k = 1; k < n.segments; k++)
		grid = gcd(grid, n.segment[k].start - start);
	if (n.segments > 1 && grid % n.odd == 0) {
		for (size_t k = 0; k + 1 < n.segments; k++)
			write_plain(n, out, n.segment[k], n.segment[k].start,
			            n.segment[k + 1].start, false);
		n.segment[0] = n.segment[n.segments - 1];
	} else if (n.segments > 1) {
		notation_segment &first = n.segment[0];
		if (first.start < start) {
			write_plain(n, out, first, first.start, start, true);
			first.start = start;
			first.tied_in = first.note;
		}
		if (!write_tuplet(n, out, grid))
			return false;
		notation_segment &last = n.segment[n.segments - 1];
		if (last.start < start + n.beat_ticks) {
			last.start = start + n.beat_ticks;
			last.tied_in = last.note;
		}
		n.segment[0] = last;
	}
	n.segments = 1;
	keep_text_of(n, n.segment[0]);
	n.beat_start = start + n.beat_ticks;
	return true;
}

notation_status refuse(notation_state &n, notation_unfit_code why)
{
	n.status = notation_unfit;
	n.unfit = why;
	return n.status;
}

// Every beat that ends before `tick` is written: what begins at a beat's end
// is gathered with it first, so that the note going on at its end is known to
// stop there. A beat with nothing new in it writes nothing, so a long
// silence is passed over to its end.
bool reach(notation_state &n, byte_sink &out, uint64_t tick)
{
	while (tick > n.beat_start + n.beat_ticks) {
		if (n.segments == 1) {
			n.beat_start += (tick - n.beat_start - 1) / n.beat_ticks * n.beat_ticks;
			break;
		}
		if (!close_beat(n, out))
			return false;
	}
	return true;
}

// The grid, from the meter and the division, once the notes begin.
bool set_grid(notation_state &n)
{
	n.whole_ticks = uint64_t{4} * n.ticks_per_quarter;
	n.odd = n.whole_ticks;
	n.whole_power = 0;
	while (n.odd % 2 == 0) {
		n.odd /= 2;
		n.whole_power++;
	}
	if (n.whole_power > notation_finest_type)
		n.whole_power = notation_finest_type; // finer plain values would need no name
	if (n.beat_power > n.whole_power)
		return false;
	n.beat_ticks = n.whole_ticks >> n.beat_power;
	n.bar_ticks = n.beat_ticks * n.beats;
	n.odd = n.whole_ticks >> n.whole_power;
	return true;
}

// The notes or their text begin: the meter and tempo are settled.
bool begin(notation_state &n)
{
	if (n.begun)
		return true;
	n.begun = true;
	return set_grid(n);
}

// A segment begins at `tick`: the one going on is cut there.
bool cut_at(notation_state &n, uint64_t tick)
{
	notation_segment &last = n.segment[n.segments - 1];
	if (last.start == tick)
		return true;
	if (n.segments == notation_beat_segments_max)
		return false;
	notation_segment &s = n.segment[n.segments++];
	s = last;
	s.start = tick;
	s.tied_in = last.note;
	s.lyric_len = s.marker_len = 0;
	return true;
}

// The line's first note: from it on, its track and channel alone count.
void take_line(notation_state &n, const midi_event &e)
{
	n.line_known = true;
	n.track = e.track;
	n.channel = e.channel;
	n.first_pitch = e.note;
}

notation_status at_event(notation_state &n, const midi_event &e, byte_sink &out)
{
	switch (e.kind) {
	case midi_header:
		if (e.ticks_per_quarter == 0)
			return refuse(n, notation_smpte);
		n.ticks_per_quarter = e.ticks_per_quarter;
		return notation_going;
	case midi_tempo:
	case midi_time_signature:
		if (n.begun || e.tick > 0)
			return refuse(n, notation_late_change);
		if (e.kind == midi_tempo)
			n.tempo = e.tempo;
		else if (e.numerator == 0 || e.denominator_power > notation_finest_type)
			return refuse(n, notation_odd_beat);
		else {
			n.beats = e.numerator;
			n.beat_power = e.denominator_power;
		}
		return notation_going;
	case midi_channel_message:
		if ((e.status & 0xF0) == program_change && !n.line_known)
			n.program = e.data[0];
		return notation_going;
	case midi_note_on:
	case midi_note_off:
		break;
	case midi_text:
		return notation_going; // taken in notation_feed
	case midi_track_end:
		if (e.tick > n.end_tick)
			n.end_tick = e.tick;
		return notation_going;
	default:
		return notation_going;
	}
	if (!n.line_known) {
		if (e.kind == midi_note_off)
			return notation_going; // a silence before the first note
		take_line(n, e);
		if (!begin(n))
			return refuse(n, notation_odd_beat);
	}
	if (e.track != n.track || e.channel != n.channel)
		return refuse(n, notation_two_lines);
	if (!reach(n, out, e.tick))
		return refuse(n, notation_too_fine);
	if (e.kind == midi_note_off) {
		// A silent note that marks time, or a note that is not sounding.
		if (!n.sounding || e.note != n.sounding_pitch)
			return notation_going;
		n.sounding = false;
		if (!cut_at(n, e.tick))
			return refuse(n, notation_crowded);
		notation_segment &s = n.segment[n.segments - 1];
		s.note = false;
		s.tied_in = false;
		return notation_going;
	}
	if (n.sounding)
		return refuse(n, notation_chord);
	if (!cut_at(n, e.tick))
		return refuse(n, notation_crowded);
	notation_segment &s = n.segment[n.segments - 1];
	s.note = true;
	s.tied_in = false;
	s.pitch = e.note;
	s.velocity = e.velocity;
	n.sounding = true;
	n.sounding_pitch = e.note;
	return notation_going;
}

// A piece of a text event: the title streams into the score's head, a
// lyric or marker is kept for the segment it begins.
notation_status at_text(notation_state &n, const midi_event &e, byte_sink &out)
{
	if (e.meta_type == meta_track_name) {
		if (n.titled || n.part_written)
			return notation_going;
		if (!n.in_title) {
			put_head(n, out);
			put(out, "  <work>\n    <work-title>");
			n.in_title = true;
		}
		put_escaped(out, e.text, static_cast<size_t>(e.length));
		return notation_going;
	}
	if (e.meta_type != meta_lyric && e.meta_type != meta_marker)
		return notation_going;
	if (n.text_len == nullptr) {
		// The first piece: the segment at its tick holds it.
		if (!begin(n))
			return refuse(n, notation_odd_beat);
		if (!reach(n, out, e.tick))
			return refuse(n, notation_too_fine);
		if (!cut_at(n, e.tick))
			return refuse(n, notation_crowded);
		notation_segment &s = n.segment[n.segments - 1];
		uint32_t &len = e.meta_type == meta_lyric ? s.lyric_len : s.marker_len;
		uint32_t &at = e.meta_type == meta_lyric ? s.lyric_at : s.marker_at;
		at = static_cast<uint32_t>(n.text_used);
		len = 0;
		n.text_len = &len;
	}
	for (uint64_t i = 0; i < e.length; i++) {
		if (*n.text_len >= notation_lyric_max) {
			n.text_cut = true;
			break;
		}
		if (n.text_used == notation_text_bytes)
			return refuse(n, notation_crowded);
		n.text[n.text_used++] = e.text[i];
		++*n.text_len;
	}
	return notation_going;
}

// A text cut at its limit ends on a whole UTF-8 character.
uint32_t whole_characters(const unsigned char *s, uint32_t len)
{
	uint32_t lead = len;
	while (lead > 0 && (s[lead - 1] & 0xC0) == 0x80)
		lead--;
	if (lead == 0)
		return 0;
	unsigned char b = s[lead - 1];
	uint32_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
	return len - (lead - 1) >= need ? len : lead - 1;
}

// The end of a text event.
void at_text_end(notation_state &n, const midi_event &e, byte_sink &out)
{
	if (e.meta_type == meta_track_name && n.in_title) {
		put(out, "</work-title>\n  </work>\n");
		n.in_title = false;
		n.titled = true;
	}
	if (n.text_len != nullptr && n.text_cut) {
		notation_segment &s = n.segment[n.segments - 1];
		uint32_t at = e.meta_type == meta_lyric ? s.lyric_at : s.marker_at;
		*n.text_len = whole_characters(n.text + at, *n.text_len);
	}
	n.text_len = nullptr;
	n.text_cut = false;
}

} // namespace

void notation_start(notation_state &n)
{
	midi_reader_start(n.reader);
	n.reader.want_text = true;
	n.status = notation_going;
	n.unfit = notation_fit;
	n.error = midi_error_none;
	n.error_at = 0;
	n.ticks_per_quarter = 0;
	n.head_written = n.in_title = n.titled = false;
	n.beats = 4;
	n.beat_power = 2;
	n.tempo = default_tempo;
	n.program = no_program;
	n.line_known = n.sounding = n.begun = false;
	n.text_cut = false;
	n.track = 0;
	n.channel = n.first_pitch = n.sounding_pitch = 0;
	n.end_tick = 0;
	n.text_len = nullptr;
	n.whole_ticks = n.beat_ticks = n.bar_ticks = n.odd = 0;
	n.whole_power = 0;
	n.part_written = n.measure_open = false;
	n.written = n.measure = 0;
	n.beat_start = 0;
	n.segments = 1;
	n.segment[0] = notation_segment{};
	n.text_used = 0;
}

notation_status notation_feed(notation_state &n, const unsigned char *bytes, size_t len,
                              byte_sink &out)
{
	midi_event e;

	if (n.status != notation_going)
		return n.status;
	midi_feed(n.reader, bytes, len);
	for (;;) {
		midi_kind k = midi_next(n.reader, e);
		if (k == midi_more)
			return n.status;
		if (k == midi_end) {
			n.status = notation_done;
			return n.status;
		}
		if (k == midi_error) {
			n.status = notation_bad_midi;
			n.error = e.error;
			n.error_at = e.at;
			return n.status;
		}
		notation_status s = k == midi_text   ? at_text(n, e, out)
		                    : k == midi_meta ? (at_text_end(n, e, out), notation_going)
		                                     : at_event(n, e, out);
		if (s != notation_going)
			return s;
	}
}

notation_status notation_finish(notation_state &n, byte_sink &out)
{
	midi_end_input(n.reader);
	notation_status s = notation_feed(n, nullptr, 0, out);
	if (s != notation_done)
		return s;
	n.status = notation_going;
	if (!begin(n))
		return refuse(n, notation_odd_beat);
	// The track's end, then rests to the bar line: a score's bars are whole.
	const uint64_t end = n.end_tick;
	const uint64_t bar_end = (end + n.bar_ticks - 1) / n.bar_ticks * n.bar_ticks;
	if (!reach(n, out, end))
		return refuse(n, notation_too_fine);
	notation_segment &last = n.segment[n.segments - 1];
	if (last.note || last.lyric_len > 0 || last.marker_len > 0) {
		if (!cut_at(n, end))
			return refuse(n, notation_crowded);
		n.segment[n.segments - 1].note = false;
		n.segment[n.segments - 1].tied_in = false;
	}
	if (!reach(n, out, bar_end) || (n.beat_start < bar_end && !close_beat(n, out)))
		return refuse(n, notation_too_fine);
	notation_segment &open = n.segment[0];
	if (open.start < bar_end)
		write_plain(n, out, open, open.start, bar_end, false);
	if (!n.part_written)
		open_measure_at(n, out, 0); // a file with no time at all: one empty bar
	if (n.measure_open)
		put(out, "    </measure>\n");
	put(out, "  </part>\n</score-partwise>\n");
	n.status = notation_done;
	return n.status;
}

const char *notation_unfit_text(notation_unfit_code code)
{
	switch (code) {
	case notation_fit:
		return "nothing wrong";
	case notation_smpte:
		return "its time is in frames, not beats";
	case notation_chord:
		return "a note begins while another sounds";
	case notation_two_lines:
		return "it holds notes on more than one track or channel";
	case notation_late_change:
		return "its tempo or meter changes after the notes begin";
	case notation_odd_beat:
		return "its meter's beat is no whole number of ticks";
	case notation_crowded:
		return "more notes or text in one beat than a score is written from";
	case notation_too_fine:
		return "a note shorter than a 1024th";
	}
	return "an unknown reason";
}

} // namespace dahtone
