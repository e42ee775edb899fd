// node_test: the wasm build against the native one, byte for byte: test_targets' corpus, the settings and the form.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');

const site = process.env.WEB_SITE, native = process.env.DAHTONE_NATIVE;
const corpus = JSON.parse(fs.readFileSync(path.join(process.env.WEB_CORPUS, 'corpus.json')));
const { load, SettingError } = require(path.resolve(site, 'converter.js'));
const { formOf, run } = require('./options.js');
const midi = require('./midi.js');
const { SOS_90, SOS_90_DOUBTFUL, NO_NOTES, handKeyed } = require('./midi_files.js');
const converter = load(require(path.resolve(site, 'dahtone-core.js')));

function nativeOutput(file, speed) {
	const args = speed === null ? [file, '-'] : [file, '-', speed];
	return execFileSync(native, args, { maxBuffer: 1 << 30 });
}

// No speed is a plain `dahtone in out`: the record's defaults, no tempo set.
function wasmOutput(c, bytes, speed) {
	return c.convert(bytes, speed === null ? {} : { tempo: c.tempoForSpeed(speed) });
}

test('the wasm build converts as the native build does', async t => {
	const c = await converter;
	for (const input of corpus.inputs) {
		const bytes = fs.readFileSync(input.path);
		for (const speed of corpus.speeds)
			await t.test(`${input.name}, speed ${speed}`, () => {
				const want = nativeOutput(input.path, speed);
				assert.ok(Buffer.from(wasmOutput(c, bytes, speed)).equals(want),
					'not the native bytes');
			});
	}
});

// The page's way: a slice of input at a time, the file drained out of the
// converter's memory, its notes and length said by the converter. Slices of
// 1 and 3 bytes cut every character and line end of the corpus, and the
// drain's 1 MiB buffer is crossed by the larger inputs; midi.js, the tests'
// own reader, says what the file holds.
test('a slice at a time, the file and what is said of it are the native build\'s', async t => {
	const c = await converter;
	const plain = Buffer.from('CQ DE N0CALL <AR> \u00e9#1\r\nPARIS  paris \u00c9T\u00c9\n');
	const inputs = [...corpus.inputs.map(input => [input.name, fs.readFileSync(input.path), []]),
		['plain text', plain, ['-x']], ['plain text, repeated', plain, ['-x', '--repeat', '3']],
		['Persian and Ukrainian', ALPHABETS, ['-x', '--alphabet', 'persian']],
		['Ukrainian and Persian', ALPHABETS, ['-x', '--alphabet', 'Ukrainian']],
		['Morse, repeated with markers', MORSE, ['--repeat', '4', '--markers']]];
	for (const [name, bytes, options] of inputs)
		for (const slice of [1, 3, undefined])
			await t.test(`${name}, ${slice || 'default'} byte slices`, async () => {
				if (slice && bytes.length > 100000)
					return; // the default slice cuts it; a byte at a time is slow
				const want = run(options, '', bytes);
				assert.equal(want.status, 0, want.lines.join('\n'));
				const got = await c.convertInSlices(bytes, c.settingsFromForm(formOf(options)), name,
					{ slice });
				assert.ok(Buffer.from(got.bytes).equals(want.bytes), 'not the native bytes');
				const song = midi.notes(want.bytes);
				assert.equal(got.notes, song.notes.length);
				assert.ok(Math.abs(got.seconds - song.end) < 1e-9 * Math.max(1, song.end),
					`${got.seconds} s, not ${song.end}`);
				if (options.includes('-x'))
					assert.deepEqual(c.problemLines(got.problems), want.lines);
				assert.equal(got.heardNothing, want.lines.some(l => /holds no dots or dashes/.test(l)));
			});
});

// The command line's guard: a file that is itself a MIDI file (the names
// swapped) is refused in its words, Morse or plain text.
test('a MIDI file as input is refused as the command line refuses it', async t => {
	const c = await converter;
	const file = run([], '', MORSE).bytes;
	for (const [name, bytes, options] of [['a MIDI file', file, []], ['as plain text', file, ['-x']],
		['its first 14 bytes', file.subarray(0, 14), []]])
		await t.test(name, async () => {
			const want = run(options, '', bytes);
			assert.equal(want.status, 252);
			const [, path, words] = /^(.*?)( is a MIDI file, .*)$/.exec(want.lines[0]);
			await assert.rejects(c.convertInSlices(bytes, c.settingsFromForm(formOf(options)), path,
				{ slice: 3 }), { code: 6, message: path + words });
		});
});

