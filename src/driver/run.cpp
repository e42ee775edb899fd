// run: checks the arguments, runs both passes in order, reports every failure.
#include "driver/run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "convert/convert.h"
#include "convert/speed.h"
#include "decode/line.h"
#include "driver/files.h"
#include "driver/io.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/output.h"
#include "driver/passes.h"
#include "driver/score.h"
#include "driver/writer.h"

using dahtone::byte_sink;
using dahtone::conversion;
using dahtone::conversion_begin;
using dahtone::conversion_finish;
using dahtone::conversion_finish_one_pass;
using dahtone::conversion_heard_nothing;
using dahtone::conversion_left_out;
using dahtone::conversion_left_out_count;
using dahtone::conversion_left_out_shown;
using dahtone::conversion_needs_census;
using dahtone::conversion_start_one_pass;
using dahtone::conversion_start_writing;
using dahtone::conversion_track_length;
using dahtone::conversion_track_length_at;
using dahtone::smf_track_length_bytes;

static const char usage_text[] = "use: dahtone infile.txt outfile.mid [speed]";
static const char decode_usage_text[] = "use: dahtone --decode infile.mid [outfile.txt]";
static const char koch_usage_text[] =
        "use: dahtone --koch=LESSON [--groups=N] [--group-size=N] [--seed=N] outfile.mid [speed]";
static const char set_usage_text[] =
        "use: dahtone --set=CHARS [--groups=N] [--group-size=N] [--seed=N] outfile.mid [speed]";
static const char callsigns_usage_text[] =
        "use: dahtone --callsigns [--groups=N] [--seed=N] outfile.mid [speed]";
static const char words_usage_text[] =
        "use: dahtone --words [--groups=N] [--seed=N] outfile.mid [speed]";

// The usage of what the options read so far ask for.
static const char *usage_of(const options &opts)
{
	if (opts.decode)
		return decode_usage_text;
	if (opts.koch != 0)
		return koch_usage_text;
	if (opts.practice_name == nullptr || opts.practice == DAHTONE_PRACTICE_KOCH)
		return usage_text;
	if (opts.practice == DAHTONE_PRACTICE_CHARSET)
		return opts.charset != nullptr ? set_usage_text : usage_text;
	return opts.practice == DAHTONE_PRACTICE_CALLSIGNS ? callsigns_usage_text
	                                                   : words_usage_text;
}

static int report_cant_open(const char *path, int status)
{
	say("can't open %s", path);
	return status;
}

static void report_pass_failure(const pass_outcome &o, const input_file &in)
{
	switch (o.result) {
	case pass_ok:
		break;
	case pass_read_failed:
		say("can't read %s: %s", in.path, std::strerror(o.error));
		break;
	case pass_copy_failed:
		say("can't copy %s into %s: %s", in.path, in.copy_dir, std::strerror(o.error));
		break;
	case pass_too_long:
		say("%s: too long for a MIDI file", in.path);
		break;
	case pass_changed:
		say("%s: changed while it was read", in.path);
		break;
	case pass_is_midi:
		say("%s is a MIDI file, not Morse text (are the names swapped?)", in.path);
		break;
	case pass_too_few_bars:
		say("%s: one round of the message takes %d bars, more than --bars asks for",
		    in.path, o.error);
		break;
	}
}

// Plain text: what was left out, where, the first few and then a count.
static void report_left_out(const conversion &c, const input_file &in)
{
	char line[256];
	size_t shown = conversion_left_out_shown(c);

	for (size_t i = 0; i < shown; i++) {
		dahtone_problem p = conversion_left_out(c, i);
		dahtone_problem_message(&p, line, sizeof line);
		say("%s:%s", in.path, line);
	}
	if (conversion_left_out_count(c) > shown) {
		dahtone_more_left_out_message(conversion_left_out_count(c) - shown, line,
		                              sizeof line);
		say("%s: %s", in.path, line);
	}
}

