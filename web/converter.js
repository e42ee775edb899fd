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

	// The result of a slice that finds the input to be a MIDI file.
	const IS_MIDI = 6;

	// The bytes that a conversion takes at once: small enough for a progress
	// bar to move, large enough that the calls cost nothing.
	const SLICE = 4 << 20;
	// The converter's buffer for the file, drained into the file's own memory when full.
	const DRAIN = 1 << 20;

	class ConversionError extends Error {
		constructor(code, message) {
			super(message || RESULTS[code] || 'The conversion failed (result ' + code + ').');
			this.code = code;
		}
	}

	// What dahtone_decode() returns that this page meets: the text needs more
	// room, and the refusals, each in the page's words for the file of a name;
	// with the numbers that the core gives, the report's first ten doubts.
	const DECODE_NUMBERS = 12, TEXT_NO_ROOM = 4, DOUBTS_SHOWN = 10;
	const REFUSALS = {
		1: name => name + ' is not a MIDI file: it does not start as one does, with MThd.',
		2: (name, at, why) => name + ' stops being MIDI at byte ' + at.toLocaleString('en') + ': ' + why + '.',
		3: name => name + ' holds no notes to read as Morse.',
		5: () => 'A setting of the reading is out of its range.',
	};

	class DecodeError extends Error {
		constructor(code, name, at, why) {
			super(REFUSALS[code]?.(name, at, why) || 'The file could not be read (result ' + code + ').');
			this.code = code;
			this.at = at;
		}
	}

	// Words per minute by the PARIS standard (50 units a word) for a tempo in
	// microseconds per quarter note: a unit is an eighth of a quarter note.
	function wordsPerMinute(tempo) {
		return 9600000 / tempo;
	}

	// A form's value that the command line would refuse, in its words.
	class SettingError extends Error {
		constructor(field, message) {
			super(message);
			this.field = field;
		}
	}

	const BILLION = 1000000000n;

	// dahtone_practice_kind of dahtone.h.
	const PRACTICE_KINDS = { koch: 0, charset: 1, callsigns: 2, words: 3 };

	// The page's names for the options that the core's words name, longest
	// first, so that --word-gap is not read as -w.
	const LABELS = [['the speed operand', 'Speed number'], ['--ramp-farnsworth', 'Farnsworth ramp to'],
		['--letter-gap', 'Letter gap'], ['--ramp', 'Speed ramp to'], ['--format', 'Format'],
		['--word-gap', 'Word gap'], ['--markers', 'Markers'], ['--align', 'Words start'],
		['-w', 'Words per minute'], ['-f', 'Farnsworth overall speed'], ['-b', 'Beats per minute'],
		['-u', 'Unit'], ['-t', 'Tone in hertz'], ['-n', 'MIDI note']];

	// The option a label stands for, as settingsFromForm()'s labels name them.
	const LABEL_OF = { wpm: '-w', farnsworth: '-f', 'word-gap': '--word-gap' };

	// A line of the core's in the page's words: each option it names by the
	// field that sets it here (labels: other names, by the option's long name).
	function pageWords(line, labels = {}) {
		const names = new Map(LABELS);
		for (const [option, label] of Object.entries(labels))
			if (LABEL_OF[option])
				names.set(LABEL_OF[option], label);
		const pattern = new RegExp('(^|[\\s(])(' + [...names.keys()].map(n => n.replace(/-/g, '\\-'))
			.join('|') + ')(?=[\\s,:)]|$)', 'g');
		return line.replace(pattern, (_, before, option) => before + names.get(option));
	}

	// The fields of the settings record, each with a setter and a getter in the core.
	const FIELDS = ['tempo', 'note', 'velocity', 'program', 'text', 'bend', 'farnsworth',
		'unit_ticks', 'channel', 'dash_note', 'dash_velocity', 'gate', 'letter_gap', 'word_gap',
		'meter_beats', 'meter_unit', 'time_signature', 'align', 'lyrics', 'repeat', 'markers',
		'format', 'alphabet', 'weight', 'standard', 'commands', 'ramp_tempo', 'ramp_farnsworth'];

	// The form's fields for the pace of the Morse, named as their options; empty is
	// not given.
	const PACE = ['standard', 'weight', 'speed-ramp', 'ramp-farnsworth'];
	// Where a field's name is not its option's: the page has a volume ramp too.
	const OPTION_OF = { 'speed-ramp': 'ramp' };
	const FIELD_OF = { ramp: 'speed-ramp' };

	// The form's musical-time fields and plain text's alphabet, each named as its
	// option is; empty is not given.
	const SONG = ['unit', 'meter', 'letter-gap', 'word-gap', 'align', 'channel', 'dash-note',
		'dash-velocity', 'gate', 'title', 'lyrics', 'repeat', 'format', 'alphabet'];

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
		// options would give for the form's texts: { speedBy: 'speed', 'wpm' or
		// 'bpm', speed, wpm, bpm, farnsworth, and each of PACE ('' for none), pitchBy: 'tone' or
		// 'note', tone, note, program (null for none), velocity, plain and
		// markers: booleans, and each of SONG ('' for none) }. The core reads them as it reads the
		// options; a value it refuses throws a SettingError in its words.
		settingsFromForm(form) {
			const given = [];
			if (form.speedBy === 'wpm' || form.speedBy === 'bpm')
				given.push([form.speedBy, form[form.speedBy]]);
			if (form.farnsworth !== '')
				given.push(['farnsworth', form.farnsworth]);
			for (const name of PACE)
				if (form[name] !== undefined && form[name] !== '')
					given.push([OPTION_OF[name] ?? name, form[name]]);
			given.push(form.pitchBy === 'note' ? ['note', form.note] : ['tone', form.tone]);
			if (form.program !== null)
				given.push(['program', form.program]);
			given.push(['velocity', form.velocity]);
			if (form.plain)
				given.push(['text', null]);
			for (const name of SONG)
				if (form[name] !== '')
					given.push([name, form[name]]);
			if (form.markers)
				given.push(['markers', null]);
			if (form.commands)
				given.push(['commands', null]);
			return this.readOptions(given, form.speedBy === 'speed' ? form.speed : null, form.labels);
		}

		// The settings that options [name, text or null] and a speed operand (null
		// for none) give, as {field: value} with the title a string or null;
		// throws a SettingError if refused, in the page's words (labels: the
		// names of fields other than the form's, by option, as pageWords() takes).
		readOptions(given, speed, labels) {
			const core = this.core;
			const texts = [];
			const text = t => {
				if (t === null)
					return 0;
				texts.push(this.cString(t));
				return texts[texts.length - 1];
			};
			const reading = core._dahtone_web_reading_new();
			const settings = core._dahtone_web_settings_new();
			try {
				if (!reading || !settings)
					throw new ConversionError(null, 'Out of memory for the settings.');
				let ok = given.every(([name, value]) =>
					core._dahtone_reading_take(reading, text(name), text(value)));
				ok = ok && core._dahtone_reading_settle(reading, text(speed), settings);
				if (!ok)
					throw this.refusal(reading, labels);
				const values = Object.fromEntries(FIELDS.map(f =>
					[f, core['_dahtone_web_get_' + f](settings) >>> 0]));
				// Read while the reading's texts, which it points into, are alive.
				const title = core._dahtone_web_get_title(settings);
				values.title = title ? this.string(title) : null;
				return values;
			} finally {
				texts.forEach(p => core._free(p));
				core._free(reading);
				core._dahtone_web_settings_free(settings);
			}
		}

		// The core's words for what a reading refused, on the field it names,
		// each option it names by the page's field.
		refusal(reading, labels) {
			const core = this.core;
			const n = core._dahtone_reading_message(reading, 0, 0) >>> 0;
			const line = this.withBuffers([n + 1], ([buf]) => {
				core._dahtone_reading_message(reading, buf, n + 1);
				return this.string(buf, n);
			});
			const field = core._dahtone_reading_refused(reading);
			const words = pageWords(line, labels);
			return new SettingError(field ? FIELD_OF[this.string(field)] ?? this.string(field) : null,
				words[0].toUpperCase() + words.slice(1));
		}

		// A NUL-ended copy of text in the core's memory; the caller frees it.
		cString(text) {
			const bytes = new TextEncoder().encode(text + '\0');
			const p = this.core._malloc(bytes.length);
			if (!p)
				throw new ConversionError(null, 'Out of memory for the settings.');
			this.core.HEAPU8.set(bytes, p);
			return p;
		}

		// The UTF-8 text at p: n bytes, or up to its NUL.
		string(p, n) {
			const heap = this.core.HEAPU8;
			const end = n === undefined ? heap.indexOf(0, p) : p + n;
			return new TextDecoder().decode(heap.subarray(p, end));
		}

		// Plain text's dots and dashes, as it is keyed: a space between
		// characters, " / " between words, a prosign's in angle brackets run
		// together, and a character with no code left out, as the converter
		// leaves it out, in an alphabet as --alphabet names it ('' for none). At
		// most max characters of the text are read.
		morseOf(text, max = 500, alphabet = '') {
			const which = alphabet === '' ? 0 : this.readOptions([['alphabet', alphabet]], null).alphabet;
			const words = [];
			let word = [], prosign = null;
			for (const ch of [...text].slice(0, max)) {
				if (ch === '<' && prosign === null) {
					prosign = '';
				} else if (ch === '>' && prosign !== null) {
					word.push(prosign);
					prosign = null;
				} else if (/\s/.test(ch)) {
					if (word.length)
						words.push(word.join(' '));
					word = [];
				} else {
					const p = this.core._dahtone_web_morse_code_of(ch.codePointAt(0), which);
					if (p)
						prosign === null ? word.push(this.string(p)) : (prosign += this.string(p));
				}
			}
			if (word.length)
				words.push(word.join(' '));
			return words.join(' / ');
		}

		// Practice groups from the core's generator, as dahtone --koch, --set,
		// --callsigns and --words make them for the same seed: of a Koch lesson
		// (kind 'koch'), of the characters given ('charset'), callsigns
		// ('callsigns') or common words ('words'), groups of size (for the first
		// two), a space between.
		practiceText({ kind = 'koch', lesson = 1, charset = '', groups, size, seed }) {
			const core = this.core, set = new TextEncoder().encode(charset);
			const make = (out, cap, len, p) => core._dahtone_practice_text(PRACTICE_KINDS[kind] ?? -1, lesson,
				p, groups, size, seed >>> 0, out, cap, len);
			return this.withBuffers([4, set.length + 1], ([len, p]) => {
				core.HEAPU8.set(set, p);
				core.HEAPU8[p + set.length] = 0;
				// Measured first: a callsign or a word is as long as it comes out.
				const length = () => new Uint32Array(core.HEAPU8.buffer, len, 1)[0];
				if (make(0, 0, len, p) === 1)
					throw new SettingError(null, 'No practice groups: a lesson, count or size out of range');
				return this.withBuffers([length() || 1], ([out]) => {
					make(out, length(), len, p);
					return this.string(out, length());
				});
			});
		}

		// The characters of a Koch lesson, 1 to 40, in the order taught.
		kochCharacters(lesson) {
			return this.withBuffers([4], ([count]) => {
				const p = this.core._dahtone_koch_characters(lesson, count);
				return p ? this.string(p, new Uint32Array(this.core.HEAPU8.buffer, count, 1)[0]) : '';
			});
		}

		// The lines for what textProblems() gives, in the command line's words less
		// its "dahtone: FILE:", the count of the rest last.
		problemLines({ count, shown }) {
			const core = this.core, cap = 96;
			return this.withBuffers([cap], ([buf]) => {
				const lines = shown.map(p => this.string(buf, core._dahtone_web_problem_message(
					p.line, p.column, p.code, p.kind, buf, cap) >>> 0));
				if (count > shown.length)
					lines.push(this.string(buf, core._dahtone_web_more_left_out_message(
						count - shown.length, buf, cap) >>> 0));
				return lines;
			});
		}

		// Plain text's left-out characters: how many, and the first (ten at
		// most) as { line, column, code, notUtf8, kind } (kind as dahtone_problem's).
		textProblems(input) {
			const max = 10;
			return this.withBuffers([input.length || 1, 16 * max], ([inp, out]) => {
				this.core.HEAPU8.set(input, inp);
				const count = this.core._dahtone_web_text_problems(inp, input.length, out, max);
				const words = new Uint32Array(this.core.HEAPU8.buffer, out, 4 * max);
				const shown = [];
				for (let i = 0; i < Math.min(count, max); i++)
					shown.push({ line: words[4 * i], column: words[4 * i + 1], code: words[4 * i + 2],
						notUtf8: words[4 * i + 3] === 1, kind: words[4 * i + 3] });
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
				this.core._dahtone_web_settings_free(settings);
			}
		}

		// As convert(), a slice of input at a time, and with what the page says
		// of the file: { bytes, notes, ticks, seconds, heardNothing, problems
		// (as textProblems() gives them, for plain text) }. name is the input's,
		// for the command line's words when it is a MIDI file; between slices
		// it awaits pause() if given, and calls progress(fraction done); slice
		// is how many bytes of input a call takes. The input is copied into the
		// converter's memory a slice at a time, so that its memory is the same
		// for any length of input.
		async convertInSlices(input, values, name, { pause, progress, slice = SLICE } = {}) {
			const core = this.core, settings = this.settings(values), max = 10;
			let rounds = core._dahtone_web_get_repeat(settings) >>> 0;
			let job = 0, done = 0, total = 2 * rounds * input.length;
			try {
				return await this.withBuffers([Math.min(input.length, slice) || 1, 8, 4, 24, 16 * max],
					async ([inp, size, len, summary, problems]) => {
						job = core._dahtone_web_job_new(settings, len);
						this.check(job ? 0 : this.view().getInt32(len, true));
						if (core._dahtone_web_job_needs_census(job))
							total += rounds * input.length;
						// Both passes, each over every round, in slices.
						const pass = async (looking = false) => {
							for (let round = 0; round < rounds; round++) {
								if (round > 0)
									core._dahtone_web_job_next_round(job);
								for (let at = 0; at < input.length; at += slice) {
									const n = Math.min(slice, input.length - at);
									core.HEAPU8.set(input.subarray(at, at + n), inp);
									const r = core._dahtone_web_job_feed(job, inp, n, looking && round === 0);
									if (r === IS_MIDI)
										throw new ConversionError(IS_MIDI, name + ' is a MIDI file, ' +
											'not Morse text (are the names swapped?)');
									this.check(r);
									done += n;
									progress?.(done / total);
									if (pause)
										await pause();
								}
							}
						};
						await pass(true);
						// A ramp counts its words first, then counts again with them.
						if (core._dahtone_web_job_needs_census(job)) {
							core._dahtone_web_job_recount(job);
							rounds = core._dahtone_web_job_rounds(job) >>> 0;
							await pass();
						}
						this.check(core._dahtone_web_job_counted(job, size));
						// The file goes into memory of its own, a drained buffer at a time.
						const file = new Uint8Array(this.readSize(size));
						let written = 0;
						core.dahtoneDrained = (p, n) => {
							file.set(core.HEAPU8.subarray(p, p + n), written);
							written += n;
						};
						return this.withBuffers([DRAIN], async ([buf]) => {
							core._dahtone_web_job_start_writing(job, buf, DRAIN);
							await pass();
							this.check(core._dahtone_web_job_finish(job, len));
							if (written !== file.length)
								throw new ConversionError(4);
							core._dahtone_web_job_summary(job, summary);
							const [notes, ticks, seconds] = new Float64Array(core.HEAPU8.buffer, summary, 3);
							const count = core._dahtone_web_job_problems(job, problems, max);
							const words = new Uint32Array(core.HEAPU8.buffer, problems, 4 * max);
							const shown = [];
							for (let i = 0; i < Math.min(count, max); i++)
								shown.push({ line: words[4 * i], column: words[4 * i + 1],
									code: words[4 * i + 2], notUtf8: words[4 * i + 3] === 1,
									kind: words[4 * i + 3] });
							return {
								bytes: file, notes, ticks, seconds,
								heardNothing: !!core._dahtone_web_job_heard_nothing(job),
								problems: { count, shown },
							};
						});
					});
			} finally {
				if (job)
					core._dahtone_web_job_free(job);
				core._dahtone_web_settings_free(settings);
			}
		}

		// The Morse that a MIDI file's bytes hold, read back as plain text by the
		// core's decoder, and what it says of the reading: { text (a line feed
		// at its end), track, channel, note (each as the file numbers them, from
		// 0; everyNote when the line is every note of its channel), notes, characters, unreadable, unitMicroseconds, percent (how
		// sure), doubts (how many), doubtLines (the first ten's, in the core's
		// words) }, the text in an alphabet as --alphabet names it ('' for
		// Latin). A file it cannot read throws a DecodeError in the page's
		// words, which name is the file's name for.
		decode(input, name, alphabet = '') {
			const core = this.core;
			const which = alphabet === '' ? 0 : this.readOptions([['alphabet', alphabet]], null).alphabet;
			return this.withBuffers([input.length || 1, core._dahtone_decode_work_size(),
				core._dahtone_web_decode_report_size(), 8 * DECODE_NUMBERS], ([inp, work, report, numbers]) => {
				core.HEAPU8.set(input, inp);
				// The text's room: a guess, and if short, the length the core says.
				const run = cap => this.withBuffers([cap], ([out]) => {
					const result = core._dahtone_web_decode(inp, input.length, which, work, out, cap, report,
						numbers);
					const n = [...new Float64Array(core.HEAPU8.buffer, numbers, DECODE_NUMBERS)];
					return { result, n, text: result === 0 ? this.string(out, n[0]) : null };
				});
				let got = run(4096);
				if (got.result === TEXT_NO_ROOM)
					got = run(got.n[0]);
				const [, track, channel, note, notes, characters, unreadable, unitMicroseconds, percent,
					doubts, at, everyNote] = got.n;
				if (got.result !== 0) {
					const why = core._dahtone_web_decode_error(report);
					throw new DecodeError(got.result, name, at, why ? this.string(why) : null);
				}
				const cap = 96;
				const doubtLines = this.withBuffers([cap], ([buf]) =>
					Array.from({ length: Math.min(doubts, DOUBTS_SHOWN) }, (_, i) =>
						this.string(buf, Math.min(cap - 1, core._dahtone_web_doubt_message(report, i, buf, cap) >>> 0))));
				return { text: got.text, track, channel, note, everyNote: everyNote === 1, notes,
					characters, unreadable, unitMicroseconds, percent, doubts, doubtLines };
			});
		}

		// A settings record with the defaults, then each field of values set
		// through the setter of that name, the title (a string or null) copied
		// into the record; the caller frees it with _dahtone_web_settings_free.
		settings(values) {
			const core = this.core;
			const record = core._dahtone_web_settings_new();
			if (!record)
				throw new ConversionError(null, 'Out of memory for the settings.');
			try {
				for (const [field, value] of Object.entries(values)) {
					const set = field === 'title' ? (r, v) => v === null || this.setTitle(r, v) :
						core['_dahtone_web_set_' + field];
					if (!set)
						throw new TypeError('No setting is named ' + field + '.');
					if (!set(record, value))
						throw new ConversionError(3);
				}
			} catch (error) {
				core._dahtone_web_settings_free(record);
				throw error;
			}
			return record;
		}

		setTitle(record, title) {
			const bytes = new TextEncoder().encode(title);
			return this.withBuffers([bytes.length || 1], ([p]) => {
				this.core.HEAPU8.set(bytes, p);
				return this.core._dahtone_web_set_title(record, p, bytes.length);
			});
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

		// Calls use(pointers) with a fresh buffer of each size, and frees them
		// all once it returns, or once the promise it returns settles.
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
			} catch (error) {
				pointers.forEach(p => this.core._free(p));
				throw error;
			}
			const free = () => pointers.forEach(p => this.core._free(p));
			let result;
			try {
				result = use(pointers);
			} catch (error) {
				free();
				throw error;
			}
			if (result instanceof Promise)
				return result.finally(free);
			free();
			return result;
		}
	}

	// A Converter once the core's wasm is compiled; factory is emscripten's.
	async function load(factory = root.createDahtoneCore) {
		return new Converter(await factory());
	}

	const api = { load, wordsPerMinute, Converter, ConversionError, SettingError, DecodeError, IS_MIDI };
	root.DahtoneConverter = api;
	if (typeof module === 'object' && module.exports)
		module.exports = api;
})(globalThis);