// The page's reading back: the worker's script as the page starts it, in a
// node thread that stands for the browser's worker.
function pageWorker() {
	require(path.resolve(site, 'worker-source.js'));
	const shim = `const { parentPort } = require('node:worker_threads');
		globalThis.require = require;
		globalThis.__dirname = __dirname;
		globalThis.self = globalThis;
		self.postMessage = (m, transfer) => parentPort.postMessage(m, transfer);
		parentPort.on('message', data => self.onmessage({ data }));
		require('node:vm').runInThisContext(${JSON.stringify(globalThis.DAHTONE_WORKER_SOURCE)});`;
	const w = new Worker(shim, { eval: true });
	const next = () => new Promise((resolve, reject) => {
		w.once('message', resolve);
		w.once('error', reject);
	});
	const started = next();
	return {
		async decode(bytes, name, alphabet) {
			assert.deepEqual(await started, { ready: true });
			const copy = new Uint8Array(bytes), answer = next();
			w.postMessage({ decode: copy.buffer, name, alphabet }, [copy.buffer]);
			return answer;
		},
		close: () => w.terminate(),
	};
}

// MIDI files read back by the page's worker: the text that the command line's
// --decode writes, the line that made them (as the options set it), their
// notes as the tests' own reader counts them.
test('a MIDI file is read back in the worker as the command line reads it', async t => {
	const c = await converter, worker = pageWorker();
	t.after(() => worker.close());
	const made = (options, input) => {
		const want = run(options, '', Buffer.from(input));
		assert.equal(want.status, 0, want.lines.join('\n'));
		return want.bytes;
	};
	for (const [name, bytes, line] of [
		['typed from the standard', SOS_90, { track: 0, channel: 0, note: 69 }],
		['plain text on channel 3, note C5', made(['-x', '-c', '3', '-n', 'C5'], 'CQ DE N0CALL <AR> 73'),
			{ track: 0, channel: 2, note: 72 }],
		['Morse in format 1, the notes in the second track', made(['--format', '1', '-n', '50'], MORSE),
			{ track: 1, channel: 0, note: 50 }],
		['made by the page itself, drums on channel 10', Buffer.from(c.convert(Buffer.from('PARIS 73'),
			{ text: 1, channel: 9, note: 37, program: 128 })), { track: 0, channel: 9, note: 37 }],
		// Past the first guess of the text's room: read again with the room it needs.
		['a text of 12,000 bytes', made(['-x'], 'PARIS '.repeat(2000)), { track: 0, channel: 0, note: 69 }],
	])
		await t.test(name, async () => {
			const want = run(['--decode'], '', bytes);
			assert.equal(want.status, 0, want.lines.join('\n'));
			const { decoded } = await worker.decode(bytes, 'in.mid');
			assert.equal(decoded.text, want.bytes.toString());
			assert.deepEqual({ track: decoded.track, channel: decoded.channel, note: decoded.note }, line);
			assert.equal(decoded.notes, midi.notes(bytes).notes.length);
			assert.equal(decoded.characters, [...want.bytes.toString()].filter(ch => !/\s/.test(ch)).length -
				// a prosign's brackets and letters are one character
				(want.bytes.toString().match(/<[A-Z]+>/g) || []).reduce((n, p) => n + p.length - 1, 0));
			assert.deepEqual(decoded, c.decode(bytes, 'in.mid'), 'the worker\'s reading is not the converter\'s');
		});
	// In the alphabet asked, as the command line's --alphabet reads it.
	for (const [alphabet, text] of [['greek', 'ΚΑΛΗΜΕΡΑ'], ['cyrillic', 'ПРИВЕТ МИР'], ['wabun', 'イロハ']]) {
		const bytes = made(['-x', '--alphabet=' + alphabet], text);
		const want = run(['--decode', '--alphabet=' + alphabet], '', bytes);
		assert.equal(want.bytes.toString(), text + '\n', alphabet + ' on the command line');
		assert.equal((await worker.decode(bytes, 'in.mid', alphabet)).decoded.text, want.bytes.toString(),
			alphabet);
	}
	// 30 ticks at 555,555 us a quarter of 240: 69,444 us; no doubt in exact lengths.
	const { decoded } = await worker.decode(SOS_90, 'sos.mid');
	assert.deepEqual([decoded.unitMicroseconds, decoded.doubts, decoded.doubtLines, decoded.unreadable],
		[69444, 0, [], 0]);
	assert.ok(decoded.percent >= 90 && decoded.percent <= 100, decoded.percent + '%');
});

// Refused in the page's words, with where and why a damaged file stops as
// the command line's --decode says it.
test('a file that is not MIDI, a damaged one and one with no notes are refused in words', async t => {
	const worker = pageWorker();
	t.after(() => worker.close());
	for (const [name, bytes, code, said] of [
		['text named .mid', Buffer.from('... --- ...\n'), 1,
			'x.mid is not a MIDI file: it does not start as one does, with MThd.'],
		['cut short in its track', SOS_90.subarray(0, 40), 2, null],
		['only its header', SOS_90.subarray(0, 14), 2, null],
		['a track of no notes', NO_NOTES, 3, 'x.mid holds no notes to read as Morse.'],
	])
		await t.test(name, async () => {
			const want = run(['--decode'], '', bytes);
			assert.notEqual(want.status, 0);
			let words = said;
			if (code === 2) {
				const [, at, why] = /^can't read it as MIDI at byte (\d+): (.*)$/.exec(want.lines[0]);
				assert.ok(Number(at) <= bytes.length);
				words = `x.mid stops being MIDI at byte ${at}: ${why}.`;
			}
			assert.deepEqual((await worker.decode(bytes, 'x.mid')).error, { code, message: words });
		});
});