static int fail_write(output_file &out, int error)
{
	say("can't write %s: %s", out.path, std::strerror(error));
	discard_output(out);
	return run_failed;
}

static int fail_pass(output_file &out, const pass_outcome &o, const input_file &in)
{
	report_pass_failure(o, in);
	discard_output(out);
	return run_failed;
}

// The file is whole and its length right: gives it its name.
static int commit(output_file &out, const conversion &c, const input_file &in)
{
	if (commit_output(out) < 0)
		return fail_write(out, errno);
	if (conversion_heard_nothing(c))
		say("%s holds no dots or dashes: the file is silent; for plain text, see "
		    "--text",
		    in.path);
	return run_ok;
}

// A failure of the writing pass's input: a write that failed before it, and
// that writing front to back would have seen first, is reported instead.
static int fail_writing_pass(output_file &out, const pass_outcome &o, const input_file &in)
{
	int error = writer_settle();
	return error != 0 ? fail_write(out, error) : fail_pass(out, o, in);
}

// Count, then write front to back, flush and close, checking each.
// --summary: the file's length, said once it is counted.
static void say_length(const conversion &c, const input_file &in)
{
	char line[160];

	dahtone::conversion_length_message(c, line, sizeof line);
	say("%s: %s", in.path, line);
}

// A writing pass that did not finish: the input changed since it was
// counted, or the output failed with `error`.
static int fail_finish(output_file &out, const input_file &in, dahtone_result r, int error)
{
	if (r == DAHTONE_CHANGED)
		return fail_pass(out, pass_outcome{pass_changed, 0}, in);
	return fail_write(out, error);
}

static int convert_in_two_passes(input_file &in, output_file &out, conversion &c, bool summary)
{
	byte_sink sink;

	pass_outcome o = count_track_length(in, c);
	if (o.result != pass_ok)
		return fail_pass(out, o, in);
	report_left_out(c, in);
	if (summary)
		say_length(c, in);
	if (ready_output(out) < 0)
		return fail_write(out, errno);
	writer_open(sink, out.fd, !output_is_in_place(out));
	conversion_start_writing(c, sink);
	o = write_track_events(in, c, sink);
	if (o.result != pass_ok)
		return fail_writing_pass(out, o, in);
	close_input(in);
	dahtone_result r = conversion_finish(c, sink);
	if (r != DAHTONE_OK)
		return fail_finish(out, in, r, sink.error);
	return commit(out, c, in);
}

// Write with a placeholder for the track's length, then put the length in:
// the input is read once. Failures come out as in two passes.
static int convert_in_one_pass(input_file &in, output_file &out, conversion &c)
{
	byte_sink sink;
	unsigned char length[smf_track_length_bytes];

	writer_open(sink, out.fd, !output_is_in_place(out));
	conversion_start_one_pass(c, sink);
	pass_outcome o = write_in_one_pass(in, c, sink);
	if (o.result != pass_ok)
		return fail_pass(out, o, in);
	close_input(in);
	// Flushed: every block is written, so the length can go in at its place.
	dahtone_result r = conversion_finish_one_pass(c, sink);
	if (r == DAHTONE_TOO_LONG)
		return fail_pass(out, pass_outcome{pass_too_long, 0}, in);
	report_left_out(c, in);
	if (r != DAHTONE_OK)
		return fail_write(out, sink.error);
	conversion_track_length(c, length);
	if (write_at(out.fd, conversion_track_length_at(c), length, sizeof length) < 0)
		return fail_write(out, errno);
	return commit(out, c, in);
}

// The notation turned the file down: it should never, for a file of the
// conversion's own.
static int fail_score(output_file &out, const dahtone::notation_state &n, const char *path)
{
	if (n.status == dahtone::notation_bad_midi)
		say("can't write a score of %s: its MIDI file reads wrong at byte %llu: %s", path,
		    static_cast<unsigned long long>(n.error_at), dahtone::midi_error_text(n.error));
	else
		say("can't write a score of %s: %s", path, dahtone::notation_unfit_text(n.unfit));
	discard_output(out);
	return run_failed;
}

