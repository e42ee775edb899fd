// player.js: reads the notes out of a Standard MIDI File's bytes as they play, and sounds them with
// Web Audio.
(function (root) {
	'use strict';

	const DEFAULT_TEMPO = 500000; // microseconds per quarter note until a Set Tempo
	const AHEAD = 2;              // seconds scheduled ahead: a hidden tab's timers are slowed
	const WAKE_MS = 250;          // how often a live player schedules more
	const LEVEL = 0.25;           // the loudest note's amplitude
	const LYRIC_MS = 15;          // how often a live player looks for a lyric come due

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

	// One track's events as they come, with absolute ticks: channel messages
	// as { tick, kind, channel, a, b }, tempo changes as { tick, tempo }, and
	// lyrics as { tick, lyric }. Running status carries a channel message's
	// status byte over; meta and system exclusive events cancel it. Only the
	// next event is held, so a track of any length costs nothing to follow.
	class Track {
		constructor(r, index) {
			this.r = r;
			this.index = index;
			this.tick = 0;
			this.status = 0;
			this.done = false;
			this.event = this.read();
		}

		// The next event that matters, or null at End of Track or the chunk's end.
		read() {
			const r = this.r;
			while (!this.done && r.more()) {
				this.tick += r.varLen();
				const tick = this.tick;
				let b = r.byte();
				if (b === 0xff) {
					const type = r.byte(), len = r.varLen(), next = r.pos + len;
					this.status = 0;
					if (type === 0x2f) {
						this.done = true;
						return null;
					}
					let event = null;
					if (type === 0x51 && len === 3)
						event = { tick, tempo: r.uint(3) };
					else if (type === 0x05)
						event = { tick, lyric: new TextDecoder().decode(r.bytes.subarray(r.pos, Math.min(next, r.end))) };
					r.pos = next;
					if (event)
						return event;
					continue;
				}
				if (b === 0xf0 || b === 0xf7) {
					r.pos += r.varLen();
					this.status = 0;
					continue;
				}
				if (b < 0x80) {
					if (!this.status)
						throw new Error('The MIDI file has a data byte where a status byte belongs.');
					r.pos--;
					b = this.status;
				} else if (b >= 0xf0) {
					throw new Error('The MIDI file has a system message inside a track.');
				}
				this.status = b;
				const kind = b >> 4, a = r.byte(), second = kind === 0xc || kind === 0xd ? 0 : r.byte();
				return { tick, kind, channel: b & 0x0f, a, b: second };
			}
			this.done = true;
			return null;
		}

		next() {
			const e = this.event;
			this.event = this.read();
			return e;
		}
	}

	// Every track's events in time order, each with its seconds: an earlier
	// track's first at the same tick, as a stable sort of them all would have
	// them. Seconds come by the tempos met so far for a metrical division, or
	// by the frame rate for an SMPTE one (where tempo does not apply).
	class Events {
		constructor(bytes) {
			const r = new Reader(bytes);
			if (r.text(4) !== 'MThd')
				throw new Error('This is not a Standard MIDI File.');
			const headerLength = r.uint(4);
			r.uint(2); // the format: 0, 1 and 2 all play their tracks together here
			const count = r.uint(2), division = r.uint(2);
			r.pos += headerLength - 6;
			this.tracks = [];
			while (this.tracks.length < count) {
				const id = r.text(4), length = r.uint(4);
				if (id === 'MTrk')
					this.tracks.push(new Track(new Reader(bytes, r.pos, r.pos + length), this.tracks.length));
				r.pos += length;
			}
			if (division & 0x8000) {
				const fps = 256 - (division >> 8);
				this.perSecond = (fps === 29 ? 29.97 : fps) * (division & 0xff);
			} else if (division === 0) {
				throw new Error('The MIDI file has a division of 0 ticks.');
			}
			this.division = division;
			this.tempo = DEFAULT_TEMPO;
			this.at = { tick: 0, seconds: 0 }; // the last tempo change
		}

		seconds(tick) {
			if (this.perSecond)
				return tick / this.perSecond;
			return this.at.seconds + (tick - this.at.tick) * this.tempo / 1e6 / this.division;
		}

		// The next event that is not a tempo change, with its seconds; null after the last.
		next() {
			for (;;) {
				let first = null;
				for (const t of this.tracks)
					if (t.event && (!first || t.event.tick < first.event.tick))
						first = t;
				if (!first)
					return null;
				const e = first.next();
				e.seconds = this.seconds(e.tick);
				if (e.tempo === undefined)
					return e;
				this.at = { tick: e.tick, seconds: e.seconds };
				this.tempo = e.tempo;
			}
		}

		// When the last track ends, once next() has given null.
		end() {
			return this.seconds(Math.max(0, ...this.tracks.map(t => t.tick)));
		}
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

	// A file's notes as they come: pairs each note-on with the next note-off
	// (or velocity-0 note-on) of its channel and key, first in first out; a
	// note left on ends with the file. A note keeps the pitch its channel had
	// when it began. on(note) hears of each note as it begins, off(note) as it
	// ends, lyric(event) of each Lyric; only the notes sounding are held.
	class Notes {
		constructor(bytes, { on, off, lyric }) {
			this.events = new Events(bytes);
			this.channels = Array.from({ length: 16 }, () => new Channel());
			this.open = new Map();
			this.hooks = { on, off, lyric: lyric || (() => {}) };
			this.time = 0; // the seconds of the last event read
			this.end = null; // when the file ends, once read to its end
		}

		// Reads the events before the time given (seconds); true once at the end.
		until(limit) {
			while (this.end === null && this.time < limit) {
				const e = this.events.next();
				if (!e) {
					this.end = this.events.end();
					for (const starts of this.open.values())
						starts.forEach(n => this.close(n, this.end));
					this.open.clear();
					break;
				}
				this.time = e.seconds;
				this.take(e);
			}
			return this.end !== null;
		}

		close(n, end) {
			n.end = end;
			this.hooks.off(n);
		}

		take(e) {
			if (e.lyric !== undefined)
				return this.hooks.lyric(e);
			const ch = this.channels[e.channel], id = e.channel * 128 + e.a;
			if (e.kind === 0xb) {
				ch.control(e.a, e.b);
			} else if (e.kind === 0xe) {
				ch.bend = (e.b << 7) | e.a;
			} else if (e.kind === 0x9 && e.b > 0) {
				if (!this.open.has(id))
					this.open.set(id, []);
				const n = { start: e.seconds, frequency: ch.frequency(e.a), velocity: e.b };
				this.open.get(id).push(n);
				this.hooks.on(n);
			} else if ((e.kind === 0x8 || e.kind === 0x9) && this.open.get(id)?.length) {
				this.close(this.open.get(id).shift(), e.seconds);
			}
		}
	}

	// A file's notes in seconds, sorted by start, and when its last track
	// ends: the whole file at once, for tests and small files.
	function parseMidi(bytes) {
		const notes = [];
		const all = new Notes(bytes, { on: () => {}, off: n => notes.push(n) });
		all.until(Infinity);
		return { notes: notes.sort((a, b) => a.start - b.start), end: all.end };
	}

	// The seconds into the file at which its Lyric of that index (from 0)
	// comes, or null if it has fewer; read no further than that.
	function lyricTime(bytes, index) {
		let seen = 0, at = null;
		const notes = new Notes(bytes, {
			on: () => {}, off: () => {}, lyric: e => at === null && seen++ === index && (at = e.seconds),
		});
		while (at === null && !notes.until(notes.time + 60))
			;
		return at;
	}

	// The shape of a raised cosine from 0 to 1, for a note's edges.
	const RISE = Float32Array.from({ length: 65 }, (_, i) => 0.5 - 0.5 * Math.cos(Math.PI * i / 64));

	// The sound unless asked otherwise: a sine, each edge a raised cosine of 5 ms.
	const SOUND = { wave: 'sine', ramp: 0.005, volume: 1 };

	// Sounds a file's notes, a few seconds at a time as it plays, read from
	// its bytes as they come: a live context wakes on a timer, an
	// OfflineAudioContext at a suspension of its rendering, so that both are
	// scheduled alike. sound: { wave: 'sine' or 'square', ramp: seconds of
	// each edge, volume: 0 to 1 }.
	class Player {
		constructor(context, bytes, sound = {}) {
			this.context = context;
			this.bytes = bytes;
			this.sound = { ...SOUND, ...sound };
			this.offline = typeof OfflineAudioContext !== 'undefined' &&
				context instanceof OfflineAudioContext;
			this.voices = [];
			this.onended = null;
			this.onlyric = null; // (text, seconds into the file, space), as each Lyric sounds
			this.sounded = -1;   // the index among the file's Lyrics of the last one sounded
			// Given each Lyric's text in turn, from the file's first, whether a
			// word ended before it: onlyric's space. None: no spaces.
			this.spaces = null;
		}

		// Plays from the seconds into the file given: what starts before them
		// is read past, unheard, and a note begun before them is left out.
		start(from = 0) {
			const c = this.context;
			this.output = c.createGain();
			this.output.gain.value = LEVEL * this.sound.volume;
			this.output.connect(c.destination);
			this.origin = c.currentTime + (this.offline ? 0 : 0.05) - from;
			this.waiting = new Set(); // notes begun in the file, not yet on a voice
			this.lyrics = [];         // read, not yet sounding
			let lyrics = 0;
			this.notes = new Notes(this.bytes, {
				on: n => n.start >= from && this.waiting.add(n),
				off: n => n.start >= from && this.place(n),
				lyric: e => {
					e.index = lyrics++;
					e.space = this.spaces ? this.spaces(e.lyric) : false;
					return e.seconds >= from && this.lyric(e);
				},
			});
			this.playing = true;
			this.schedule();
		}

		setVolume(volume) {
			this.sound.volume = volume;
			this.output?.gain.setTargetAtTime(LEVEL * volume, this.context.currentTime, 0.02);
		}

		// Seconds into the file now.
		position() {
			return this.context.currentTime - this.origin;
		}

		stop() {
			if (!this.playing)
				return;
			this.playing = false;
			clearTimeout(this.timer);
			clearInterval(this.lyricTimer);
			for (const v of this.voices) {
				v.oscillator.stop();
				v.gain.disconnect();
			}
			this.output.disconnect();
		}

		// Reads the file up to AHEAD from now, puts on a voice each note that
		// starts within half of that, then sleeps.
		schedule() {
			if (!this.playing)
				return;
			const now = this.position();
			const ended = this.read(now + AHEAD, now + AHEAD / 2);
			if (ended && now >= this.notes.end)
				return this.finish();
			if (!this.offline) {
				this.timer = setTimeout(() => this.schedule(), WAKE_MS);
			} else if (!ended) {
				const c = this.context, at = c.currentTime + AHEAD / 2, length = c.length / c.sampleRate;
				if (at < length)
					c.suspend(at).then(() => (this.schedule(), c.resume()));
				else
					this.read(length + AHEAD, length + AHEAD);
			}
		}

		read(until, soon) {
			const ended = this.notes.until(until);
			for (const n of this.waiting)
				if (n.start < soon)
					this.place(n);
			return ended;
		}

		finish() {
			this.markDue(); // a late timer has not shown the last of them yet
			this.stop();
			if (this.onended)
				this.onended();
		}

		// Puts a note on a voice, once it is near or once its end is known:
		// each edge a raised cosine of the ramp, the fall ending on the note's
		// end, so that the tone lasts as the file says. A note shorter than two
		// ramps rises and falls over half of it each. One that is near but not
		// ended rises now and falls when its end comes.
		place(n) {
			const known = n.end !== undefined;
			if (!this.waiting.delete(n)) { // on a voice already: its end has come
				if (known)
					this.fall(n);
				return;
			}
			const v = this.voiceFreeAt(n.start), at = this.origin + n.start, g = v.gain.gain;
			n.voice = v;
			n.level = n.velocity / 127;
			n.ramp = Math.min(this.sound.ramp, known ? (n.end - n.start) / 2.01 : Infinity);
			v.oscillator.frequency.setValueAtTime(n.frequency, at);
			if (n.ramp > 0)
				g.setValueCurveAtTime(RISE.map(x => x * n.level), at, n.ramp);
			else
				g.setValueAtTime(n.level, at);
			v.free = Infinity;
			if (known)
				this.fall(n);
		}

		fall(n) {
			const g = n.voice.gain.gain, end = this.origin + n.end;
			if (n.ramp > 0)
				g.setValueCurveAtTime(RISE.map(x => (1 - x) * n.level), end - n.ramp, n.ramp);
			else
				g.setValueAtTime(0, end);
			n.voice.free = n.end;
		}

		// Lyrics wait for the audio clock, which stands still while the context
		// is suspended (paused), rather than for the wall's.
		lyric(e) {
			if (!this.onlyric || this.offline)
				return;
			this.lyrics.push(e);
			this.lyricTimer = this.lyricTimer || setInterval(() => this.markDue(), LYRIC_MS);
		}

		// Each lyric whose time has come on the audio clock, in turn.
		markDue() {
			while (this.onlyric && this.lyrics.length && this.lyrics[0].seconds <= this.position()) {
				const e = this.lyrics.shift();
				this.sounded = e.index;
				this.onlyric(e.lyric, e.seconds, e.space);
			}
		}

		// A voice that is silent from start on: notes that overlap get their own.
		voiceFreeAt(start) {
			let v = this.voices.find(v => v.free < start);
			if (!v) {
				const c = this.context;
				v = { oscillator: c.createOscillator(), gain: c.createGain(), free: 0 };
				v.oscillator.type = this.sound.wave;
				v.gain.gain.value = 0;
				v.oscillator.connect(v.gain).connect(this.output);
				v.oscillator.start(this.origin);
				this.voices.push(v);
			}
			return v;
		}
	}

	// A WAV file of mono samples (-1 to 1) at a rate: 16-bit PCM, as every
	// player takes it.
	function wav(samples, rate) {
		const bytes = new ArrayBuffer(44 + 2 * samples.length), v = new DataView(bytes);
		const text = (at, t) => [...t].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
		text(0, 'RIFF');
		v.setUint32(4, 36 + 2 * samples.length, true);
		text(8, 'WAVEfmt ');
		v.setUint32(16, 16, true);
		v.setUint16(20, 1, true); // PCM
		v.setUint16(22, 1, true); // one channel
		v.setUint32(24, rate, true);
		v.setUint32(28, 2 * rate, true);
		v.setUint16(32, 2, true);
		v.setUint16(34, 16, true);
		text(36, 'data');
		v.setUint32(40, 2 * samples.length, true);
		for (let i = 0; i < samples.length; i++)
			v.setInt16(44 + 2 * i, Math.round(32767 * Math.max(-1, Math.min(1, samples[i]))), true);
		return new Uint8Array(bytes);
	}

	// A WAV file's loudest sample, 1 dB below full scale: as loud as it goes
	// with room for a player's resampling to overshoot a little.
	const PEAK = 10 ** (-1 / 20);

	// The file's sound as a WAV file, rendered offline, with a quarter second
	// after its end, scaled so that its loudest sample is at PEAK (a silent
	// one stays silent).
	async function render(bytes, seconds, sound, rate = 22050) {
		const context = new OfflineAudioContext(1, Math.ceil((seconds + 0.25) * rate), rate);
		new Player(context, bytes, sound).start();
		const samples = (await context.startRendering()).getChannelData(0);
		let loudest = 0;
		for (const x of samples)
			loudest = Math.max(loudest, Math.abs(x));
		if (loudest > 0)
			for (let i = 0; i < samples.length; i++)
				samples[i] *= PEAK / loudest;
		return wav(samples, rate);
	}

	const api = { parseMidi, lyricTime, Notes, Player, SOUND, PEAK, wav, render };
	root.DahtonePlayer = api;
	if (typeof module === 'object' && module.exports)
		module.exports = api;
})(globalThis);
