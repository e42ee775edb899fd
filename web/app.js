// app.js: the page's controls: the input and settings in, the converted file played and downloaded.
(function () {
	'use strict';

	// The musical-time fields and plain text's alphabet, each named by its option:
	// their texts go as they are.
	const SONG = ['unit', 'meter', 'letter-gap', 'word-gap', 'align', 'channel', 'dash-note',
		'dash-velocity', 'gate', 'title', 'lyrics', 'repeat', 'format', 'alphabet'];

	// The pace of the Morse, each named by its option, beside the speed.
	const PACE = ['standard', 'weight', 'speed-ramp', 'ramp-farnsworth'];

	// The practice panel's own pace, each in place of a field below when given:
	// the field of the form's that it stands for, and its label.
	const PRACTICE_PACE = {
		'practice-wpm': { field: 'wpm', label: 'Character speed' },
		'practice-farnsworth': { field: 'farnsworth', label: 'Farnsworth speed' },
		'practice-word-space': { field: 'word-gap', label: 'Extra word space' },
	};

	const ui = {};
	for (const id of ['form', 'plain', 'commands', 'text-field', 'text', 'text-label', 'morse-help',
		'letters-help', 'file-field', 'file', 'source', 'unpick', 'read-in', 'read', 'doubts', 'doubt-list', 'by-speed', 'by-wpm', 'by-bpm', 'speed-field', 'speed', 'speed-wpm', 'wpm-field',
		'wpm', 'bpm-field', 'bpm', 'farnsworth', ...PACE, 'by-tone', 'by-note', 'tone-field', 'tone',
		'note-field', 'note', 'voice', 'program-field', 'program', 'velocity', 'wave', 'ramp', 'volume',
		...SONG, 'markers', 'convert',
		'status', 'progress', 'error', 'now', 'heard', 'sounding', 'problems', 'problem-list', 'keyed-line', 'keyed', 'play', 'pause', 'loop', 'stop', 'download', 'wav', 'lesson', 'group-size', 'groups',
		'seed', 'kind', 'lesson-field', 'charset-field', 'charset', 'group-size-field', ...Object.keys(PRACTICE_PACE),
		'actions', 'practise', 'answer', 'answer-text', 'start', 'replay', 'check', 'round', 'copy-field', 'copy',
		'score', 'score-line', 'missed-heading', 'missed-list', 'next-lesson', 'history', 'history-rows',
		'history-plot', 'history-line', 'export'])
		ui[id] = document.getElementById(id);

	// What the text box holds untouched in each mode, swapped when the mode is.
	const SAMPLES = { morse: '... --- ...', plain: 'SOS' };

	let converter = null; // once the core's wasm is compiled
	let input = typed();  // what Convert converts: the text box, or the file picked last
	let result = null;    // the last conversion: { bytes, name }
	let change = 0;       // counts changes, so that a conversion overtaken by one is dropped
	let lastRead = null;  // the MIDI file last read back, and the text it gave
	let audio = null, player = null, url = null;
	let busy = false;     // a conversion is under way
	let again = null;     // the timer that makes the file again after an edit

	// Conversions off the page's thread, so that no input freezes it: a worker
	// started from the script text that worker-source.js holds (a page opened
	// from file:// may not start one from a file of its own), or, where no
	// worker will start, here, a slice at a time with a pause between.
	class Cancelled extends Error {}
	const KEEP_HEAP = 64 << 20; // a worker whose memory grew past this is let go

	const background = {
		url: null, worker: null, cancel: null,
		usable: typeof Worker === 'function' && typeof DAHTONE_WORKER_SOURCE === 'string',

		// A worker that has loaded the core, or null if none will start.
		async ready() {
			if (this.worker)
				return this.worker;
			if (!this.usable)
				return null;
			try {
				this.url = this.url || URL.createObjectURL(new Blob([DAHTONE_WORKER_SOURCE],
					{ type: 'text/javascript' }));
				const w = new Worker(this.url);
				const ok = await new Promise(resolve => {
					w.onmessage = ({ data }) => resolve(data.ready === true);
					w.onerror = event => (event.preventDefault(), resolve(false));
				});
				if (!ok) {
					w.terminate();
					throw new Error('the worker did not start');
				}
				return (this.worker = w);
			} catch {
				this.usable = false;
				return null;
			}
		},

		// The file and what is said of it, as convertInSlices() gives them;
		// rejects with Cancelled once cancel() is called.
		run(bytes, values, name, progress) {
			// The input's bytes go over, not a copy of them.
			return this.post({ input: bytes.buffer, values, name }, bytes.buffer, 'result', progress,
				() => this.here(bytes, values, name, progress));
		},

		// The Morse read out of a MIDI file's bytes, as decode() gives it; here,
		// where no worker starts, in one call.
		decode(bytes, name, alphabet) {
			return this.post({ decode: bytes.buffer, name, alphabet }, bytes.buffer, 'decoded', null,
				async () => converter.decode(bytes, name, alphabet));
		},

		// Sends the worker a message, the buffer handed over, and gives the
		// answer's field of that name; here() does it where no worker starts.
		async post(message, buffer, answer, progress, here) {
			const w = await this.ready();
			if (!w)
				return here();
			return new Promise((resolve, reject) => {
				const done = () => {
					this.cancel = null;
					w.onmessage = w.onerror = null;
				};
				w.onmessage = ({ data }) => {
					if (data.progress !== undefined)
						return progress(data.progress);
					done();
					if (data.heap > KEEP_HEAP)
						this.drop();
					if (data.error)
						reject(new DahtoneConverter.ConversionError(data.error.code, data.error.message));
					else
						resolve(data[answer]);
				};
				w.onerror = event => {
					event.preventDefault();
					done();
					this.drop();
					reject(new Error('The conversion stopped: ' + event.message));
				};
				this.cancel = () => {
					done();
					this.drop();
					reject(new Cancelled());
				};
				w.postMessage(message, [buffer]);
			});
		},

		drop() {
			this.worker?.terminate();
			this.worker = null;
		},

		async here(bytes, values, name, progress) {
			let cancelled = false;
			const cancel = this.cancel = () => (cancelled = true);
			const pause = () => new Promise(resolve => setTimeout(resolve)).then(() => {
				if (cancelled)
					throw new Cancelled();
			});
			try {
				return await converter.convertInSlices(bytes, values, name, { pause, progress });
			} finally {
				// A cancelled one ends after the conversion that overtook it has begun.
				if (this.cancel === cancel)
					this.cancel = null;
			}
		},
	};

	function typed() {
		return { name: null, read: async () => new TextEncoder().encode(ui.text.value) };
	}

	// The file's own bytes, whatever text encoding they are in, read at each
	// Convert: the browser refuses a file changed or removed since its pick.
	// midi: whether it is to be read back as a MIDI file, by its first bytes,
	// whatever its name, or by a name that says it is one (refused then as
	// not one, if its bytes are not).
	function picked(file) {
		const read = () => file.arrayBuffer().then(b => new Uint8Array(b), error => {
			throw new Error(file.name + ' could not be read: it was changed, moved or ' +
				'removed after it was picked. Pick it again. (' + error.message + ')');
		});
		const midi = /\.midi?$/i.test(file.name) ? Promise.resolve(true) :
			file.slice(0, 4).arrayBuffer().then(b => isMidi(new Uint8Array(b)), () => false);
		return { name: file.name, read, midi };
	}

	// "MThd", with which every Standard MIDI File starts.
	function isMidi(bytes) {
		return bytes.length >= 4 && bytes[0] === 0x4d && bytes[1] === 0x54 && bytes[2] === 0x68 &&
			bytes[3] === 0x64;
	}

	// The form's texts, as the converter reads them: the one place they are read.
	// Blanks around a value are forgiven here, as a form's user expects (the
	// command line takes its values as they are); a title keeps its own.
	function form() {
		const voice = ui.voice.value, v = id => (id === 'title' ? ui[id].value : ui[id].value.trim());
		const f = {
			speedBy: speedBy(), speed: v('speed'), wpm: v('wpm'), bpm: v('bpm'),
			farnsworth: v('farnsworth'), ...Object.fromEntries(PACE.map(id => [id, v(id)])),
			pitchBy: ui['by-note'].checked ? 'note' : 'tone', tone: v('tone'), note: v('note'),
			program: voice === '' ? null : voice === 'other' ? v('program') : voice,
			velocity: v('velocity'), plain: ui.plain.checked, markers: ui.markers.checked,
			commands: ui.commands.checked,
			...Object.fromEntries(SONG.map(id => [id, v(id)])),
		};
		return input.groups !== undefined ? practicePace(f) : f;
	}

	// Practice groups are heard at the panel's pace where it is given: its
	// character speed as words per minute, its Farnsworth speed, and its extra
	// word space as a word gap of 7 units and that many more. labels and
	// fields: what a refusal of each names, and where it is marked.
	function practicePace(f) {
		f.labels = {};
		f.fields = {};
		for (const [id, { field, label }] of Object.entries(PRACTICE_PACE)) {
			const given = ui[id].value.trim();
			if (given === '')
				continue;
			if (field === 'word-gap')
				f[field] = String(7 + whole(id, 0, 93, 'extra word space'));
			else
				f[field] = given;
			if (field === 'wpm')
				f.speedBy = 'wpm';
			f.labels[field] = label;
			f.fields[field] = id;
		}
		return f;
	}

	// The settings and the text kept: in this browser between visits, and in
	// the address's fragment, which is never sent anywhere, so that a link
	// gives them to another. A file picked is not kept; a long text neither.
	const STORE = 'dahtone-settings', TEXT_KEPT = 2000;
	const KEPT = [...ui.form.querySelectorAll('input[id], select[id], textarea[id]')]
		.filter(e => e.type !== 'file' && e !== ui.copy);

	function keep() {
		const p = new URLSearchParams();
		for (const e of KEPT)
			if (e.type === 'radio' || e.type === 'checkbox')
				p.set(e.id, e.checked ? '1' : '0');
			else if (e !== ui.text || e.value.length <= TEXT_KEPT)
				p.set(e.id, e.value);
		try {
			localStorage.setItem(STORE, p.toString());
		} catch {
			// storage refused: the link still holds them
		}
		history.replaceState(null, '', '#' + p.toString());
	}

	// From the link if it has them, else from the last visit; true if any.
	function restore() {
		let kept = location.hash.slice(1);
		try {
			kept = kept || localStorage.getItem(STORE) || '';
		} catch {
			// none kept
		}
		const p = new URLSearchParams(kept);
		for (const e of KEPT)
			if (p.has(e.id))
				e[e.type === 'radio' || e.type === 'checkbox' ? 'checked' : 'value'] =
					e.type === 'radio' || e.type === 'checkbox' ? p.get(e.id) === '1' : p.get(e.id);
		return kept !== '';
	}

	function speedBy() {
		return ui['by-wpm'].checked ? 'wpm' : ui['by-bpm'].checked ? 'bpm' : 'speed';
	}

	// sos.txt -> sos.mid; typed Morse -> morse.mid.
	function downloadName(name) {
		const stem = name ? name.replace(/\.[^.]*$/, '') : '';
		return (stem || 'morse') + '.mid';
	}

	function say(text) {
		ui.status.textContent = text;
	}

	function fail(error) {
		ui.error.textContent = error.message || String(error);
		ui.error.hidden = false;
	}

	// From the tempo that the file gets, so that a clamped speed shows as heard.
	function showWordsPerMinute() {
		if (converter) {
			const wpm = DahtoneConverter.wordsPerMinute(converter.tempoForSpeed(ui.speed.value));
			ui['speed-wpm'].value = wpm.toFixed(2) + ' words per minute';
		}
	}

	// Plain text's dots and dashes beside it, as it is typed.
	function showKeyed() {
		const on = ui.plain.checked && converter !== null && ui.text.value.trim() !== '';
		ui['keyed-line'].hidden = !on;
		ui.keyed.textContent = on ? converter.morseOf(ui.text.value, undefined, ui.alphabet.value) : '';
	}

	// Only the fields that the choices made are shown, so only they are read.
	function showChoices() {
		const by = speedBy();
		ui['speed-field'].hidden = by !== 'speed';
		ui['wpm-field'].hidden = by !== 'wpm';
		ui['bpm-field'].hidden = by !== 'bpm';
		ui['tone-field'].hidden = ui['by-note'].checked;
		ui['note-field'].hidden = !ui['by-note'].checked;
		ui['program-field'].hidden = ui.voice.value !== 'other';
		const plain = ui.plain.checked;
		ui['text-label'].textContent = plain ? 'Text' : 'Morse code';
		ui['morse-help'].hidden = plain;
		ui['letters-help'].hidden = !plain;
	}

	function switchMode() {
		const [from, to] = ui.plain.checked ? ['morse', 'plain'] : ['plain', 'morse'];
		if (ui.text.value === SAMPLES[from])
			ui.text.value = SAMPLES[to];
	}

	// Whatever the form says now, the last file is no longer what it would make.
	function changed() {
		change++;
		clearTimeout(again);
		stopPlaying();
		background.cancel?.();
		working(false);
		result = null;
		ui.play.disabled = ui.download.disabled = ui.wav.disabled = true;
		ui.error.hidden = ui.problems.hidden = true;
		if (converter)
			say('Press Convert to make the file.');
	}

	// An edit of the text or a setting once there is a file, or while one is
	// made: the file is made again once the edits pause, and what plays goes
	// on until then. Downloads wait for the new file; a conversion under way
	// is overtaken.
	const AGAIN_MS = 300;
	function edited() {
		if (!result && !busy)
			return changed();
		change++;
		clearTimeout(again);
		background.cancel?.();
		working(false);
		ui.download.disabled = ui.wav.disabled = true;
		ui.error.hidden = true;
		again = setTimeout(() => make(true), AGAIN_MS);
	}

	// A value refused is marked, tied to the words that say why, which stand
	// beside it, and the focus goes to it to be put right; quietly, the focus
	// and the scroll are left where the typing is. An alert's words are read
	// out as they come, for a field whose focus does not move.
	function refuse(error, quietly = false, alert = false) {
		const field = ui[error.field];
		if (!field)
			return;
		const words = document.createElement('p');
		words.id = field.id + '-refusal';
		words.className = 'refusal';
		if (alert)
			words.setAttribute('role', 'alert');
		words.textContent = error.message;
		field.after(words);
		field.setAttribute('aria-invalid', 'true');
		field.setAttribute('aria-errormessage', words.id);
		// Read out with the field, where aria-errormessage is not.
		described(field, [words.id, ...described(field)]);
		if (quietly)
			return;
		field.focus();
		words.scrollIntoView({ block: 'nearest' });
	}

	function described(field, ids) {
		if (ids)
			field.setAttribute('aria-describedby', ids.join(' '));
		return (field.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
	}

	function unmark(field) {
		const words = document.getElementById(field.id + '-refusal');
		if (words) {
			words.remove();
			described(field, described(field).filter(id => id !== words.id));
		}
		field.removeAttribute('aria-invalid');
		field.removeAttribute('aria-errormessage');
	}

	// Convert is not to be pressed again while it works, Stop ends the work.
	function working(on) {
		busy = on;
		ui.convert.disabled = on || !converter;
		ui.progress.hidden = !on;
		if (on)
			ui.progress.value = 0;
		ui.stop.disabled = !on && !player;
	}

	function convert(event) {
		event.preventDefault();
		if (busy || !converter)
			return;
		changed();
		make(false);
	}

	// Makes the file from the form. Again (after an edit), the file that
	// plays goes on until the new one comes, which then plays on from the same
	// place; a value refused leaves it playing, and is marked without taking
	// the focus from the typing.
	async function make(anew) {
		clearTimeout(again);
		ui.form.querySelectorAll('[aria-invalid]').forEach(unmark);
		const mine = ++change, from = input;
		if (from.midi) {
			const midi = await from.midi;
			if (mine !== change)
				return;
			if (midi)
				return readBack(mine, from);
		}
		let values;
		try {
			if (from.name === null && ui.text.value.trim() === '')
				throw new DahtoneConverter.SettingError('text', 'Type some text to convert: the text box ' +
					'is empty');
			const f = form();
			try {
				values = converter.settingsFromForm(f);
			} catch (error) {
				// A refusal of the practice panel's pace is marked there.
				if (error instanceof DahtoneConverter.SettingError && f.fields?.[error.field])
					error.field = f.fields[error.field];
				throw error;
			}
		} catch (error) {
			if (!anew || !(error instanceof DahtoneConverter.SettingError))
				return failed(error);
			say((result ? 'The file was not made again: ' : 'No file was made: ') + error.message + '.' +
				(player ? ' The one made before plays on.' : ''));
			return refuse(error, true);
		}
		say(anew ? 'Converting again...' : 'Converting...');
		working(true);
		try {
			const bytes = await from.read();
			if (mine !== change)
				return;
			// The text as sent, for the word spaces of what sounds: read before
			// the worker takes the bytes.
			const sent = !values.text ? null : from.groups ?? (from.name === null ? ui.text.value :
				bytes.length <= SPACED_MAX ? new TextDecoder().decode(bytes) : null);
			const made = await background.run(bytes, values, from.name || 'The text typed',
				fraction => mine === change && (ui.progress.value = fraction));
			if (mine !== change)
				return;
			const place = anew ? where() : null;
			result = { bytes: made.bytes, name: downloadName(from.name), seconds: made.seconds, sent };
			let words = result.name + ': ' + count(made.bytes.length, 'byte') + ', ' +
				count(made.notes, 'note') + ', ' + duration(made.seconds) + '.';
			if (values.text)
				words += showProblems(made.problems);
			else if (made.heardNothing)
				words += ' The input holds no dots or dashes: the file is silent. For letters, ' +
					'tick Plain text.';
			if (made.seconds > WAV_LONGEST)
				words += ' Download WAV is off: the sound would last more than an hour, the longest ' +
					'this page renders.';
			working(false);
			say(words);
			ui.play.disabled = made.notes === 0; // nothing to hear, said above
			ui.download.disabled = false;
			ui.wav.disabled = made.seconds > WAV_LONGEST;
			if (place)
				playOn(place);
		} catch (error) {
			if (mine !== change || error instanceof Cancelled)
				return;
			if (!(error instanceof DahtoneConverter.ConversionError && error.code === DahtoneConverter.IS_MIDI))
				return failed(error);
			// A MIDI file where text is wanted: said beside where it came from.
			working(false);
			say('No file was made.');
			if (from.name === null)
				return refuse(new DahtoneConverter.SettingError('text', 'The text typed starts as a MIDI ' +
					'file does (MThd), so it is not converted: to read a MIDI file\'s Morse back, pick or ' +
					'drop the file itself'));
			typeInstead();
			refuse(new DahtoneConverter.SettingError('file', from.name + ' is a MIDI file, not text to ' +
				'convert: pick or drop it again to read its Morse back.'), false, true);
		}
	}

	// A MIDI file picked: its Morse, read in the background, becomes the text
	// box's plain text, which is then converted, ready to play. The other
	// settings are left as they are. A file that is not one, or not whole, or
	// has no notes is refused beside the picker, and the text box is back.
	async function readBack(mine, from) {
		say('Reading the Morse in ' + from.name + '...');
		working(true);
		let read;
		try {
			read = await background.decode(await from.read(), from.name, ui['read-in'].value);
		} catch (error) {
			if (mine !== change || error instanceof Cancelled)
				return;
			typeInstead();
			working(false);
			say('No file was made.');
			refuse(new DahtoneConverter.SettingError('file', error.message), false, true);
			return;
		}
		if (mine !== change)
			return;
		working(false);
		showRead(from.name, read);
		ui.text.value = read.text.replace(/\n$/, '');
		lastRead = { from, text: ui.text.value };
		if (!ui.plain.checked) {
			ui.plain.checked = true;
			showChoices();
		}
		typeInstead();
		keep();
		showKeyed();
		make(false);
	}

	// Read in another alphabet: the file last read again, while the text box
	// holds what it gave.
	function readAgain() {
		if (!lastRead || ui.text.value !== lastRead.text || busy || !converter)
			return;
		input = lastRead.from;
		make(false);
	}

	// The text box is the input again, the file picker emptied.
	function typeInstead() {
		ui.file.value = '';
		input = typed();
		ui.source.textContent = 'Convert takes the text typed above.';
		ui['text-field'].hidden = false;
		ui.unpick.hidden = true;
		ui.answer.hidden = true;
		ui['answer-text'].hidden = true;
	}

	// C4 is 60, as the note field reads names.
	const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
	function noteName(n) {
		return NOTE_NAMES[n % 12] + (Math.floor(n / 12) - 1);
	}

	// What was read, beside the picker: the line as a user counts tracks and
	// channels, from 1, and the doubts listed, the first ten, then how many more.
	function showRead(name, read) {
		let words = 'Read ' + count(read.characters, 'character') + ' from ' + name + ': track ' +
			(read.track + 1) + ', channel ' + (read.channel + 1) +
			(read.everyNote ? ', every note' : ', note ' + noteName(read.note)) + ', ' +
			read.percent + '% sure.';
		if (read.unreadable > 0)
			words += ' ' + count(read.unreadable, 'character matches', 'characters match') +
				' no code: written as #.';
		if (read.doubts > 0)
			words += ' ' + count(read.doubts, 'mark or silence', 'marks or silences') + ' not clearly read, ' +
				'as listed below.';
		ui.read.textContent = words;
		const lines = [...read.doubtLines];
		if (read.doubts > lines.length)
			lines.push('and ' + (read.doubts - lines.length).toLocaleString('en') + ' more');
		ui['doubt-list'].replaceChildren(...lines.map(line => {
			const li = document.createElement('li');
			li.textContent = line;
			return li;
		}));
		ui.doubts.hidden = lines.length === 0;
	}

	function failed(error) {
		working(false);
		say('No file was made.');
		fail(error);
		if (error instanceof DahtoneConverter.SettingError)
			refuse(error);
	}

	// Where the file plays: the character sounding (the index of its Lyric)
	// and the seconds into it; null when it does not play.
	function where() {
		return player?.playing ? { lyric: player.sounded, seconds: player.position() } : null;
	}

	// The new file from the place where the last one was: its Lyric of the
	// same index where both have it, else the same time, at most its end.
	// Paused, it stays paused there.
	function playOn({ lyric, seconds }) {
		const at = lyric >= 0 ? DahtonePlayer.lyricTime(result.bytes, lyric) : null;
		play(at ?? Math.min(Math.max(0, seconds), result.seconds), true);
	}

	function count(n, what, many = what + 's') {
		return n.toLocaleString('en') + ' ' + (n === 1 ? what : many);
	}

	// Lists what plain text left out, in the command line's words; returns
	// what the status adds.
	function showProblems(problems) {
		const count = problems.count;
		if (count === 0)
			return '';
		const lines = converter.problemLines(problems);
		ui['problem-list'].replaceChildren(...lines.map(line => {
			const li = document.createElement('li');
			li.textContent = line;
			return li;
		}));
		ui.problems.hidden = false;
		return ' ' + count.toLocaleString('en') + (count === 1 ? ' character is' : ' characters are') +
			' left out, as listed below.';
	}

	function duration(seconds) {
		if (seconds < 60)
			return seconds.toFixed(1) + ' seconds';
		const minutes = seconds / 60;
		return minutes < 60 ? minutes.toFixed(1) + ' minutes' : (minutes / 60).toFixed(1) + ' hours';
	}

	// How Play sounds, as the player takes it.
	function sound() {
		return { wave: ui.wave.value, ramp: Number(ui.ramp.value) / 1000, volume: Number(ui.volume.value) / 100 };
	}

	// From the seconds into the file given; on (from a place in the last file)
	// keeps a pause, and the characters heard.
	function play(from = 0, on = false) {
		if (on && player) {
			player.stop();
			player = null;
		} else {
			stopPlaying();
		}
		try {
			audio = audio || new AudioContext();
			if (ui.pause.getAttribute('aria-pressed') !== 'true')
				audio.resume();
			player = new DahtonePlayer.Player(audio, result.bytes, sound());
			player.onended = () => (ui.loop.checked ? play() : playing(false));
			player.onlyric = follow;
			player.spaces = typeof result.sent === 'string' ? spacer(result.sent) : null;
			if (!on)
				ui.heard.textContent = ui.sounding.textContent = '';
			player.start(from);
			playing(true);
		} catch (error) {
			fail(error);
		}
	}

	// Stop: ends what is under way, the playing or a conversion.
	function stop() {
		clearTimeout(again);
		clearTimeout(leadIn);
		leadIn = null;
		if (busy) {
			change++;
			background.cancel?.();
			working(false);
			say(result ? 'Stopped: the file was not made again.' : 'Stopped: no file was made.');
		}
		stopPlaying();
	}

	function stopPlaying() {
		if (player) {
			player.stop();
			player = null;
		}
		paused(false);
		playing(false);
	}

	// Pause holds the audio clock, and with it the sound, the reading ahead
	// and the characters marked; Resume lets it run on.
	function pause() {
		paused(ui.pause.getAttribute('aria-pressed') !== 'true');
	}

	function paused(on) {
		if (audio)
			on ? audio.suspend() : audio.resume();
		ui.pause.textContent = on ? 'Resume' : 'Pause';
		ui.pause.setAttribute('aria-pressed', String(on));
	}

	// The file's own Lyric events, each as it sounds: the last few before it,
	// a space where a word ended, then it, marked. A file without them shows
	// nothing.
	const HEARD = 24;
	function follow(text, seconds, space) {
		if (input.groups !== undefined && ui['answer-text'].hidden)
			return; // practice: nothing shows what sounds until the answer is
		const before = ui.heard.textContent + ui.sounding.textContent;
		ui.heard.textContent = (before + (space && before !== '' ? ' ' : '')).slice(-HEARD);
		ui.sounding.textContent = text;
		ui.now.hidden = false;
	}

	// Where the words of a text sent break, for its Lyric events in the order
	// the file has them: each lyric's own text is found in the text from where
	// the last one ended, past any character left out, and a blank passed on
	// the way ends a word. A lyric not found there (folded to ASCII) takes the
	// next character; at the text's end (a repeat) it starts again, a word
	// apart. Files of text longer than SPACED_MAX bytes show no spaces.
	const SPACED_MAX = 4 << 20, SPACED_LOOK = 64;
	function spacer(text) {
		let at = 0, started = false;
		return lyric => {
			let space = false, found = -1;
			for (let round = 0; round < 2 && found < 0; round++) {
				for (let i = at; i < text.length && i < at + SPACED_LOOK; i++)
					if (text.startsWith(lyric, i)) {
						found = i;
						break;
					}
				if (found < 0) { // the next character, past blanks, stands for it
					let i = at;
					while (i < text.length && /\s/.test(text[i]))
						i++;
					if (i < text.length) {
						found = i;
						lyric = String.fromCodePoint(text.codePointAt(i));
					} else {
						at = 0;
						space = true;
					}
				}
			}
			if (found < 0)
				return false;
			space = space || /\s/.test(text.slice(at, found));
			at = found + lyric.length;
			const first = !started;
			started = true;
			return space && !first;
		};
	}

	function playing(on) {
		if (!on)
			ui.now.hidden = true;
		if (!on && (document.activeElement === ui.stop || document.activeElement === ui.pause))
			(ui.play.disabled ? ui.convert : ui.play).focus();
		ui.stop.disabled = !on && !busy;
		ui.pause.disabled = !on;
	}

	function download() {
		save(result.bytes, 'audio/midi', result.name);
	}

	// The sound as Play gives it, as a WAV file named as the MIDI file is;
	// at 44 kB a second, an hour at most.
	const WAV_LONGEST = 3600;
	async function downloadWav() {
		const mine = change, { bytes, seconds, name } = result;
		ui.wav.disabled = true;
		say('Making the WAV file...');
		try {
			const wav = await DahtonePlayer.render(bytes, seconds, sound());
			if (mine !== change)
				return;
			save(wav, 'audio/wav', name.replace(/\.mid$/, '.wav'));
			say(name.replace(/\.mid$/, '.wav') + ': ' + count(wav.length, 'byte') + ', ' +
				duration(seconds + 0.25) + '.');
		} catch (error) {
			fail(error);
		} finally {
			if (mine === change)
				ui.wav.disabled = false;
		}
	}

	function save(bytes, type, name) {
		if (url)
			URL.revokeObjectURL(url);
		url = URL.createObjectURL(new Blob([bytes], { type }));
		const a = document.createElement('a');
		a.href = url;
		a.download = name;
		document.body.append(a);
		a.click();
		a.remove();
	}

	// A file picked is the input: the text box goes until Type text instead.
	function pickFile() {
		const file = ui.file.files[0];
		unmark(ui.file);
		ui.read.textContent = '';
		ui.doubts.hidden = true;
		input = file ? picked(file) : typed();
		ui.source.textContent = file ? 'Convert takes ' + file.name + ' (' +
			count(file.size, 'byte') + '), not the text box.' : 'Convert takes the text typed above.';
		showInput(!!file);
		if (file && converter)
			readIfMidi();
	}

	// A MIDI file is read at once, without Convert: its Morse is what the page
	// then converts and plays.
	async function readIfMidi() {
		const mine = input;
		if (await mine.midi && mine === input && !busy)
			make(false);
	}

	// A file dropped anywhere on the page is taken as one picked; text dropped
	// into a field is left to the field.
	function carriesFiles(event) {
		return event.dataTransfer && [...event.dataTransfer.types].includes('Files');
	}

	function dragOver(event) {
		if (!carriesFiles(event))
			return;
		event.preventDefault();
		event.dataTransfer.dropEffect = 'copy';
		ui['file-field'].classList.add('dropping');
	}

	function drop(event) {
		ui['file-field'].classList.remove('dropping');
		if (!carriesFiles(event))
			return;
		event.preventDefault();
		if (!event.dataTransfer.files.length)
			return;
		const one = new DataTransfer();
		one.items.add(event.dataTransfer.files[0]);
		ui.file.files = one.files;
		pickFile();
	}

	function showInput(other) {
		ui['text-field'].hidden = other;
		ui.unpick.hidden = !other;
		ui.answer.hidden = input.groups === undefined;
		ui['answer-text'].hidden = true;
		ui.answer.textContent = 'Show the answer';
		ui.answer.setAttribute('aria-expanded', 'false');
		changed();
	}

	// A whole number from a field, or a refusal beside it.
	function whole(id, low, high, what) {
		const text = ui[id].value.trim();
		if (!/^\d+$/.test(text) || Number(text) < low || Number(text) > high)
			throw new DahtoneConverter.SettingError(id, `Bad ${what} '${ui[id].value}': want a whole ` +
				`number from ${low} to ${high}`);
		return Number(text);
	}

	// The practice groups are the input, as plain text, until Type text instead.
	// The core's generator makes them, as dahtone --koch does for the seed.
	function practise() {
		const made = practiceGroups();
		if (made)
			takeGroups(made);
	}

	// The kind of practice chosen: its own fields shown, the others hidden.
	function showKind() {
		const kind = ui.kind.value;
		ui['lesson-field'].hidden = kind !== 'koch';
		ui['charset-field'].hidden = kind !== 'set';
		ui['group-size-field'].hidden = kind === 'callsigns' || kind === 'words';
	}

	// The characters of your choice, as the core takes them: printable ASCII
	// with no space, each with a Morse code; a refusal beside the field.
	const CHARSET_MAX = 256;
	function charset() {
		const set = ui.charset.value.trim();
		if (!/^[!-~]+$/.test(set) || set.length > CHARSET_MAX)
			throw new DahtoneConverter.SettingError('charset', `Bad characters '${ui.charset.value}': ` +
				`want 1 to ${CHARSET_MAX} of the keyboard's letters, digits and punctuation, no space`);
		const none = [...set].find(c => converter.morseOf(c) === '');
		if (none !== undefined)
			throw new DahtoneConverter.SettingError('charset', `Bad characters '${set}': '${none}' has ` +
				'no Morse code; leave it out');
		return set;
	}

	// What a round of a kind is called, and its groups.
	const KIND_GROUPS = { koch: 'group', set: 'group', callsigns: 'callsign', words: 'word' };
	function kindName({ kind, lesson, set }) {
		return kind === 'koch' ? `lesson ${lesson}` : kind === 'set' ? set.split('').join(' ') : kind;
	}

	// The groups of the kind chosen from the fields, or null after a refusal
	// beside one.
	function practiceGroups(seed) {
		ui.form.querySelectorAll('[data-practice] [aria-invalid]').forEach(unmark);
		if (!converter)
			return null;
		try {
			const kind = ui.kind.value, lesson = Number(ui.lesson.value);
			const set = kind === 'set' ? charset() : '';
			const size = kind === 'koch' || kind === 'set' ? whole('group-size', 1, 10, 'group size') : 0;
			const number = whole('groups', 1, 500, 'number of groups');
			if (seed === undefined)
				seed = whole('seed', 0, 4294967295, 'seed');
			const groups = converter.practiceText({ kind: kind === 'set' ? 'charset' : kind, lesson,
				charset: set, groups: number, size, seed });
			return { kind, lesson, set, seed, groups, number };
		} catch (error) {
			changed();
			fail(error);
			refuse(error);
			return null;
		}
	}

	function takeGroups(made) {
		const { kind, lesson, seed, groups, number } = made;
		const name = kind === 'koch' ? `koch-${lesson}-${seed}` : `${kind}-${seed}`;
		input = { name, groups, read: async () => new TextEncoder().encode(groups) };
		if (!ui.plain.checked) {
			ui.plain.checked = true;
			showChoices();
		}
		ui['answer-text'].textContent = groups;
		ui.file.value = '';
		const what = count(number, KIND_GROUPS[kind]);
		ui.source.textContent = kind === 'koch' ? `Convert takes ${what} of lesson ` +
			`${lesson} (${converter.kochCharacters(lesson).split('').join(' ')}), seed ${seed}, as plain text.` :
			kind === 'set' ? `Convert takes ${what} of ${kindName(made)}, seed ${seed}, as plain text.` :
			`Convert takes ${what}, seed ${seed}, as plain text.`;
		showInput(true);
	}

	// A round: the groups, converted and played after a lead-in, copied by
	// ear into the copy box, then checked. Nothing shows them until Check or
	// Show the answer.
	const LEAD_IN_MS = 1500;
	let round = null, leadIn = null;

	function freshSeed() {
		return crypto.getRandomValues(new Uint32Array(1))[0];
	}

	async function startRound(seed = freshSeed()) {
		if (!converter)
			return;
		clearTimeout(leadIn);
		const made = practiceGroups(seed);
		if (!made)
			return;
		ui.seed.value = String(seed);
		keep();
		takeGroups(made);
		const mine = round = { ...made, speed: speedWords(), checked: false };
		ui.round.textContent = `Round of ${kindName(made)}, seed ${seed}: ` +
			`${count(made.number, KIND_GROUPS[made.kind])}. Listen, and type what you hear.`;
		ui.copy.value = '';
		ui['copy-field'].hidden = false;
		ui.score.hidden = true;
		ui.check.disabled = false;
		ui.copy.focus();
		await make(false);
		if (round !== mine || !result)
			return;
		say(ui.status.textContent + ' It plays in a moment.');
		leadIn = setTimeout(() => {
			leadIn = null;
			if (round === mine && result && !player)
				play();
		}, LEAD_IN_MS);
	}

	// The speed a round is heard at, as the practice panel or else the form
	// sets it.
	function speedWords() {
		const own = id => ui[id].value.trim();
		const by = own('practice-wpm') ? 'own' : speedBy();
		const f = own('practice-farnsworth') || ui.farnsworth.value.trim();
		const words = by === 'own' ? own('practice-wpm') + ' WPM' : by === 'wpm' ? ui.wpm.value.trim() + ' WPM' :
			by === 'bpm' ? ui.bpm.value.trim() + ' BPM' : ui['speed-wpm'].value.replace(' words per minute', ' WPM');
		const extra = own('practice-word-space');
		return (f ? `${words}, ${f} WPM overall` : words) + (extra && extra !== '0' ? `, ${extra} more between groups` : '');
	}

	// The copy against what was sent, spaces aside and letters as capitals,
	// aligned by edit distance (Levenshtein), so that a character left out or
	// put in costs one and the rest still line up. right: the characters
	// copied right; missed: each sent and what it was taken for ('' for none);
	// extra: characters typed that no sent one stands for.
	function score(sent, typed) {
		const a = [...sent.replace(/\s+/g, '').toUpperCase()], b = [...typed.replace(/\s+/g, '').toUpperCase()];
		const n = a.length, m = b.length, cost = [];
		for (let i = 0; i <= n; i++) {
			const row = cost[i] = new Uint16Array(m + 1);
			for (let j = 0; j <= m; j++)
				row[j] = i === 0 ? j : j === 0 ? i : Math.min(cost[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1),
					cost[i - 1][j] + 1, row[j - 1] + 1);
		}
		let right = 0, extra = 0;
		const missed = [];
		for (let i = n, j = m; i > 0 || j > 0;) {
			if (i > 0 && j > 0 && cost[i][j] === cost[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1)) {
				if (a[i - 1] === b[j - 1])
					right++;
				else
					missed.push([a[i - 1], b[j - 1]]);
				i--, j--;
			} else if (i > 0 && cost[i][j] === cost[i - 1][j] + 1) {
				missed.push([a[--i], '']);
			} else {
				extra++, j--;
			}
		}
		// Tenths of a percent, cut (not rounded) to the tenth below.
		const percent = n + extra ? Math.floor(1000 * right / (n + extra)) / 10 : 0;
		return { right, sent: n, extra, missed: missed.reverse(), percent };
	}

	function check() {
		if (!round || round.checked)
			return;
		const r = round, s = score(r.groups, ui.copy.value);
		r.checked = true;
		clearTimeout(leadIn);
		stopPlaying();
		ui.check.disabled = true;
		let words = `${s.right} of ${count(s.sent, 'character')} right: ${s.percent}%.`;
		if (s.extra)
			words += ` ${count(s.extra, 'character')} typed that ${s.extra === 1 ? 'was' : 'were'} not sent.`;
		ui['score-line'].textContent = words;
		say('Checked: ' + words);
		const taken = new Map();
		for (const [sent, as] of s.missed)
			taken.set(sent + '\0' + as, (taken.get(sent + '\0' + as) || 0) + 1);
		ui['missed-list'].replaceChildren(...[...taken].map(([key, times]) => {
			const [sent, as] = key.split('\0'), li = document.createElement('li');
			li.textContent = (as ? `${sent} taken for ${as}` : `${sent} not copied`) + (times > 1 ? `, ${times} times` : '');
			return li;
		}));
		ui['missed-heading'].hidden = taken.size === 0;
		const next = r.kind === 'koch' ? r.lesson + 1 : 41;
		ui['next-lesson'].hidden = !(s.percent >= 90 && next <= 40);
		if (next <= 40)
			ui['next-lesson'].textContent = `Go on to lesson ${next}, which adds ` +
				converter.kochCharacters(next).slice(-1);
		ui.score.hidden = false;
		ui['answer-text'].hidden = false;
		ui.answer.textContent = 'Hide the answer';
		ui.answer.setAttribute('aria-expanded', 'true');
		ui.round.textContent = `Round of ${kindName(r)}, seed ${r.seed}, checked.`;
		// A lesson by its number, as ever; another kind by its name.
		const lesson = r.kind === 'koch' ? r.lesson : r.kind === 'set' ? 'set ' + r.set : r.kind;
		remember({ date: new Date().toISOString(), lesson, speed: r.speed, seed: r.seed,
			right: s.right, sent: s.sent, extra: s.extra, percent: s.percent });
		// The answer in view above the actions' bar, and the focus too where both fit.
		const then = ui['next-lesson'].hidden ? ui.start : ui['next-lesson'];
		then.focus({ preventScroll: true });
		ui['answer-text'].scrollIntoView({ block: 'nearest' });
		then.scrollIntoView({ block: 'nearest' });
	}

	function nextLesson() {
		const next = Number(ui.lesson.value) + 1;
		if (next > 40)
			return;
		ui.lesson.value = String(next);
		ui.kind.value = 'koch';
		showKind();
		keep();
		ui['next-lesson'].hidden = true;
		ui.round.textContent = `Lesson ${next}: ${converter.kochCharacters(next).split('').join(' ')}. ` +
			'Start when ready.';
		ui.start.focus();
	}

	// The rounds checked, kept in this browser: a table, a plot, a CSV file.
	const HISTORY = 'dahtone-practice-history', PLOTTED = 30;
	function roundsKept() {
		try {
			const kept = JSON.parse(localStorage.getItem(HISTORY) || '[]');
			return Array.isArray(kept) ? kept : [];
		} catch {
			return [];
		}
	}

	function remember(entry) {
		const all = [...roundsKept(), entry];
		try {
			localStorage.setItem(HISTORY, JSON.stringify(all));
		} catch {
			// storage refused: shown this once
		}
		showHistory(all);
	}

	function showHistory(all = roundsKept()) {
		ui.history.hidden = all.length === 0;
		ui['history-rows'].replaceChildren(...all.slice().reverse().map(e => {
			const tr = document.createElement('tr');
			for (const cell of [e.date.slice(0, 16).replace('T', ' '), e.lesson, e.speed, e.seed,
				`${e.right}/${e.sent + e.extra} (${e.percent}%)`]) {
				const td = document.createElement('td');
				td.textContent = String(cell);
				tr.append(td);
			}
			return tr;
		}));
		const last = all.slice(-PLOTTED);
		ui['history-plot'].hidden = last.length < 2;
		ui['history-line'].setAttribute('points', last.map((e, i) =>
			`${(i * 300 / Math.max(1, last.length - 1)).toFixed(1)},${(100 - e.percent).toFixed(1)}`).join(' '));
	}

	function exportHistory() {
		const quote = v => /[",\n]/.test(String(v)) ? '"' + String(v).replace(/"/g, '""') + '"' : String(v);
		const lines = [['date', 'lesson', 'speed', 'seed', 'right', 'sent', 'extra', 'percent'].join(','),
			...roundsKept().map(e => [e.date, e.lesson, e.speed, e.seed, e.right, e.sent, e.extra, e.percent]
				.map(quote).join(','))];
		save(new TextEncoder().encode(lines.join('\r\n') + '\r\n'), 'text/csv', 'dahtone-practice.csv');
	}

	// Alt with a letter, as the page names them, and Esc: what the buttons do.
	function keys(event) {
		if (event.key === 'Escape' && (player || busy || leadIn)) {
			event.preventDefault();
			return stop();
		}
		if (!event.altKey || event.ctrlKey || event.metaKey)
			return;
		const act = { KeyS: () => startRound(), KeyP: () => !ui.pause.disabled && pause(),
			KeyC: () => !ui.check.disabled && check() }[event.code];
		if (act) {
			event.preventDefault();
			act();
		}
	}

	function answer() {
		const shown = ui['answer-text'].hidden;
		ui['answer-text'].hidden = !shown;
		ui.answer.textContent = shown ? 'Hide the answer' : 'Show the answer';
		ui.answer.setAttribute('aria-expanded', String(shown));
		if (shown)
			ui['answer-text'].scrollIntoView({ block: 'nearest' });
	}

	function unpick() {
		ui.file.value = '';
		pickFile();
		ui.text.focus();
	}

	// Any edit of the form: typing in the text box drops the file picked, or
	// the practice groups.
	// How this page plays leaves the file as it is: the volume changes at
	// once, the rest at the next Play.
	function edit(event) {
		const target = event.target;
		if (target === ui.file)
			return; // its change event picks it
		if (target.closest('[data-practice]')) { // Make groups takes them
			unmark(target);
			if (target === ui.kind)
				showKind();
			return keep();
		}
		keep();
		if (target.closest('[data-playback]')) {
			ui.volume.setAttribute('aria-valuetext', ui.volume.value + ' percent');
			player?.setVolume(sound().volume);
			return;
		}
		unmark(target);
		if (target === ui.plain)
			switchMode();
		showChoices();
		showKeyed();
		if (target === ui.speed)
			showWordsPerMinute();
		if (target === ui.text && input.name !== null) { // a file or practice groups
			ui.file.value = '';
			pickFile();
		} else {
			edited();
		}
	}

	ui.form.addEventListener('submit', convert);
	ui.form.addEventListener('input', edit);
	ui.file.addEventListener('change', pickFile);
	ui['read-in'].addEventListener('change', readAgain);
	document.addEventListener('dragover', dragOver);
	document.addEventListener('dragleave', event => event.relatedTarget === null &&
		ui['file-field'].classList.remove('dropping'));
	document.addEventListener('drop', drop);
	ui.unpick.addEventListener('click', unpick);
	ui.practise.addEventListener('click', practise);
	ui.start.addEventListener('click', () => startRound());
	ui.replay.addEventListener('click', () => {
		try {
			startRound(whole('seed', 0, 4294967295, 'seed'));
		} catch (error) {
			unmark(ui.seed);
			fail(error);
			refuse(error);
		}
	});
	ui.check.addEventListener('click', check);
	ui['next-lesson'].addEventListener('click', nextLesson);
	ui.export.addEventListener('click', exportHistory);
	document.addEventListener('keydown', keys);
	ui.answer.addEventListener('click', answer);
	ui.play.addEventListener('click', () => play());
	ui.stop.addEventListener('click', stop);
	ui.pause.addEventListener('click', pause);
	ui.download.addEventListener('click', download);
	ui.wav.addEventListener('click', downloadWav);
	// A link opened in this page's tab: its settings, now.
	window.addEventListener('hashchange', () => {
		if (restore()) {
			showKind();
			showChoices();
			showWordsPerMinute();
			changed();
		}
	});
	// The actions' bar stays at the foot of the screen, as tall as its buttons
	// and words wrap to: what the focus or a refusal scrolls to is kept above it.
	const barHeight = () => document.documentElement.style.setProperty('--actions-height',
		ui.actions.getBoundingClientRect().height + 'px');
	if (typeof ResizeObserver === 'function')
		new ResizeObserver(barHeight).observe(ui.actions);
	barHeight();
	// A browser scrolls to a field focused only when none of it shows: one
	// partly under the bar is brought above it (scroll-padding keeps it clear).
	document.addEventListener('focusin', event => {
		const e = event.target;
		if (!(e instanceof Element) || ui.actions.contains(e))
			return;
		const r = e.getBoundingClientRect(), bar = ui.actions.getBoundingClientRect();
		if (r.top < 0 || r.bottom > bar.top)
			e.scrollIntoView({ block: 'nearest' });
	});
	restore();
	showHistory();
	showKind();
	showChoices(); // a browser may keep the form's choices over a reload
	ui.volume.setAttribute('aria-valuetext', ui.volume.value + ' percent');
	if (ui.file.files.length) // and the pick
		pickFile();

	DahtoneConverter.load().then(c => {
		converter = c;
		showWordsPerMinute();
		showKeyed();
		ui.convert.disabled = false;
		say('Press Convert to make the file.');
		if (input.midi) // picked before the converter came
			readIfMidi();
	}, error => {
		say('The converter could not be loaded.');
		fail(error);
	});
})();