// The MIDI file is done: the score's end, flushed.
static int finish_score(output_file &out, dahtone::notation_state &n, byte_sink &score,
                        const char *path)
{
	if (score.error == 0 && dahtone::notation_finish(n, score) != dahtone::notation_done &&
	    score.error == 0)
		return fail_score(out, n, path);
	if (!sink_flush(score))
		return fail_write(out, score.error);
	return run_ok;
}

static dahtone::notation_state notation;

// --musicxml: the file written front to back, after a count, into the
// notation as it comes, and the score from it into the output.
static int convert_to_score(input_file &in, output_file &out, conversion &c)
{
	static unsigned char midi_block[64 * 1024];
	byte_sink score, midi;
	score_link link{&notation, &score};

	pass_outcome o = count_track_length(in, c);
	if (o.result != pass_ok)
		return fail_pass(out, o, in);
	report_left_out(c, in);
	if (ready_output(out) < 0)
		return fail_write(out, errno);
	writer_open(score, out.fd, !output_is_in_place(out));
	dahtone::notation_start(notation);
	dahtone::sink_open(midi, midi_block, sizeof midi_block, drain_to_score, &link);
	conversion_start_writing(c, midi);
	o = write_track_events(in, c, midi);
	if (o.result != pass_ok && midi.error != score_refused)
		return fail_writing_pass(out, o, in);
	close_input(in);
	dahtone_result r = conversion_finish(c, midi);
	if (midi.error == score_refused)
		return fail_score(out, notation, in.path);
	if (r != DAHTONE_OK)
		return fail_finish(out, in, r, midi.error);
	int status = finish_score(out, notation, score, in.path);
	return status != run_ok ? status : commit(out, c, in);
}

// Both files are open. A new file beside the old one can take its length
// last; any other output is written front to back, after a count. So is a
// repeated message, whose rounds need the input again however it came.
static int convert(input_file &in, output_file &out, const dahtone_settings &settings,
                   bool musicxml, bool summary)
{
	static conversion c;

	if (conversion_begin(c, settings) != DAHTONE_OK) {
		say("can't convert %s: the settings do not go together", in.path);
		discard_output(out);
		return run_failed;
	}
	if (summary)
		dahtone::conversion_keep_time(c);
	if (musicxml)
		return convert_to_score(in, out, c);
	// A ramp counts its words first, so it needs the input twice before it writes.
	// --summary says the length before anything is written.
	if (output_is_new_file(out) && settings.repeat == 1 && !conversion_needs_census(c) &&
	    !summary)
		return convert_in_one_pass(in, out, c);
	return convert_in_two_passes(in, out, c, summary);
}

// The line chosen, as "on track 2, channel 1, note 69": each part given, as
// the options number them.
static void say_no_notes_chosen(const char *path, const dahtone_decode_settings &s)
{
	char where[64];
	int n = 0;

	where[0] = '\0';
	if (s.track != DAHTONE_ANY)
		n += std::snprintf(where + n, sizeof where - n, " track %ld,",
		                   static_cast<long>(s.track) + 1);
	if (s.channel != DAHTONE_ANY)
		n += std::snprintf(where + n, sizeof where - n, " channel %d,", s.channel + 1);
	if (s.note != DAHTONE_ANY)
		n += std::snprintf(where + n, sizeof where - n, " note %d,", s.note);
	where[n - 1] = '\0'; // the last comma
	say("%s holds no notes on%s", path, where);
}

