// midi_files: MIDI files typed byte by byte from the Standard MIDI File format, for the page to read back.
'use strict';

// "... --- ...\n" at speed 90 on the default voice: a division of 240, Set
// Tempo 555,555 us, note A4 (0x45) on channel 1, a dot 30 ticks, a dash 90.
const SOS_90 = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0xf0,
	0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 0x50, 0x00, 0xff, 0x51, 0x03, 0x08, 0x7a, 0x23, 0x00, 0xc0, 0x50,
	0x00, 0xff, 0x20, 0x01, 0x00, 0x00, 0x90, 0x45, 0x64, 0x1e, 0x45, 0x00, 0x1e, 0x45, 0x64, 0x1e,
	0x45, 0x00, 0x1e, 0x45, 0x64, 0x1e, 0x45, 0x00, 0x5a, 0x45, 0x64, 0x5a, 0x45, 0x00, 0x1e, 0x45,
	0x64, 0x5a, 0x45, 0x00, 0x1e, 0x45, 0x64, 0x5a, 0x45, 0x00, 0x5a, 0x45, 0x64, 0x1e, 0x45, 0x00,
	0x1e, 0x45, 0x64, 0x1e, 0x45, 0x00, 0x1e, 0x45, 0x64, 0x1e, 0x45, 0x00, 0x78, 0x45, 0x00, 0x1e,
	0x45, 0x00, 0x00, 0xff, 0x2f, 0x00]);

// Its first gap, after the first dot, at byte 44: 48 ticks, 1.6 units, between
// a gap within a character (1) and a letter gap (3).
const SOS_90_DOUBTFUL = Buffer.from(SOS_90);
SOS_90_DOUBTFUL[44] = 0x30;

// A header and one track with nothing but its End of Track.
const NO_NOTES = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60,
	0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 4, 0x00, 0xff, 0x2f, 0x00]);

// A format 0 file of notes on channel 1, note 60, a division of 96 at the
// default tempo, from [mark, silence] ticks (each under 128: one delta byte).
function notes(lengths) {
	const track = [];
	let silence = 0;
	for (const [on, off] of lengths) {
		track.push(silence, 0x90, 60, 100, on, 0x80, 60, 0);
		silence = off;
	}
	track.push(silence, 0xff, 0x2f, 0x00);
	const size = Buffer.alloc(4);
	size.writeUInt32BE(track.length);
	return Buffer.concat([Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96]),
		Buffer.from('MTrk'), size, Buffer.from(track)]);
}

// Dots and dashes of a 12-tick unit, their gaps of 1 and 3 units, each length
// off by up to 40%, as a hand keys them, the same every time: dozens of them
// between two classes. The file's bytes, and its [mark, silence] lengths.
function handKeyed() {
	let x = 1;
	const jitter = n => Math.round(n * (1 + 0.4 * (2 * ((x = (Math.imul(x, 1664525) + 1013904223) >>> 0) /
		2 ** 32) - 1)));
	const lengths = [];
	for (let i = 0; i < 120; i++)
		lengths.push([jitter(i % 3 === 1 ? 36 : 12), jitter(i % 4 === 3 ? 36 : 12)]);
	return { bytes: notes(lengths), lengths };
}

module.exports = { SOS_90, SOS_90_DOUBTFUL, NO_NOTES, handKeyed };
