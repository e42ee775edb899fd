// player.js: reads the notes out of a Standard MIDI File's bytes and sounds them with Web Audio.
(function (root) {
	'use strict';

	const DEFAULT_TEMPO = 500000; // microseconds per quarter note until a Set Tempo
	const AHEAD = 2;              // seconds scheduled ahead: a hidden tab's timers are slowed
	const WAKE_MS = 250;          // how often a live player schedules more
	const LEVEL = 0.25;           // the loudest note's amplitude

	// Reads big-endian numbers and delta-times, and says where a file ends early.
	class Reader {
		constructor(bytes, pos = 0, end = bytes.length) {
			this.bytes = bytes;
			this.pos = pos;
			this.end = Math.min(end, bytes.length);
		}

		more() {
			return this.pos < this.end;
		}

		byte() {
			if (this.pos >= this.end)
				throw new Error('The MIDI file ends in the middle of a chunk.');
			return this.bytes[this.pos++];
		}

		uint(n) {
			let v = 0;
			for (let i = 0; i < n; i++)
				v = v * 256 + this.byte();
			return v;
		}

		text(n) {
			return String.fromCharCode(...Array.from({ length: n }, () => this.byte()));
		}

		varLen() {
			let v = 0;
			for (let i = 0; i < 4; i++) {
				const b = this.byte();
				v = v * 128 + (b & 0x7f);
				if (b < 0x80)
					return v;
			}
			throw new Error('The MIDI file has a number longer than four bytes.');
		}
	}

	// The events of one track that matter to the sound, with absolute ticks:
	// channel messages as { tick, kind, channel, a, b } and tempo changes.
	// Running status carries a channel message's status byte over; meta and
	// system exclusive events cancel it.
	function readTrack(r) {
		const events = [];
		let tick = 0, status = 0;
		while (r.more()) {
			tick += r.varLen();
			let b = r.byte();
			if (b === 0xff) {
				const type = r.byte(), len = r.varLen(), next = r.pos + len;
				if (type === 0x51 && len === 3)
					events.push({ tick, tempo: r.uint(3) });
				status = 0;
				if (type === 0x2f)
					return { events, end: tick };
				r.pos = next;
				continue;
			}
			if (b === 0xf0 || b === 0xf7) {
				r.pos += r.varLen();
				status = 0;
				continue;
			}
			if (b < 0x80) {
				if (!status)
					throw new Error('The MIDI file has a data byte where a status byte belongs.');
				r.pos--;
				b = status;
			} else if (b >= 0xf0) {
				throw new Error('The MIDI file has a system message inside a track.');
			}
			status = b;
			const kind = b >> 4, a = r.byte(), second = kind === 0xc || kind === 0xd ? 0 : r.byte();
			events.push({ tick, kind, channel: b & 0x0f, a, b: second });
		}
		return { events, end: tick };
	}

	// Seconds from ticks: by the tempo map for a metrical division, or by the
	// frame rate for an SMPTE one (where tempo does not apply).
	function clock(division, tempos) {
		if (division & 0x8000) {
			const fps = 256 - (division >> 8), perSecond = (fps === 29 ? 29.97 : fps) * (division & 0xff);
			return tick => tick / perSecond;
		}
		if (division === 0)
			throw new Error('The MIDI file has a division of 0 ticks.');
		const map = [{ tick: 0, seconds: 0, tempo: DEFAULT_TEMPO }];
		for (const t of tempos) {
			const last = map[map.length - 1];
			const seconds = last.seconds + (t.tick - last.tick) * last.tempo / 1e6 / division;
			map.push({ tick: t.tick, seconds, tempo: t.tempo });
		}
		return tick => {
			let lo = 0, hi = map.length - 1;
			while (lo < hi) {
				const mid = (lo + hi + 1) >> 1;
				if (map[mid].tick <= tick)
					lo = mid;
				else
					hi = mid - 1;
			}
			const seg = map[lo];
			return seg.seconds + (tick - seg.tick) * seg.tempo / 1e6 / division;
		};
	}

	// A channel's pitch: its bend, and the bend's range in semitones, which
	// Registered Parameter 0 sets (two until then, as General MIDI has it).
	class Channel {
		constructor() {
			this.bend = 8192;
			this.semitones = 2;
			this.cents = 0;
			this.parameter = [127, 127]; // none chosen
		}

		control(number, value) {
			if (number === 101 || number === 100)
				this.parameter[101 - number] = value;
			else if (number === 99 || number === 98) // a non-registered one: not ours
				this.parameter = [127, 127];
			else if ((number === 6 || number === 38) && this.parameter.every(v => v === 0))
				this[number === 6 ? 'semitones' : 'cents'] = value;
		}

		frequency(key) {
			const range = this.semitones + this.cents / 100;
			return 440 * 2 ** ((key - 69 + range * (this.bend - 8192) / 8192) / 12);
		}
	}

	// Pairs each note-on with the next note-off (or velocity-0 note-on) of its
	// channel and key, first in first out; a note left on ends with the file.
	// A note keeps the pitch its channel had when it began.
	function notesOf(events, seconds, endTick) {
		const channels = Array.from({ length: 16 }, () => new Channel());
		const open = new Map(), notes = [];
		for (const e of events) {
			const ch = channels[e.channel], id = e.channel * 128 + e.a;
			if (e.kind === 0xb) {
				ch.control(e.a, e.b);
			} else if (e.kind === 0xe) {
				ch.bend = (e.b << 7) | e.a;
			} else if (e.kind === 0x9 && e.b > 0) {
				if (!open.has(id))
					open.set(id, []);
				open.get(id).push({ start: seconds(e.tick), frequency: ch.frequency(e.a), velocity: e.b });
			} else if ((e.kind === 0x8 || e.kind === 0x9) && open.get(id)?.length) {
				notes.push({ ...open.get(id).shift(), end: seconds(e.tick) });
			}
		}
		for (const starts of open.values())
			starts.forEach(n => notes.push({ ...n, end: seconds(endTick) }));
		return notes;
	}

	// A file's notes in seconds, sorted by start, and when its last track ends.
	function parseMidi(bytes) {
		const r = new Reader(bytes);
		if (r.text(4) !== 'MThd')
			throw new Error('This is not a Standard MIDI File.');
		const headerLength = r.uint(4);
		r.uint(2); // the format: 0, 1 and 2 all play their tracks together here
		const count = r.uint(2), division = r.uint(2);
		r.pos += headerLength - 6;
		const tracks = [];
		while (tracks.length < count) {
			const id = r.text(4), length = r.uint(4);
			if (id === 'MTrk')
				tracks.push(readTrack(new Reader(bytes, r.pos, r.pos + length)));
			r.pos += length;
		}
		// All tracks play at once: their events in time order (a stable sort).
		const events = tracks.flatMap(t => t.events).sort((a, b) => a.tick - b.tick);
		const seconds = clock(division, events.filter(e => e.tempo !== undefined));
		const endTick = Math.max(0, ...tracks.map(t => t.end));
		const notes = notesOf(events.filter(e => e.tempo === undefined), seconds, endTick);
		return { notes: notes.sort((a, b) => a.start - b.start), end: seconds(endTick) };
	}

	// Sounds a file's notes on square-wave voices, a second at a time: a live
	// context wakes on a timer, an OfflineAudioContext at a suspension of its
	// rendering, so that both are scheduled alike.
	class Player {
		constructor(context, bytes) {
			this.context = context;
			this.song = parseMidi(bytes);
			this.offline = typeof OfflineAudioContext !== 'undefined' &&
				context instanceof OfflineAudioContext;
			this.voices = [];
			this.next = 0;
			this.onended = null;
		}

		start() {
			const c = this.context;
			this.output = c.createGain();
			this.output.gain.value = LEVEL;
			this.output.connect(c.destination);
			this.origin = c.currentTime + (this.offline ? 0 : 0.05);
			this.playing = true;
			this.schedule();
		}

		stop() {
			if (!this.playing)
				return;
			this.playing = false;
			clearTimeout(this.timer);
			for (const v of this.voices) {
				v.oscillator.stop();
				v.gain.disconnect();
			}
			this.output.disconnect();
		}

		// Schedules the notes that start within AHEAD of now, then sleeps.
		schedule() {
			if (!this.playing)
				return;
			const now = this.context.currentTime - this.origin, notes = this.song.notes;
			while (this.next < notes.length && notes[this.next].start < now + AHEAD)
				this.sound(notes[this.next++]);
			if (now >= this.song.end)
				return this.finish();
			if (!this.offline) {
				this.timer = setTimeout(() => this.schedule(), WAKE_MS);
			} else if (this.next < notes.length) {
				const c = this.context, at = c.currentTime + AHEAD / 2;
				if (at < c.length / c.sampleRate)
					c.suspend(at).then(() => (this.schedule(), c.resume()));
				else
					while (this.next < notes.length)
						this.sound(notes[this.next++]);
			}
		}

		finish() {
			this.stop();
			if (this.onended)
				this.onended();
		}

		sound(n) {
			const v = this.voiceFreeAt(n.start), at = this.origin + n.start;
			v.oscillator.frequency.setValueAtTime(n.frequency, at);
			v.gain.gain.setValueAtTime(n.velocity / 127, at);
			v.gain.gain.setValueAtTime(0, this.origin + n.end);
			v.free = n.end;
		}

		// A voice that is silent from start on: notes that overlap get their own.
		voiceFreeAt(start) {
			let v = this.voices.find(v => v.free <= start);
			if (!v) {
				const c = this.context;
				v = { oscillator: c.createOscillator(), gain: c.createGain(), free: 0 };
				v.oscillator.type = 'square';
				v.gain.gain.value = 0;
				v.oscillator.connect(v.gain).connect(this.output);
				v.oscillator.start(this.origin);
				this.voices.push(v);
			}
			return v;
		}
	}

	const api = { parseMidi, Player };
	root.DahtonePlayer = api;
	if (typeof module === 'object' && module.exports)
		module.exports = api;
})(globalThis);