// A refusal of the file the census or the decoder read.
static int fail_reading(output_file &out, const input_file &in, dahtone::line_status status,
                        dahtone::midi_error_code error, uint64_t at,
                        const dahtone::line_census *census = nullptr,
                        const dahtone_decode_settings *chosen = nullptr)
{
	if (status == dahtone::line_not_midi)
		say("%s is not a MIDI file", in.path);
	else if (status == dahtone::line_no_notes && census != nullptr && census->lines > 0)
		say_no_notes_chosen(in.path, *chosen);
	else if (status == dahtone::line_no_notes)
		say("%s holds no notes to read as Morse", in.path);
	else
		say("%s: can't read it as MIDI at byte %llu: %s", in.path,
		    static_cast<unsigned long long>(at), dahtone::midi_error_text(error));
	discard_output(out);
	return run_failed;
}

// The doubtful marks and silences, the first of them with their place, and
// how sure the reading is: nothing for a clean one.
static void say_doubts(const char *path, const dahtone::line_census &c,
                       const dahtone::line_decoder &d)
{
	float sure = dahtone::line_confidence(d);
	char line[128];

	for (size_t i = 0; i < d.doubts && i < dahtone::line_doubts_max; i++) {
		dahtone_doubt doubt = dahtone::line_doubt_report(c, d.doubt[i]);
		dahtone_doubt_message(&doubt, line, sizeof line);
		say("%s: %s", path, line);
	}
	if (d.doubts > dahtone::line_doubts_max)
		say("%s: %llu more doubtful", path,
		    static_cast<unsigned long long>(d.doubts - dahtone::line_doubts_max));
	if (d.doubts == 0 && sure >= dahtone::line_low_confidence)
		return;
	// PARIS is 50 units: 1.2 s a unit is one word a minute.
	uint64_t unit = dahtone::line_unit(d);
	unsigned long long wpm = unit > 0 ? (1200000 + unit / 2) / unit : 0;
	say("%s: read %llu characters at about %llu WPM (unit %llu ms), %d%% sure", path,
	    static_cast<unsigned long long>(d.characters), wpm,
	    static_cast<unsigned long long>((unit + 500) / 1000),
	    static_cast<int>(sure * 100 + 0.5f));
}

// --decode: count the lines in a first pass (copying the input aside if it
// cannot be read again), then read the busiest one as Morse into the text.
static int decode(input_file &in, output_file &out, const dahtone_decode_settings &chosen)
{
	static dahtone::line_census census;
	static dahtone::line_decoder decoder;
	byte_sink sink;

	dahtone::line_census_start(census);
	census.want = dahtone::line_choice{chosen.track, chosen.channel, chosen.note};
	pass_outcome o = census_pass(in, census);
	if (o.result != pass_ok)
		return fail_pass(out, o, in);
	if (census.status != dahtone::line_done)
		return fail_reading(out, in, census.status, census.error, census.error_at, &census,
		                    &chosen);
	if (census.lines_full)
		say("%s: more than %u lines of notes: only the first %u are weighed", in.path,
		    static_cast<unsigned>(dahtone::line_candidates_max),
		    static_cast<unsigned>(dahtone::line_candidates_max));
	if (census.tempo_full)
		say("%s: more than %u tempo changes: the later ones are not followed", in.path,
		    static_cast<unsigned>(dahtone::line_tempo_changes_max));
	if (census.meter_full)
		say("%s: more than %u time signatures: bars are counted in the last kept", in.path,
		    static_cast<unsigned>(dahtone::line_meter_changes_max));
	if (ready_output(out) < 0)
		return fail_write(out, errno);
	writer_open(sink, out.fd, !output_is_in_place(out));
	dahtone::line_decode_start(decoder, census);
	decoder.alphabet = chosen.alphabet;
	decoder.morse = chosen.morse != 0;
	o = decode_pass(in, decoder, sink);
	if (o.result != pass_ok)
		return fail_writing_pass(out, o, in);
	if (sink.error == 0 && decoder.status != dahtone::line_done)
		return fail_reading(out, in, decoder.status, decoder.error, decoder.error_at);
	close_input(in);
	if (!sink_flush(sink))
		return fail_write(out, sink.error);
	if (commit_output(out) < 0)
		return fail_write(out, errno);
	say_doubts(in.path, census, decoder);
	if (decoder.overflowed)
		say("%s: the line runs past 2^64 microseconds: the rest is not read", in.path);
	if (decoder.unreadable == 1)
		say("%s: 1 character matches no code: written as %c", in.path,
		    dahtone::line_unreadable);
	else if (decoder.unreadable > 1)
		say("%s: %llu characters match no code: written as %c", in.path,
		    static_cast<unsigned long long>(decoder.unreadable), dahtone::line_unreadable);
	return run_ok;
}