// A mark or silence between two classes is read as the nearer and listed where
// it starts, its time from the bytes; past ten, only the count says the rest.
test('the doubts of a reading are counted and the first ten said in words', async () => {
	const c = await converter;
	const one = c.decode(SOS_90_DOUBTFUL, 'sos.mid');
	assert.equal(one.text, 'SOS\n');
	assert.equal(one.doubts, 1);
	// 30 ticks at 555,555 us a quarter of 240.
	assert.match(one.doubtLines[0], /^0\.069 s: read as a gap within a character, (5\d|6\d|7\d)% sure$/);
	assert.ok(one.percent < 100);
	const { bytes, lengths } = handKeyed();
	const many = c.decode(bytes, 'many.mid');
	assert.equal(many.doubtLines.length, 10);
	assert.ok(many.doubts > 10, many.doubts + ' doubts');
	// Where each mark and silence starts, to the millisecond, at 500,000 us a quarter of 96.
	const starts = new Set([0]);
	let ticks = 0;
	for (const tick of lengths.flat())
		starts.add(Math.round((ticks += tick) * 500000 / 96 / 1000));
	const at = many.doubtLines.map(line => {
		const [, s] = /^(\d+(?:\.\d+)?) s: read as (?:a dot|a dash|a gap within a character|a letter gap|a word gap), \d+% sure$/
			.exec(line) || [null, NaN];
		assert.ok(starts.has(Math.round(s * 1000)), `${line}: no mark or silence starts there`);
		return Number(s);
	});
	assert.deepEqual(at, [...at].sort((a, b) => a - b), 'in the order they come');
});

// Each setter fills its own field: the record as the command line's options fill it.
test('settings make the file that the same options make', async t => {
	const c = await converter;
	const sos = path.join(process.env.EXAMPLES, 'sos.txt');
	for (const [values, options, input] of [
		[{ note: 60 }, ['-n', '60']],
		[{ velocity: 50 }, ['-v', '50']],
		[{ program: 0 }, ['-p', '1']],
		[{ tempo: 480000, farnsworth: 10000 }, ['-w', '20', '-f', '10']],
		[{ text: 1 }, ['-x'], Buffer.from('CQ DE N0CALL <SK>\n')],
		[{ tone: 700500 }, ['-t', '700.5']],
		[{ tone: 440000 }, []],
		// A 16th note is twice a 32nd: speed 60's 833,333 us a quarter halved, rounded.
		[{ unit_ticks: 60, tempo: 416667 }, ['-u', '1/16']],
		[{ channel: 2 }, ['-c', '3']],
		[{ channel: 9, program: 128 }, ['-c', '10']],
		[{ dash_note: 38, dash_velocity: 90, gate: 50 },
			['--dash-note', '38', '--dash-velocity', '90', '--gate', '50']],
		[{ letter_gap: 2, word_gap: 9 }, ['--letter-gap', '2', '--word-gap', '9']],
		[{ meter_beats: 3, meter_unit: 4, time_signature: 1 }, ['--meter', '3/4']],
		[{ align: 1 }, ['--align', 'beat']],
		[{ title: 'Song \u00e9' }, ['--title', 'Song \u00e9']],
		[{ title: null }, []],
		[{ text: 1, lyrics: 1 }, ['-x', '--lyrics', 'ascii'], Buffer.from('\u00c9T\u00c9 CQ\n')],
		[{ text: 1, lyrics: 2 }, ['-x', '--lyrics', 'off'], Buffer.from('CQ DE N0CALL\n')],
		[{ format: 1 }, ['--format', '1']],
		[{ format: 0 }, ['--format', '0']],
		[{ text: 1, alphabet: 6 }, ['-x', '--alphabet', 'persian'], ALPHABETS],
		[{ text: 1, alphabet: 3 }, ['-x', '--alphabet', 'ukrainian'], ALPHABETS],
		[{ text: 1, alphabet: 2 }, ['-x', '--alphabet', 'russian'], ALPHABETS],
	])
		await t.test(JSON.stringify(values), () => {
			const bytes = input || fs.readFileSync(sos);
			const want = execFileSync(native, [...options, '-', '-'], { input: bytes });
			assert.ok(Buffer.from(c.convert(bytes, values)).equals(want), 'not the native bytes');
		});
});

