// app.js: the page's controls: the input and speed in, the converted file played and downloaded.
(function () {
	'use strict';

	const ui = {};
	for (const id of ['form', 'text', 'file', 'source', 'speed', 'wpm', 'convert', 'status',
		'error', 'play', 'stop', 'download'])
		ui[id] = document.getElementById(id);

	let converter = null; // once the core's wasm is compiled
	let input = typed();  // what Convert converts: the text box, or the file picked last
	let result = null;    // the last conversion: { bytes, name }
	let change = 0;       // counts changes, so that a conversion overtaken by one is dropped
	let audio = null, player = null, url = null;

	function typed() {
		return { name: null, read: async () => new TextEncoder().encode(ui.text.value) };
	}

	// The file's own bytes, whatever text encoding they are in, read at each
	// Convert: the browser refuses a file changed or removed since its pick.
	function picked(file) {
		const read = () => file.arrayBuffer().then(b => new Uint8Array(b), error => {
			throw new Error(file.name + ' could not be read: it was changed, moved or ' +
				'removed after it was picked. Pick it again. (' + error.message + ')');
		});
		return { name: file.name, read };
	}

	// The settings record's fields, from the form: the one place they are read.
	function settingsFromForm() {
		return { tempo: converter.tempoForSpeed(ui.speed.value) };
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
			const wpm = DahtoneConverter.wordsPerMinute(settingsFromForm().tempo);
			ui.wpm.value = wpm.toFixed(2) + ' words per minute';
		}
	}

	// Whatever the form says now, the last file is no longer what it would make.
	function changed() {
		change++;
		stop();
		result = null;
		ui.play.disabled = ui.download.disabled = true;
		ui.error.hidden = true;
		if (converter)
			say('Press Convert to make the file.');
	}

	async function convert(event) {
		event.preventDefault();
		changed();
		const mine = change, from = input;
		say('Converting...');
		try {
			const bytes = await from.read();
			if (mine !== change)
				return;
			const midi = converter.convert(bytes, settingsFromForm());
			const song = DahtonePlayer.parseMidi(midi);
			result = { bytes: midi, name: downloadName(from.name) };
			say(result.name + ': ' + midi.length.toLocaleString('en') + ' bytes, ' +
				song.notes.length.toLocaleString('en') + ' notes, ' + duration(song.end) + '.');
			ui.play.disabled = ui.download.disabled = false;
		} catch (error) {
			if (mine !== change)
				return;
			say('No file was made.');
			fail(error);
		}
	}

	function duration(seconds) {
		if (seconds < 60)
			return seconds.toFixed(1) + ' seconds';
		const minutes = seconds / 60;
		return minutes < 60 ? minutes.toFixed(1) + ' minutes' : (minutes / 60).toFixed(1) + ' hours';
	}

	function play() {
		stop();
		try {
			audio = audio || new AudioContext();
			audio.resume();
			player = new DahtonePlayer.Player(audio, result.bytes);
			player.onended = () => playing(false);
			player.start();
			playing(true);
		} catch (error) {
			fail(error);
		}
	}

	function stop() {
		if (player) {
			player.stop();
			player = null;
		}
		playing(false);
	}

	function playing(on) {
		if (!on && document.activeElement === ui.stop)
			ui.play.focus();
		ui.stop.disabled = !on;
	}

	function download() {
		if (url)
			URL.revokeObjectURL(url);
		url = URL.createObjectURL(new Blob([result.bytes], { type: 'audio/midi' }));
		const a = document.createElement('a');
		a.href = url;
		a.download = result.name;
		document.body.append(a);
		a.click();
		a.remove();
	}

	function pickFile() {
		const file = ui.file.files[0];
		input = file ? picked(file) : typed();
		ui.source.textContent = file ? 'Convert takes ' + file.name + ' (' +
			file.size.toLocaleString('en') + ' bytes).' : 'Convert takes the Morse code typed above.';
		changed();
	}

	function editText() {
		if (ui.file.value) {
			ui.file.value = '';
			pickFile();
		} else {
			changed();
		}
	}

	ui.form.addEventListener('submit', convert);
	ui.text.addEventListener('input', editText);
	ui.file.addEventListener('change', pickFile);
	ui.speed.addEventListener('input', () => (showWordsPerMinute(), changed()));
	ui.play.addEventListener('click', play);
	ui.stop.addEventListener('click', stop);
	ui.download.addEventListener('click', download);
	if (ui.file.files.length) // a browser may keep the pick over a reload
		pickFile();

	DahtoneConverter.load().then(c => {
		converter = c;
		showWordsPerMinute();
		ui.convert.disabled = false;
		say('Press Convert to make the file.');
	}, error => {
		say('The converter could not be loaded.');
		fail(error);
	});
})();