// A seed no run before it is likely to have had: the clocks and where the
// stack is, mixed by splitmix64's finaliser.
static uint32_t fresh_seed()
{
	int here = 0;
	uint64_t x =
	        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
	        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
	                0x9E3779B97F4A7C15ULL ^
	        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&here));
	x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
	x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
	return static_cast<uint32_t>(x ^ (x >> 31));
}

// A MIDI file made in memory, as a score into the output, committed.
static int write_score_of(const unsigned char *file, size_t n, output_file &out)
{
	byte_sink score;

	if (ready_output(out) < 0)
		return fail_write(out, errno);
	writer_open(score, out.fd, !output_is_in_place(out));
	dahtone::notation_start(notation);
	if (dahtone::notation_feed(notation, file, n, score) != dahtone::notation_going &&
	    score.error == 0)
		return fail_score(out, notation, "the lesson");
	int status = finish_score(out, notation, score, "the lesson");
	if (status != run_ok)
		return status;
	if (commit_output(out) < 0)
		return fail_write(out, errno);
	return run_ok;
}

// --koch, --set, --callsigns and --words: the generator's groups, as the page
// makes them for the same seed, converted in memory as plain text (no line
// feed after them, as the page has none).
static int convert_lesson(options &opts, output_file &out)
{
	uint32_t seed = opts.seed_given ? opts.seed : fresh_seed();
	if (!opts.seed_given)
		say("seed %lu", static_cast<unsigned long>(seed));
	opts.settings.humanize_seed = seed; // the lesson's seed humanizes it too
	// The lesson's words for a lesson, as they always were.
	const bool koch = opts.practice == DAHTONE_PRACTICE_KOCH;
	const char *what = koch ? "the lesson" : "the groups",
	           *whose = koch ? "the lesson's" : "the";
	size_t cap = 0, len = 0;
	// Measured first: a callsign or a word is as long as it comes out.
	dahtone_practice_text(opts.practice, opts.koch, opts.charset, opts.groups, opts.group_size,
	                      seed, nullptr, 0, &cap);
	char *text = static_cast<char *>(std::malloc(cap > 0 ? cap : 1));
	unsigned char *file = nullptr;
	uint64_t size = 0;
	size_t written = 0;
	int status = run_failed;

	if (text == nullptr) {
		say("can't make %s groups: %s", whose, std::strerror(ENOMEM));
	} else if (dahtone_practice_text(opts.practice, opts.koch, opts.charset, opts.groups,
	                                 opts.group_size, seed, text, cap,
	                                 &len) != DAHTONE_PRACTICE_MADE) {
		say("can't make %s groups", whose);
	} else if (dahtone_measure(&opts.settings, reinterpret_cast<unsigned char *>(text), len,
	                           &size) != DAHTONE_OK ||
	           size > SIZE_MAX) {
		say("can't convert %s: the settings do not go together", what);
	} else if ((file = static_cast<unsigned char *>(std::malloc(size))) == nullptr) {
		say("can't convert %s: %s", what, std::strerror(ENOMEM));
	} else if (dahtone_convert(&opts.settings, reinterpret_cast<unsigned char *>(text), len,
	                           file, size, &written) != DAHTONE_OK) {
		say("can't convert %s: the settings do not go together", what);
	} else if (opts.musicxml) {
		status = write_score_of(file, written, out);
		std::free(file);
		std::free(text);
		return status;
	} else if (ready_output(out) < 0 || !write_all(out.fd, file, written) ||
	           commit_output(out) < 0) {
		status = fail_write(out, errno);
		std::free(file);
		std::free(text);
		return status;
	} else {
		status = run_ok;
	}
	if (status != run_ok)
		discard_output(out);
	std::free(file);
	std::free(text);
	return status;
}