test('a setting its field cannot hold is refused, not truncated', async () => {
	const c = await converter;
	for (const values of [{ note: 256 + 69 }, { velocity: 0 }, { tempo: 0 }, { bend: 65536 + 8192 },
		{ text: 257 }, { tone: 19999 }, { tone: 8000001 }, { unit_ticks: 65536 + 120 },
		{ unit_ticks: 50 }, { channel: 256 }, { channel: 16 }, { gate: 0 }, { gate: 101 },
		{ dash_note: 128 }, { dash_velocity: 0 }, { letter_gap: 101 }, { meter_unit: 3 },
		{ align: 3 }, { lyrics: 3 }, { format: 2 }, { format: 256 + 1 }, { alphabet: 8 },
		{ alphabet: 256 + 6 }, { title: 'a\0b' }, { title: 'x'.repeat(16384) },
		{ tempo: 480000, farnsworth: 10000, align: 2 }])
		assert.throws(() => c.convert(Buffer.from('.'), values), { code: 3 }, JSON.stringify(values));
	assert.throws(() => c.convert(Buffer.from('.'), { colour: 1 }), TypeError);
	for (const billionths of [0n, 999999999n, 200000000001n])
		assert.throws(() => c.tempoForWpm(billionths), { code: 3 }, String(billionths));
});

// A row's options for its test's name, a long value cut short.
function label(options, speed) {
	return options.map(o => (o.length > 40 ? o.slice(0, 20) + '...(' + o.length + ')' : o)).join(' ') +
		' ' + JSON.stringify(speed);
}

// Options rows for the form, with the text they convert: each row's form
// texts make, through settingsFromForm, the file that the options make.
const MORSE = Buffer.from('... --- ...\n-.-. --.-  .-.\n');
// Persian چ ژ گ and Ukrainian Г Ґ И І, which only their own tables keep apart.
const ALPHABETS = Buffer.from('\u0686\u0698\u06af \u0642\u063a \u0413\u0490 \u0418\u0406\n');
const PLAIN = Buffer.from('CQ DE N0CALL <AR> \u00e9#1 \u00c9T\u00c9\nPARIS  paris\n');
const GOOD = [
	[[], ''], [[], '104'], [['-w', '20']], [['-w', '13.0004']], [['-w', '7.123456789123']],
	[['-w', '1']], [['-w', '200']], [['-w', '0020.50']], [['-w', '1.']], [['-w', '199.9999999999']],
	[['-w', '18', '-f', '10']], [['-w', '18', '-f', '18']], [['-w', '18', '-f', '17.999']],
	[['-w', '18.0004', '-f', '18']], [['-f', '19.968'], '104'], [['-f', '19.967'], '104'],
	[['-f', '11.52']], [['-f', '1'], '50000001'], [['-f', '200'], '2147483648'],
	[['-f', '17.28'], ' +90x'], [['-f', '11.5'], '-5'], [['-w', '33.3333333333333333333', '-f', '12.345']],
	[['-w', '19.9994', '-f', '19.999000']],
	[['-t', '600']], [['-t', '700.5']], [['-t', '20']], [['-t', '8000']],
	[['-t', '8000.0000000000']], [['-t', '261.626']], [['-t', '440.0000']],
	[['-t', '440.001']], [['-t', '27.5']],
	[['-n', 'C#5']], [['-n', '60']], [['-n', '0']], [['-n', '127']], [['-n', 'G9']],
	[['-n', 'C-1']], [['-n', 'bb3']], [['-n', 'B#3']], [['-n', 'Cb4']], [['-n', 'e7']],
	[['-p', '1']], [['-p', '128']], [['-p', '20']], [['-p', '007']],
	[['-v', '1']], [['-v', '127']], [['-v', '64']],
	[['-x']], [['-x', '-w', '25', '-f', '12.5', '-t', '523.25', '-p', '80', '-v', '1']],
	[['-x', '-f', '5', '-n', 'Bb3', '-p', '17', '-v', '127'], '90'],
	// In a song.
	[['-x', '-b', '120']], [['-b', '90.5', '-u', '1/8', '--meter', '3/4', '--align', 'bar']],
	[['-b', '4', '-u', '1/4']], [['-b', '1000', '-u', '1/64']], [['-b', '72.123456789', '-u', '1/12']],
	[['-w', '20', '-u', '1/16']], [['-w', '7.5', '-u', '1/24', '--align', 'beat']],
	[['-u', '1/48'], '104'], [['-u', '1/64'], '7'], [['-u', '1/4'], '1'], [['-u', '1/32']],
	[['--letter-gap', '2', '--word-gap', '9']], [['--letter-gap', '100', '--word-gap', '1']],
	[['--meter', '6/8', '--align', 'bar']], [['--meter', '32/32']], [['--meter', '1/1']],
	[['-c', '10', '-n', '37', '--dash-note', '38', '--gate', '50']], [['-c', '10']],
	[['-c', '10', '-p', '81']], [['-c', '16', '--dash-velocity', '1']], [['-c', '1', '--gate', '1']],
	[['--dash-note', 'C#5', '--dash-velocity', '127', '--gate', '100']],
	[['--title', 'Song \u00e9']], [['--title', 'T'.repeat(16383)]], [['-x', '--title', '\u266a <AR>']],
	[['-x', '--lyrics', 'ascii']], [['-x', '--lyrics', 'off']], [['-x', '--lyrics', 'utf-8']],
	// Words in either case, as the command line takes them.
	[['-x', '--lyrics', 'UTF-8']], [['-b', '120', '--align', 'Bar']],
	[['--format', '1']], [['--format', '0']], [['--format', '1', '-b', '100', '--meter', '5/4']],
	[['-x', '--alphabet', 'persian']], [['-x', '--alphabet', 'UKRAINIAN']], [['--alphabet', 'wabun']],
	[['--repeat', '1']], [['--repeat', '3']], [['--repeat', '10000']], [['--repeat', '007']],
	// The pace: weighting, CODEX, Farnsworth with a longer word space.
	[['-x', '--weight', '70']], [['--weight', '10', '--gate', '50']], [['--weight', '90', '-b', '120']],
	[['-x', '-w', '20', '--standard', 'CODEX']], [['-x', '-w', '25', '-f', '10', '--standard', 'codex']],
	[['-x', '-w', '18', '-f', '8', '--word-gap', '12']], [['--standard', 'paris', '--weight', '050']],
	// Commands in the text and ramps.
	[['-x', '--commands']], [['--commands', '-b', '90']], [['-x', '-w', '10', '--ramp', '35.5']],
	[['-x', '-w', '25', '-f', '5', '--ramp-farnsworth', '12.125', '--repeat', '2']],
	[['--markers']], [['-x', '--markers']], [['--repeat', '2', '--markers', '-b', '120', '--align', 'bar']],
	[['-x', '--repeat', '5', '--format', '1', '--markers', '--word-gap', '9']],
	[['-x', '--format', '1', '--title', 'T'.repeat(200), '-t', '600', '-c', '10']],
	[['-x', '-b', '140', '-u', '1/8', '--letter-gap', '4', '--word-gap', '8', '--align', 'beat',
		'--meter', '7/8', '-c', '2', '--dash-note', 'Bb3', '--dash-velocity', '70', '--gate', '90',
		'-t', '600', '-p', '20', '--title', 'CQ', '--lyrics', 'ascii']],
];

