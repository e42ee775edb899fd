// converter.js: the page's one way into the converter that emscripten built from the core.
(function (root) {
	'use strict';

	// What each dahtone_result other than DAHTONE_OK means, in words.
	const RESULTS = {
		1: 'The input is too long for a MIDI file: its track would pass the 4 GiB that a ' +
			'track\'s length field can hold (about 715 million dots and dashes).',
		2: 'The converter had no room for the file it measured.',
		3: 'A setting is out of its range.',
		4: 'The input changed while it was converted.',
		5: 'The file could not be written.',
	};

	class ConversionError extends Error {
		constructor(code, message) {
			super(message || RESULTS[code] || 'The conversion failed (result ' + code + ').');
			this.code = code;
		}
	}

	// Words per minute by the PARIS standard (50 units a word) for a tempo in
	// microseconds per quarter note: a unit is an eighth of a quarter note.
	function wordsPerMinute(tempo) {
		return 9600000 / tempo;
	}

	// A form's value that the command line would refuse, in its words.
	class SettingError extends Error {
		constructor(field, what, value, accepted) {
			super('Bad ' + what + ' \'' + value + '\': want ' + accepted);
			this.field = field;
		}
	}

	const BILLION = 1000000000n, MILLION = 1000000n;
	const WPM_ACCEPTED = 'a number from 1 to 200';

	// The form's text read as the command line reads its options' values
	// (src/driver/options.cpp): that is what makes the page's file its file.

	// Billionths within [lo, hi] whole units: digits with at most one point and
	// any number of decimals, those past the ninth dropped; null if not.
	function readBillionths(text, lo, hi) {
		const m = /^([0-9]*)(?:\.([0-9]*))?$/.exec(text);
		if (!m || !/[0-9]/.test(text))
			return null;
		const v = BigInt(m[1] || '0') * BILLION + BigInt(((m[2] || '') + '000000000').slice(0, 9));
		return v >= BigInt(lo) * BILLION && v <= BigInt(hi) * BILLION ? v : null;
	}

	// Billionths to the thousandths that the settings keep, half up.
	function thousandths(billionths) {
		return (billionths + MILLION / 2n) / MILLION;
	}

	// Digits only, within [lo, hi]; null if not.
	function readWhole(text, lo, hi) {
		if (!/^[0-9]+$/.test(text))
			return null;
		const v = BigInt(text);
		return v >= BigInt(lo) && v <= BigInt(hi) ? Number(v) : null;
	}

	// A note number, or a letter, # or b, and an octave from -1 (C4 is 60).
	function readNote(text) {
		const number = readWhole(text, 0, 127);
		if (number !== null)
			return number;
		const m = /^([A-Ga-g])([#b]?)(-1|[0-9])$/.exec(text);
		if (!m)
			return null;
		const step = { A: 9, B: 11, C: 0, D: 2, E: 4, F: 5, G: 7 }[m[1].toUpperCase()] +
			(m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0);
		const note = 12 * (Number(m[3]) + 1) + step;
		return note >= 0 && note <= 127 ? note : null;
	}

	// The speed operand as a number, as atoi reads it but saturating at the
	// int32_t limits; 0 or below means the default, 60.
	function speedOperand(text) {
		const m = /^[ \t\n\v\f\r]*([+-]?)([0-9]*)/.exec(text);
		const v = BigInt(m[2] || '0');
		if (m[1] === '-' || v === 0n)
			return 60n;
		return v > 2147483647n ? 2147483647n : v;
	}

	// Thousandths as the shortest decimal that says them: 18, 11.52, 12.5.
	function thousandthsText(v) {
		return ((v / 1000n) + '.' + String(v % 1000n).padStart(3, '0')).replace(/\.?0+$/, '');
	}

	// A left-out character of plain text in the command line's words, less
	// its "dahtone: FILE:" (a control character is named by its code alone).
	function problemText(p) {
		const hex = p.code.toString(16).toUpperCase(), at = p.line + ':' + p.column + ': ';
		if (p.notUtf8)
			return at + 'byte 0x' + hex.padStart(2, '0') + ' is not UTF-8, left out';
		const u = 'U+' + hex.padStart(4, '0');
		if (p.code < 0x20 || (p.code >= 0x7f && p.code < 0xa0))
			return at + 'no Morse code for ' + u + ', left out';
		return at + 'no Morse code for \'' + String.fromCodePoint(p.code) + '\' (' + u + '), left out';
	}

	// The lines for what textProblems() gives, the count of the rest last.
	function problemLines({ count, shown }) {
		const lines = shown.map(problemText);
		if (count > shown.length)
			lines.push(count - shown.length + ' more characters left out');
		return lines;
	}

	class Converter {
		constructor(core) {
			this.core = core;
		}

		// The tempo that a speed gives, read as the command line reads it.
		tempoForSpeed(text) {
			const bytes = new TextEncoder().encode(text + '\0');
			return this.withBuffers([bytes.length], ([p]) => {
				this.core.HEAPU8.set(bytes, p);
				return this.core._dahtone_tempo_for_speed_text(p) >>> 0;
			});
		}

		// The tempo for billionths of a word per minute, as -w gives it.
		tempoForWpm(billionths) {
			const tempo = this.core._dahtone_web_tempo_for_wpm(Number(billionths / BILLION),
				Number(billionths % BILLION)) >>> 0;
			if (tempo === 0)
				throw new ConversionError(3);
			return tempo;
		}

		// The settings, as {field: value} for convert(), that the command line's
		// options would give for the form's texts: { speedBy: 'speed' or 'wpm',
		// speed, wpm, farnsworth ('' for none), pitchBy: 'tone' or 'note', tone,
		// note, program, velocity, plain: a boolean }. Throws a SettingError for
		// a value that the command line refuses, with its words.
		settingsFromForm(form) {
			const values = { text: form.plain ? 1 : 0 };
			let wpm, farnsworth; // thousandths of a word per minute
			if (form.speedBy === 'wpm') {
				const exact = readBillionths(form.wpm, 1, 200);
				if (exact === null)
					throw new SettingError('wpm', 'words per minute', form.wpm, WPM_ACCEPTED);
				values.tempo = this.tempoForWpm(exact);
				wpm = thousandths(exact);
			} else {
				values.tempo = this.tempoForSpeed(form.speed);
				wpm = 192n * speedOperand(form.speed); // 0.192 WPM a unit of speed
			}
			if (form.farnsworth !== '') {
				const exact = readBillionths(form.farnsworth, 1, 200);
				if (exact === null)
					throw new SettingError('farnsworth', 'Farnsworth speed', form.farnsworth,
						WPM_ACCEPTED);
				farnsworth = thousandths(exact);
			}
			if (form.pitchBy === 'note') {
				values.note = readNote(form.note);
				if (values.note === null)
					throw new SettingError('note', 'note', form.note,
						'a MIDI note from 0 to 127, or a name such as A4, C#5 or Bb3');
			} else {
				const exact = readBillionths(form.tone, 20, 8000);
				if (exact === null)
					throw new SettingError('tone', 'tone', form.tone, 'a frequency from 20 to 8000 Hz');
				values.tone = Number(thousandths(exact));
			}
			const program = readWhole(form.program, 1, 128);
			if (program === null)
				throw new SettingError('program', 'program', form.program,
					'a General MIDI voice from 1 to 128');
			values.program = program - 1; // General MIDI counts from 1
			values.velocity = readWhole(form.velocity, 1, 127);
			if (values.velocity === null)
				throw new SettingError('velocity', 'velocity', form.velocity, 'a number from 1 to 127');
			// Checked once all are read, as the command line does.
			if (farnsworth !== undefined) {
				if (farnsworth > wpm)
					throw new SettingError('farnsworth', 'Farnsworth speed', form.farnsworth,
						'at most the character speed, ' + thousandthsText(wpm) + ' WPM');
				values.farnsworth = farnsworth < wpm ? Number(farnsworth) : 0; // equal: none
			}
			return values;
		}

		// Plain text's left-out characters: how many, and the first (ten at
		// most) as { line, column, code, notUtf8 }.
		textProblems(input) {
			const max = 10;
			return this.withBuffers([input.length || 1, 16 * max], ([inp, out]) => {
				this.core.HEAPU8.set(input, inp);
				const count = this.core._dahtone_web_text_problems(inp, input.length, out, max);
				const words = new Uint32Array(this.core.HEAPU8.buffer, out, 4 * max);
				const shown = [];
				for (let i = 0; i < Math.min(count, max); i++)
					shown.push({ line: words[4 * i], column: words[4 * i + 1], code: words[4 * i + 2],
						notUtf8: words[4 * i + 3] === 1 });
				return { count, shown };
			});
		}

		// The MIDI file's bytes for the Morse text's bytes, with the settings
		// given as {field: value}; throws a ConversionError when there are none.
		convert(input, values) {
			const settings = this.settings(values);
			try {
				return this.withBuffers([input.length || 1, 8, 4], ([inp, size, len]) => {
					this.core.HEAPU8.set(input, inp);
					this.check(this.core._dahtone_measure(settings, inp, input.length, size));
					const n = this.readSize(size);
					return this.withBuffers([n || 1], ([out]) => {
						this.check(this.core._dahtone_convert(settings, inp, input.length,
							out, n, len));
						const heap = this.core.HEAPU8;
						return heap.slice(out, out + this.view().getUint32(len, true));
					});
				});
			} finally {
				this.core._free(settings);
			}
		}

		// A settings record with the defaults, then each field of values set
		// through the setter of that name; the caller frees it.
		settings(values) {
			const core = this.core;
			const record = core._dahtone_web_settings_new();
			if (!record)
				throw new ConversionError(null, 'Out of memory for the settings.');
			for (const [field, value] of Object.entries(values)) {
				const set = core['_dahtone_web_set_' + field];
				if (!set || !set(record, value)) {
					core._free(record);
					if (!set)
						throw new TypeError('No setting is named ' + field + '.');
					throw new ConversionError(3);
				}
			}
			return record;
		}

		check(result) {
			if (result !== 0)
				throw new ConversionError(result);
		}

		// The uint64_t at p, as long as a buffer of that size can be made here.
		readSize(p) {
			const view = this.view();
			const high = view.getUint32(p + 4, true), low = view.getUint32(p, true);
			if (high !== 0 || low > 0x7fffffff)
				throw new ConversionError(null, 'The file would be ' + (high * 2 ** 32 + low) +
					' bytes, more than this page can hold in memory (2 GiB).');
			return low;
		}

		view() {
			return new DataView(this.core.HEAPU8.buffer);
		}

		// Calls use(pointers) with a fresh buffer of each size, and frees them all.
		withBuffers(sizes, use) {
			const pointers = [];
			try {
				for (const size of sizes) {
					const p = this.core._malloc(size);
					if (!p)
						throw new ConversionError(null, 'Out of memory for ' + size +
							' bytes: the file is too large for this page.');
					pointers.push(p);
				}
				return use(pointers);
			} finally {
				pointers.forEach(p => this.core._free(p));
			}
		}
	}

	// A Converter once the core's wasm is compiled; factory is emscripten's.
	async function load(factory = root.createDahtoneCore) {
		return new Converter(await factory());
	}

	const api = { load, wordsPerMinute, problemLines, Converter, ConversionError, SettingError };
	root.DahtoneConverter = api;
	if (typeof module === 'object' && module.exports)
		module.exports = api;
})(globalThis);