// Help and version go to standard output, checked as any output is.
static int print_to_stdout(const char *text)
{
	if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
		say("can't write the standard output: %s", std::strerror(errno));
		return run_failed;
	}
	return run_ok;
}

// A MIDI file goes to a terminal only when forced, whatever names it: -,
// /dev/stdout, /dev/tty, a pty's own name. True when refused, the output let go.
static bool refused_a_terminal(const options &opts, output_file &out)
{
	if (opts.force || opts.musicxml || !output_is_terminal(out))
		return false;
	discard_output(out);
	say("won't write a MIDI file to a terminal; redirect standard output or name a file");
	return true;
}

int dahtone_main(int argc, char **argv)
{
	options opts;
	input_file in;
	static output_file out; // the system's part is too large for a stack

	if (fill_standard_descriptors() < 0) {
		say("can't open %s: %s", null_device, std::strerror(errno));
		return run_failed;
	}
	switch (read_options(opts, argc, argv)) {
	case options_run:
		break;
	case options_help:
		return print_to_stdout(help_text);
	case options_version:
		return print_to_stdout("dahtone " DAHTONE_VERSION "\n");
	case options_usage:
	case options_bad:
		say_usage("%s", usage_of(opts));
		return run_usage;
	}
	if (opts.speed_text != nullptr && dahtone::speed_text_is_suspect(opts.speed_text))
		say("speed '%s' is not a speed, so the speed is the default, 60 "
		    "(options go before the file names)",
		    opts.speed_text);
	guard_output_against_signals();
	if (opts.practice_name != nullptr) {
		// No input: nothing the output could be.
		std::memset(&in, 0, sizeof in);
		in.path = opts.practice == DAHTONE_PRACTICE_KOCH ? "the lesson" : "the groups";
		in.fd = in.copy_fd = -1;
		switch (open_output(out, opts.output, in)) {
		case open_ok:
			break;
		case open_failed:
		case open_is_input:
			return report_cant_open(opts.output, run_no_output);
		}
		if (refused_a_terminal(opts, out))
			return run_no_output;
		out.sync = opts.sync;
		return convert_lesson(opts, out);
	}
	switch (open_input(in, opts.input, opts.output)) {
	case open_ok:
		break;
	case open_failed:
		return report_cant_open(opts.input, run_no_input);
	case open_is_input:
		say("can't open %s: it is the input file", opts.output);
		return run_no_output;
	}
	switch (open_output(out, opts.output, in)) {
	case open_ok:
		break;
	case open_failed:
		return report_cant_open(opts.output, run_no_output);
	case open_is_input:
		say("can't open %s: it is the input file", opts.output);
		return run_no_output;
	}
	if (opts.decode) {
		out.sync = opts.sync;
		return decode(in, out, opts.decoding);
	}
	if (refused_a_terminal(opts, out))
		return run_no_output;
	out.sync = opts.sync;
	if (opts.settings.humanize != 0) {
		// Humanized from a seed, said if new, so that the file can be made again.
		opts.settings.humanize_seed = opts.seed_given ? opts.seed : fresh_seed();
		if (!opts.seed_given)
			say("seed %lu", static_cast<unsigned long>(opts.settings.humanize_seed));
	}
	return convert(in, out, opts.settings, opts.musicxml, opts.summary);
}