test('the form makes the file that the same options make', async t => {
	const c = await converter;
	for (const [options, speed = ''] of GOOD)
		await t.test(label(options, speed), () => {
			const input = options.includes('-x') ? PLAIN : MORSE;
			const want = run(options, speed, input);
			assert.equal(want.status, 0, want.lines.join('\n'));
			const got = c.convert(input, c.settingsFromForm(formOf(options, speed)));
			assert.ok(Buffer.from(got).equals(want.bytes), 'not the native bytes');
		});
});

// Words per minute with 0 to 12 decimals over the whole range, the same every
// run: the tempo is 9,600,000 / WPM rounded from the value exact to a
// billionth, which thousandths alone would miss.
function* wpmTexts(count) {
	let x = 12345;
	const next = n => ((x = (Math.imul(x, 1664525) + 1013904223) >>> 0) >>> 16) % n;
	for (let i = 0; i < count; i++) {
		const whole = 1 + next(200), decimals = whole === 200 ? 0 : next(13);
		yield whole + (decimals ? '.' + Array.from({ length: decimals }, () => next(10)).join('') : '');
	}
}

test('words per minute with any decimals give the tempo that -w gives', async t => {
	const c = await converter;
	for (const wpm of wpmTexts(300))
		await t.test(wpm, () => {
			const want = run(['-w', wpm], '', Buffer.from('.'));
			const got = c.convert(Buffer.from('.'), c.settingsFromForm(formOf(['-w', wpm])));
			assert.ok(Buffer.from(got).equals(want.bytes), 'not the native bytes');
		});
});

