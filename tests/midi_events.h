// midi_events: what the MIDI reader gives back, one line an event, read in blocks.
#ifndef DAHTONE_TESTS_MIDI_EVENTS_H
#define DAHTONE_TESTS_MIDI_EVENTS_H

#include <cstdio>
#include <string>
#include <vector>

#include "midi/reader.h"

// One event as a line: its kind and the fields that kind sets.
inline std::string describe(const dahtone::midi_event &e)
{
	using namespace dahtone;
	char buf[160];
	auto where = [&](const char *what) {
		return std::snprintf(buf, sizeof buf, "%s %u@%llu", what, e.track,
		                     static_cast<unsigned long long>(e.tick));
	};

	switch (e.kind) {
	case midi_more:
		return "more";
	case midi_header:
		std::snprintf(buf, sizeof buf, "header %u %u %04X q%u f%u t%u", e.format, e.tracks,
		              e.division, e.ticks_per_quarter, e.smpte_frames, e.ticks_per_frame);
		break;
	case midi_track_start:
		where("start");
		return buf + std::string(" len ") + std::to_string(e.length);
	case midi_track_end:
		where("end");
		break;
	case midi_note_on:
	case midi_note_off:
		where(e.kind == midi_note_on ? "on" : "off");
		return buf + (" c" + std::to_string(e.channel)) + (" n" + std::to_string(e.note)) +
		       (" v" + std::to_string(e.velocity));
	case midi_tempo:
		where("tempo");
		return buf + (" " + std::to_string(e.tempo));
	case midi_time_signature:
		where("meter");
		return buf + (" " + std::to_string(e.numerator)) + "/" +
		       std::to_string(e.denominator_power) + " " +
		       std::to_string(e.clocks_per_click) + " " + std::to_string(e.n32_per_quarter);
	case midi_channel_message:
		where("channel");
		std::snprintf(buf + std::string(buf).size(), 40, " %02X %u:%02X %02X", e.status,
		              e.data_len, e.data[0], e.data[1]);
		break;
	case midi_meta:
		where("meta");
		return buf + (" " + std::to_string(e.meta_type)) + " len " +
		       std::to_string(e.length);
	case midi_text:
		where("text");
		return buf + (" " + std::to_string(e.meta_type)) + " " +
		       std::string(reinterpret_cast<const char *>(e.text), e.length);
	case midi_sysex:
		where("sysex");
		std::snprintf(buf + std::string(buf).size(), 40, " %02X len %llu", e.status,
		              static_cast<unsigned long long>(e.length));
		break;
	case midi_warning:
		std::snprintf(buf, sizeof buf, "warning %u len %llu type %08X", e.warning,
		              static_cast<unsigned long long>(e.length),
		              e.warning == midi_warning_unknown_chunk ? e.chunk_type : 0);
		break;
	case midi_end:
		std::snprintf(buf, sizeof buf, "end after %llu",
		              static_cast<unsigned long long>(e.length));
		break;
	case midi_error:
		std::snprintf(buf, sizeof buf, "error %u", e.error);
		break;
	}
	return buf;
}

// Every event of a file fed in blocks of `block` bytes (0: whole), each line
// ending in " #" and its offset, up to midi_end or midi_error.
inline std::vector<std::string> read_events(const std::vector<unsigned char> &file,
                                            size_t block = 0, bool want_text = false)
{
	dahtone::midi_reader r;
	dahtone::midi_event e;
	std::vector<std::string> out;
	size_t pos = 0;

	if (block == 0)
		block = file.size() + 1;
	dahtone::midi_reader_start(r);
	r.want_text = want_text;
	for (;;) {
		dahtone::midi_kind k = dahtone::midi_next(r, e);
		if (k == dahtone::midi_more) {
			size_t n = file.size() - pos < block ? file.size() - pos : block;
			dahtone::midi_feed(r, file.data() + pos, n);
			pos += n;
			if (n == 0)
				dahtone::midi_end_input(r);
			continue;
		}
		out.push_back(describe(e) + " #" + std::to_string(e.at));
		if (k == dahtone::midi_end || k == dahtone::midi_error)
			return out;
	}
}

#endif
