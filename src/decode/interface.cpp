// interface: the decoder's C interface, over a file held in memory.
#include "convert/dahtone.h"
#include "convert/line_out.h"
#include "decode/line.h"

namespace
{

// The text goes through a small buffer into the caller's, as far as it fits.
constexpr size_t text_buffer_bytes = 4096;

struct text_copy {
	unsigned char *out;
	size_t cap, copied;
};

struct decode_work {
	dahtone::line_census census;
	dahtone::line_decoder decoder;
	text_copy copy;
	unsigned char buffer[text_buffer_bytes];
};

int copy_text(void *context, const unsigned char *bytes, size_t n, bool, unsigned char **)
{
	text_copy &c = *static_cast<text_copy *>(context);
	for (size_t i = 0; i < n && c.copied < c.cap; i++)
		c.out[c.copied++] = bytes[i];
	return 0;
}

bool settings_fit(const dahtone_decode_settings &s)
{
	return s.track >= DAHTONE_ANY && s.channel >= DAHTONE_ANY && s.channel <= 15 &&
	       s.note >= DAHTONE_ANY && s.note <= 127 && s.alphabet <= DAHTONE_ALPHABET_WABUN &&
	       s.morse <= 1;
}

dahtone_decode_result refusal(dahtone::line_status status)
{
	switch (status) {
	case dahtone::line_not_midi:
		return DAHTONE_NOT_MIDI;
	case dahtone::line_no_notes:
		return DAHTONE_NO_NOTES;
	default:
		return DAHTONE_BAD_MIDI;
	}
}

void report_error(dahtone_decode_report *r, dahtone::midi_error_code error, uint64_t at)
{
	if (r == nullptr)
		return;
	r->error_at = at;
	r->error = dahtone::midi_error_text(error);
}

void report_reading(dahtone_decode_report &r, const decode_work &w)
{
	const dahtone::line_census &c = w.census;
	const dahtone::line_decoder &d = w.decoder;

	r.track = c.chosen.track;
	r.channel = c.chosen.channel;
	r.note = c.chosen.note;
	r.notes = c.chosen_notes;
	r.every_note = c.every_note;
	r.characters = d.characters;
	r.unreadable = d.unreadable;
	r.unit_microseconds = dahtone::line_unit(d);
	r.confidence = dahtone::line_confidence(d);
	r.doubts = d.doubts;
	for (size_t i = 0; i < d.doubts && i < DAHTONE_DOUBTS_MAX; i++)
		r.doubt[i] = dahtone::line_doubt_report(c, d.doubt[i]);
	r.lines_full = c.lines_full;
	r.tempo_full = c.tempo_full;
	r.past_2_64 = d.overflowed;
}

} // namespace

dahtone_doubt dahtone::line_doubt_report(const line_census &c, const line_doubt &d)
{
	dahtone_doubt r{d.symbol.index,
	                d.symbol.start,
	                0,
	                0,
	                0,
	                0,
	                static_cast<unsigned char>(d.symbol.kind),
	                d.symbol.confidence};
	line_place p;
	// A bar past what 32 bits count is no place to look.
	if (line_place_of(c, d.tick, p) && p.bar < UINT32_MAX) {
		r.bar = static_cast<uint32_t>(p.bar + 1);
		r.beat = static_cast<uint32_t>(p.beat + 1);
		r.beat_ticks = p.beat_ticks;
		r.ticks_per_beat = p.ticks_per_beat;
	}
	return r;
}

static_assert(DAHTONE_DOUBTS_MAX <= dahtone::line_doubts_max, "the doubts reported are kept");

void dahtone_default_decode_settings(dahtone_decode_settings *settings)
{
	*settings = dahtone_decode_settings{DAHTONE_ANY, DAHTONE_ANY, DAHTONE_ANY,
	                                    DAHTONE_ALPHABET_LATIN, 0};
}

size_t dahtone_decode_work_size(void) { return sizeof(decode_work); }

dahtone_decode_result dahtone_decode(const dahtone_decode_settings *settings,
                                     const unsigned char *in, size_t n, void *work,
                                     unsigned char *out, size_t cap, size_t *len,
                                     dahtone_decode_report *report)
{
	decode_work &w = *static_cast<decode_work *>(work);
	dahtone::byte_sink sink;

	*len = 0;
	if (report != nullptr)
		*report = dahtone_decode_report{};
	if (!settings_fit(*settings))
		return DAHTONE_BAD_DECODE_SETTINGS;
	dahtone::line_census_start(w.census);
	w.census.want = dahtone::line_choice{settings->track, settings->channel, settings->note};
	dahtone::line_census_feed(w.census, in, n);
	if (dahtone::line_census_finish(w.census) != dahtone::line_done) {
		report_error(report, w.census.error, w.census.error_at);
		return refusal(w.census.status);
	}
	w.copy = text_copy{out, cap, 0};
	dahtone::sink_open(sink, w.buffer, sizeof w.buffer, copy_text, &w.copy);
	dahtone::line_decode_start(w.decoder, w.census);
	w.decoder.alphabet = settings->alphabet;
	w.decoder.morse = settings->morse != 0;
	dahtone::line_decode_feed(w.decoder, in, n, sink);
	if (dahtone::line_decode_finish(w.decoder, sink) != dahtone::line_done) {
		report_error(report, w.decoder.error, w.decoder.error_at);
		return refusal(w.decoder.status);
	}
	dahtone::sink_flush(sink);
	*len = dahtone::sink_total(sink);
	if (report != nullptr)
		report_reading(*report, w);
	return *len > cap ? DAHTONE_TEXT_NO_ROOM : DAHTONE_DECODED;
}

size_t dahtone_doubt_message(const dahtone_doubt *d, char *buf, size_t cap)
{
	static const char *const kinds[] = {"a dot", "a dash", "a gap within a character",
	                                    "a letter gap", "a word gap"};
	dahtone::line_out o{buf, cap, 0};

	if (d->bar > 0) {
		dahtone::put(o, "bar ");
		dahtone::put_number(o, d->bar);
		dahtone::put(o, ", beat ");
		dahtone::put_number(o, d->beat);
		if (d->beat_ticks > 0 && d->ticks_per_beat > 0) {
			dahtone::put(o, " + ");
			dahtone::put_number(o, d->beat_ticks);
			dahtone::put(o, "/");
			dahtone::put_number(o, d->ticks_per_beat);
		}
		dahtone::put(o, " (");
	}
	dahtone::put_thousandths(o, (d->microseconds + 500) / 1000);
	dahtone::put(o, d->bar > 0 ? " s): read as " : " s: read as ");
	dahtone::put(o, d->kind <= DAHTONE_WORD_GAP ? kinds[d->kind] : "something");
	dahtone::put(o, ", ");
	dahtone::put_number(o, static_cast<uint64_t>(d->confidence * 100 + 0.5f));
	dahtone::put(o, "% sure");
	return dahtone::finish(o);
}