// What the command line refuses the form refuses, in its words and on its field.
const BAD = [
	[['-w', '2x'], 'wpm'], [['-w', ''], 'wpm'], [['-w', '0.9999999999'], 'wpm'],
	[['-w', '200.000000001'], 'wpm'], [['-w', '1e1'], 'wpm'], [['-w', '-5'], 'wpm'],
	[['-w', '1.2.3'], 'wpm'], [['-w', '.'], 'wpm'], [['-w', ' 20'], 'wpm'], [['-w', '20,5'], 'wpm'],
	[['-f', 'x'], 'farnsworth'], [['-w', '18', '-f', '19'], 'farnsworth'],
	[['-w', '18', '-f', '18.0005'], 'farnsworth'], [['-f', '19.9685'], 'farnsworth', '104'],
	[['-f', '12'], 'farnsworth'], [['-f', '1'], 'farnsworth', '1'], [['-f', '0'], 'farnsworth'],
	[['-f', '200.5'], 'farnsworth', '2000'], [['-f', '11.53'], 'farnsworth', '-5'],
	[['-t', '19.9999'], 'tone'], [['-t', '8000.000000001'], 'tone'], [['-t', '440Hz'], 'tone'],
	// Once taken as silently rounded to a thousandth; every decimal counts now.
	[['-w', '18', '-f', '17.9994'], 'farnsworth'], [['-w', '18', '-f', '18.0004'], 'farnsworth'],
	[['-f', '19.9674'], 'farnsworth', '104'], [['-w', '33.3333333333333333333', '-f', '12.3456'], 'farnsworth'],
	[['-t', '8000.0000000001'], 'tone'], [['-t', '261.6255653'], 'tone'], [['-t', '440.0004'], 'tone'],
	[['-t', '440.0005'], 'tone'], [['-w', '200.0000000000000000001'], 'wpm'],
	[['-b', '1000.0000000000000001'], 'bpm'], [['-w', '20\n'], 'wpm'],
	[['-t', ''], 'tone'],
	[['-n', 'H4'], 'note'], [['-n', '128'], 'note'], [['-n', 'G#9'], 'note'], [['-n', 'Cb-1'], 'note'],
	[['-n', 'C-2'], 'note'], [['-n', 'C10'], 'note'], [['-n', 'c#'], 'note'], [['-n', ''], 'note'],
	[['-n', 'C#-1x'], 'note'],
	[['-p', '0'], 'program'], [['-p', '129'], 'program'], [['-p', '1.5'], 'program'],
	[['-p', ''], 'program'],
	[['-v', '0'], 'velocity'], [['-v', '128'], 'velocity'], [['-v', '+5'], 'velocity'],
	[['-b', '3.999'], 'bpm'], [['-b', '1000.001'], 'bpm'], [['-b', 'x'], 'bpm'], [['-b', ''], 'bpm'],
	[['-u', '1/5'], 'unit'], [['-u', '1/128'], 'unit'], [['-u', '2/8'], 'unit'], [['-u', '1/32x'], 'unit'],
	[['-u', '1/64'], 'unit', '1'], [['-w', '1', '-u', '1/64'], 'unit'],
	[['--meter', '3/5'], 'meter'], [['--meter', '33/4'], 'meter'], [['--meter', '4'], 'meter'],
	[['--meter', '0/4'], 'meter'], [['--meter', '4/64'], 'meter'],
	[['--letter-gap', '0'], 'letter-gap'], [['--letter-gap', '2.5'], 'letter-gap'],
	[['--word-gap', '101'], 'word-gap'], [['--align', 'none'], 'align'], [['--align', 'bars'], 'align'],
	[['-c', '17'], 'channel'], [['-c', '0'], 'channel'], [['-c', 'ten'], 'channel'],
	[['--dash-note', 'H2'], 'dash-note'], [['--dash-note', '128'], 'dash-note'],
	[['--dash-velocity', '0'], 'dash-velocity'], [['--gate', '0'], 'gate'], [['--gate', '101'], 'gate'],
	[['--gate', '50%'], 'gate'], [['--title', 'T'.repeat(16384)], 'title'],
	[['--lyrics', 'latin1'], 'lyrics'], [['--lyrics', 'utf8'], 'lyrics'],
	[['--format', '2'], 'format'], [['--format', '1.0'], 'format'],
	[['--alphabet', 'farsi'], 'alphabet'], [['--alphabet', 'persian,ukrainian'], 'alphabet'],
	[['--repeat', '0'], 'repeat'], [['--repeat', '10001'], 'repeat'], [['--repeat', '2.5'], 'repeat'],
	[['--repeat', '-1'], 'repeat'], [['-f', '10', '--markers'], 'farnsworth'],
	[['-f', '10', '--align', 'bar'], 'farnsworth'], [['-f', '10', '-b', '120'], 'farnsworth'],
	[['-w', '20', '-f', '10', '-u', '1/32'], 'farnsworth'], [['-f', '5', '--letter-gap', '3'], 'farnsworth'],
	[['-f', '5', '--word-gap', '6'], 'word-gap'], [['--weight', '9'], 'weight'],
	[['--weight', '5e1'], 'weight'], [['--standard', 'morse'], 'standard'],
	[['--standard', 'codex', '-f', '10'], 'farnsworth'],
	[['--ramp', '20', '-b', '120'], 'speed-ramp'], [['--ramp', '0'], 'speed-ramp'],
	[['--ramp-farnsworth', '10'], 'ramp-farnsworth'], [['-w', '20', '-f', '10', '--ramp-farnsworth', '25'],
		'ramp-farnsworth'], [['--ramp', '20', '--format', '1'], 'speed-ramp'],
];

// The page's words for a line of the command line's: each option it names by
// the label of the page's field that sets it, as index.html has them, and a
// capital to start.
const FIELD_LABELS = [['the speed operand', 'Speed number'], ['--ramp-farnsworth', 'Farnsworth ramp to'],
	['--ramp', 'Speed ramp to'], ['--format', 'Format'], ['--letter-gap', 'Letter gap'],
	['--word-gap', 'Word gap'], ['--markers', 'Markers'], ['--align', 'Words start'],
	['-w', 'Words per minute'], ['-f', 'Farnsworth overall speed'], ['-b', 'Beats per minute'],
	['-u', 'Unit'], ['-t', 'Tone in hertz'], ['-n', 'MIDI note']];
