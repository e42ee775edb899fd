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

	const api = { load, wordsPerMinute, Converter, ConversionError };
	root.DahtoneConverter = api;
	if (typeof module === 'object' && module.exports)
		module.exports = api;
})(globalThis);