function inPageWords(line) {
	for (const [option, label] of FIELD_LABELS)
		line = line.split(new RegExp(`(?<=^|[ (])${option}(?=[ ,:)]|$)`)).join(label);
	return line[0].toUpperCase() + line.slice(1);
}

test('the form refuses what the command line refuses, in its words, naming its own fields', async t => {
	const c = await converter;
	for (const [options, field, speed = ''] of BAD)
		await t.test(label(options, speed), () => {
			const want = run(options, speed, MORSE);
			assert.equal(want.status, 255);
			assert.throws(() => c.settingsFromForm(formOf(options, speed)), e =>
				e instanceof SettingError && e.field === field && e.message === inPageWords(want.lines[0]) &&
				!/(^|\s)--?[a-z]/.test(e.message));
		});
	// And one that names them all, word for word.
	assert.throws(() => c.settingsFromForm(formOf(['-f', '10', '--markers'])), {
		message: 'Farnsworth overall speed does not go with Beats per minute, Unit, Letter gap, Words start ' +
			'or Markers: Farnsworth spacing stretches silences off the beat',
	});
});

// Contradictions that the form's choices cannot make (one speed is picked),
// which readOptions, the page's one way in, refuses all the same.
const LONG = { '-w': 'wpm', '-b': 'bpm', '-t': 'tone', '-n': 'note' };
const CONTRADICTIONS = [
	[['-b', '20', '-w', '20'], 'bpm'], [['-b', '20'], 'bpm', '60'], [['-w', '20'], 'wpm', '60'],
	[['-t', '600', '-n', '60'], 'tone'],
];

test('options that the form cannot give together are refused as the command line refuses them', async t => {
	const c = await converter;
	for (const [options, field, speed = ''] of CONTRADICTIONS)
		await t.test(label(options, speed), () => {
			const want = run(options, speed, MORSE);
			assert.equal(want.status, 255);
			const given = [];
			for (let i = 0; i < options.length; i += 2)
				given.push([LONG[options[i]], options[i + 1]]);
			assert.throws(() => c.readOptions(given, speed === '' ? null : speed), e =>
				e instanceof SettingError && e.field === field && e.message === inPageWords(want.lines[0]));
		});
});

// Plain text's left-out characters, as the page lists them and as the command line says them.
const LEFT_OUT = [
	['PARIS <AR> 73\n'],
	['CQ <AR> #\u00e9\x01\tx\n'],
	['#'.repeat(10)],
	['#'.repeat(12) + '\n~'],
	['A\nB#\r\nC~ \u00a0\u0085\u00a7'],
	['\u{1f600} and \u4e2d'],
	[[0xff, 0x41, 0xc0, 0x80, 0x42, 0xed, 0xa0, 0x80, 0x43, 0xe2, 0x82]],
	[[0x80, 0x0a, 0xf4, 0x90, 0x80, 0x80, 0x20, 0xf0, 0x9f, 0x98]],
	// Typed text: a byte order mark takes no column, a lone CR ends a line, a bad
	// byte breaks a prosign, and "1 more character".
	[[0xef, 0xbb, 0xbf, 0x23, 0x0d, 0x23, 0x0d, 0x0a, 0x23, 0x3c, 0x41, 0xff, 0x52, 0x3e]],
	['E' + '%'.repeat(11) + 'T'],
	['E\u0301 \u00f7 \u30a4# \u05d0\u20ac\u2003\u00b6'],
];

// Text as people type it: every kind of blank, marks typed apart, typographic
// forms, each alphabet, and Wabun's DO and SN around kana.
const TYPED = [
	'E\u2003T\u3000E\u2009T\u2028E\u0085T\tE\u00a0T\u200bE\ufeff',
	'E\u0301t\u0065\u0301 \u00c9T\u00c9 A\u030a',
	'\u201cit\u2019s\u2026\u201d \u2013 \u2014 \u2018x\u2019',
	'\u041f\u0420\u0418\u0412\u0415\u0422 \u0391\u0392\u03a9 \u05e9\u05dc\u05d5\u05dd',
	'\u0633\u0644\u0627\u0645 \u067e\u06a9 \u00df\u0141\u015a\u017b\u00de\u00d0\u0108',
	'CQ \u30a4\u30ed\u30cf \u3044\u308d\u306f\u3099 DE',
];

test('typed text converts as the command line converts it', async t => {
	const c = await converter;
	for (const text of TYPED)
		await t.test(JSON.stringify(text), () => {
			const input = Buffer.from(text);
			const want = run(['-x'], '', input);
			assert.equal(want.status, 0);
			assert.deepEqual(want.lines, []);
			assert.ok(Buffer.from(c.convert(input, { text: 1 })).equals(want.bytes),
				'not the native bytes');
		});
});

test('the characters left out of plain text are those that the command line names', async t => {
	const c = await converter;
	for (const [text] of LEFT_OUT)
		await t.test(JSON.stringify(text), () => {
			const input = Buffer.from(text);
			const want = run(['-x'], '', input);
			assert.equal(want.status, 0);
			assert.deepEqual(c.problemLines(c.textProblems(input)), want.lines);
		});
});

// Last: its gigabyte of memory would slow every process that a test starts after it.
// 716 million dots make a track of 6 bytes a dot: past the 4 GiB of its length field.
test('a track too long for a MIDI file is refused in words', async () => {
	const c = await converter;
	assert.throws(() => c.convert(Buffer.alloc(716e6, '.'), {}),
		{ code: 1, message: /too long for a MIDI file/ });
});

// The page's "keyed as" line: the signs of the alphabet chosen, typed from the
// Persian and Ukrainian tables (چ ---., Г ....), and the default's otherwise.
test('plain text\'s dots and dashes are those of the alphabet chosen', async () => {
	const c = await converter;
	for (const [text, alphabet, keyed] of [['\u0686 \u0413', 'persian', '---. / --.'],
		['\u0686 \u0413', 'ukrainian', '....'], ['\u0686 \u0413', 'latin', '--.'],
		['\u0686 \u0413', '', '--.'], ['\u0418\u0406', 'Ukrainian', '-.-- ..']])
		assert.equal(c.morseOf(text, 500, alphabet), keyed, `${text} in ${alphabet}`);
});

// The page's groups come from the core's generator, as dahtone --koch's: one
// seed, the same groups, read back from the native file's lyrics.
// Chosen characters, callsigns and words as dahtone --set, --callsigns and
// --words make them: the lyrics and the bytes of the native file for the seed.
test('the wasm build makes the groups that dahtone --set, --callsigns and --words make', async t => {
	const c = await converter;
	for (const [kind, args, groups, size, seed, charset = ''] of [
		['charset', ['--set=KMR?'], 10, 5, 1, 'KMR?'], ['charset', ['--set=AAB/.='], 40, 3, 4294967295, 'AAB/.='],
		['callsigns', ['--callsigns'], 25, 0, 12345], ['callsigns', ['--callsigns'], 1, 0, 0],
		['words', ['--words'], 30, 0, 2027], ['words', ['--words'], 500, 0, 2718281828]])
		await t.test(`${args[0]}, ${groups} of them, seed ${seed}`, () => {
			const text = c.practiceText({ kind, charset, groups, size, seed });
			const file = execFileSync(native, [...args, `--groups=${groups}`, ...(size ? [`--group-size=${size}`] : []),
				`--seed=${seed}`, '-'], { maxBuffer: 1 << 30 });
			assert.equal(text.replace(/ /g, ''), midi.notes(file).lyrics.map(l => l.text).join(''));
			assert.equal(text.split(' ').length, groups);
			assert.ok(Buffer.from(c.convert(new TextEncoder().encode(text), { text: 1 })).equals(file),
				'not the native bytes');
		});
	assert.throws(() => c.practiceText({ kind: 'charset', charset: 'A B', groups: 1, size: 5, seed: 1 }), SettingError);
	assert.throws(() => c.practiceText({ kind: 'words', groups: 0, size: 0, seed: 1 }), SettingError);
});

test('the wasm build makes the groups that dahtone --koch makes for a seed', async t => {
	const c = await converter;
	for (const [lesson, groups, size, seed] of [[1, 10, 5, 1], [7, 12, 4, 12345], [40, 30, 10, 4294967295],
		[23, 1, 1, 0], [16, 50, 6, 2718281828]])
		await t.test(`lesson ${lesson}, ${groups} groups of ${size}, seed ${seed}`, () => {
			const text = c.practiceText({ lesson, groups, size, seed });
			const file = execFileSync(native, [`--koch=${lesson}`, `--groups=${groups}`,
				`--group-size=${size}`, `--seed=${seed}`, '-'], { maxBuffer: 1 << 30 });
			assert.equal(text.replace(/ /g, ''), midi.notes(file).lyrics.map(l => l.text).join(''));
			assert.deepEqual(text.split(' ').map(g => g.length), Array(groups).fill(size));
			// And converted as plain text, the same file.
			assert.ok(Buffer.from(c.convert(new TextEncoder().encode(text), { text: 1 })).equals(file),
				'not the native bytes');
		});
	assert.equal(c.kochCharacters(40), 'KMURESNAPTLWI.JZ=FOY,VG5/Q92H38B?47C1D60X');
	assert.equal(c.kochCharacters(3), 'KMUR');
	assert.throws(() => c.practiceText({ lesson: 41, groups: 1, size: 5, seed: 1 }), SettingError);
});
