// browser_test: the page in headless chromium, from 127.0.0.1 and from file://, against the native build.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { after, before, describe, test } = require('node:test');
const { serve, launch, Downloads } = require('./browser.js');
const midi = require('./midi.js');
const { formOf, run } = require('./options.js');
const { SOS_90, SOS_90_DOUBTFUL, NO_NOTES, handKeyed } = require('./midi_files.js');

const SITE = path.resolve(process.env.WEB_SITE);
const NATIVE = process.env.DAHTONE_NATIVE, EXAMPLES = process.env.EXAMPLES;
const SCREENSHOTS = (process.env.WEB_SCREENSHOTS || '').split(':').filter(Boolean); // folders
const SPEEDS = ['1', '7', '60', '104', '120', '50000001'];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dahtone-web-'));

// Files to upload and the name each downloads as: the examples, and bytes
// that a reading as text would change, lose or stop at.
const UPLOADS = [
	['sos.txt', null, 'sos.mid'],
	['paris.txt', null, 'paris.mid'],
	['quick-fox.txt', null, 'quick-fox.mid'],
	['dos.crlf.txt', '... --- ...\r\n-.-. --.-\r\n', 'dos.crlf.mid'],
	['bytes', Buffer.concat([Buffer.from('.-\x1a-.'),
		Buffer.from(Array.from({ length: 128 }, (_, i) => 0x80 + i)), Buffer.from(' ...\n')]),
	'bytes.mid'],
	// A UTF-16 byte order mark: a text reading would pair up the bytes after it.
	['bom.txt', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('-.-. --.-\n')]), 'bom.mid'],
	// More than 8,947,848 units of silence: filler events.
	['silence.txt', '.' + ' '.repeat(3000001) + '-', 'silence.mid'],
	['empty.txt', '', 'empty.mid'],
].map(([name, data, want]) => {
	const file = data === null ? path.join(EXAMPLES, name) : path.join(scratch, name);
	if (data !== null)
		fs.writeFileSync(file, data);
	return { name, file, want };
});

// Typed text at speeds as typed ('' is none), which the command line gets as
// UTF-8 bytes. A text box keeps a CR LF as LF, which dahtone reads alike.
const TYPED = [
	['... --- ...', ['', ' +90x', '104']],
	['-.-. --.-\r\n.-.\r\n', ['7']],
	['x.y-z \u00e9\u2014 \u00b7\u2022 ..', ['120']],
	['.' + ' '.repeat(3000001) + '-', ['1', '50000001']],
];

// Option rows, each typed and uploaded (bytes only uploaded): the download
// is the native build's file for the same options and speed ('' for none),
// and what plain text leaves out is listed in the command line's words.
const MORSE = '... --- ...\n-.-. --.-  .-.\n';
const PLAIN = 'CQ DE N0CALL <AR> \u00e9#1\nPARIS  ~';
const OPTION_ROWS = [
	[['-w', '20'], MORSE],
	[['-w', '18', '-f', '10'], MORSE],
	[['-w', '13.0004'], MORSE],
	[['-t', '600'], MORSE],
	[['-t', '700.5'], MORSE],
	[['-n', 'C#5'], MORSE],
	[['-p', '20'], MORSE],
	[['-p', '57'], MORSE],
	[['-v', '64'], MORSE],
	[['-x'], PLAIN],
	[['-x'], 'PARIS PARIS\n'],
	[['-x'], Buffer.from([0x53, 0xff, 0x4f, 0x0d, 0x0a, 0x53, 0x1a])],
	[['-x', '-w', '25', '-f', '12.5', '-t', '523.25', '-p', '128', '-v', '1'], PLAIN],
	[['-f', '19.968', '-n', 'Bb3', '-p', '80'], MORSE, '104'],
	[['-b', '90.5', '-u', '1/8', '--meter', '3/4', '--align', 'bar', '--letter-gap', '2'], MORSE],
	[['-x', '-c', '10', '-n', '37', '--dash-note', '38', '--gate', '50', '--title', 'Song \u00e9',
		'--lyrics', 'ascii'], PLAIN],
	[['-b', '120', '--meter', '3/4', '--title', 'Two tracks', '--format', '1'], MORSE],
	[['--repeat', '3', '--markers', '-w', '25'], MORSE],
	[['-x', '--repeat', '2', '--markers'], PLAIN],
	[['-x', '-w', '20', '--weight', '70', '--standard', 'codex', '-f', '12'], PLAIN],
	[['--weight', '35', '--gate', '50', '-b', '120'], MORSE],
	[['-x', '-w', '18', '-f', '8', '--word-gap', '12'], PLAIN],
	// Commands in the text and ramps, as the command line reads them.
	[['-x', '--commands', '-w', '15', '-f', '8'],
		'|w15 PARIS |e10 |f700 CQ |W3 DE |S400 |n60 |v40 K1ABC |p17 <A|w25R> |x2 |w300\n'],
	[['--commands', '-b', '100', '--dash-note', '50'], '... |b140 --- |f600 ...|n72 ---\n'],
	[['-x', '-w', '12', '--ramp', '30', '-f', '6', '--ramp-farnsworth', '20'], PLAIN],
	[['-x', '--alphabet', 'persian'], '\u0686\u0698\u06af \u067e\u0642 \u0413\u0490\n'],
	[['-x', '--alphabet', 'ukrainian'], '\u0686\u0698\u06af \u067e\u0642 \u0413\u0490\n'],
	// Text as people type it: an em space, a decomposed É, typographic forms,
	// Cyrillic, Greek, kana (Wabun's switch) and Polish.
	[['-x'], 'A\u2003B E\u0301T \u2019\u201cOK\u201d\u2026 \u041f\u0420\u0418 \u03b1\u03b2 ' +
		'\u3042\u3044 \u0105\u0142\n'],
];

// The native build's file for a path or for bytes, with options and a speed
// ('' for none).
function nativeOutput(input, speed, options = []) {
	const file = Buffer.isBuffer(input) ? path.join(scratch, 'in') : input;
	if (file !== input)
		fs.writeFileSync(file, input);
	const args = [...options, file, '-', ...(speed === '' ? [] : [speed])];
	return execFileSync(NATIVE, args, { maxBuffer: 1 << 30 });
}

async function setValue(page, selector, value) {
	await page.$eval(selector, (e, v) => {
		e.value = v;
		e.dispatchEvent(new Event('input', { bubbles: true }));
	}, value);
}

// Sets every control of the form to a form's texts, each with the input
// event that a person's edit sends, in one call to keep the tests quick (the
// keyboard test clicks and types for real).
async function fill(page, form) {
	await page.evaluate(form => {
		const set = (id, key, value) => {
			const e = document.getElementById(id);
			if (e[key] !== value) {
				e[key] = value;
				e.dispatchEvent(new Event('input', { bubbles: true }));
			}
		};
		set('plain', 'checked', form.plain);
		set('markers', 'checked', form.markers);
		set('commands', 'checked', form.commands);
		set('by-' + form.speedBy, 'checked', true);
		set(form.pitchBy === 'note' ? 'by-note' : 'by-tone', 'checked', true);
		// No voice is the first choice; one that the list names is picked there,
		// the number left alone; any other is typed.
		const listed = [...document.querySelectorAll('#voice option')].map(o => o.value);
		const voice = form.program === null ? '' :
			form.program !== '' && listed.includes(form.program) ? form.program : 'other';
		set('voice', 'value', voice);
		if (voice === 'other')
			set('program', 'value', form.program);
		for (const id of ['speed', 'wpm', 'bpm', 'farnsworth', 'standard', 'weight', 'speed-ramp',
			'ramp-farnsworth', 'tone', 'note', 'velocity', 'unit',
			'meter', 'letter-gap', 'word-gap', 'align', 'channel', 'dash-note', 'dash-velocity',
			'gate', 'title', 'lyrics', 'repeat', 'format', 'alphabet']) {
			set(id, 'value', form[id]);
			if (document.getElementById(id).value !== form[id])
				throw new Error(`#${id} cannot hold ${JSON.stringify(form[id])}`);
		}
	}, form);
}

// Chromium drops a download when one document has started ten in the last
// few seconds: a test that downloads starts from a fresh document every nine.
async function ready(page) {
	if (page.downloads < 9)
		return;
	await page.reload();
	await page.waitForSelector('#convert:not([disabled])');
	page.downloads = 0;
}

// The file that the page downloads when action (a click by default) asks.
function download(page, action = () => page.click('#download')) {
	page.downloads++;
	return downloads.next(action);
}

// The lines that the page lists as left out, none when it lists nothing.
function leftOut(page) {
	return page.$$eval('#problems:not([hidden]) li', items => items.map(li => li.textContent));
}

// A message of the command line's, as the page starts it.
function capital(line) {
	return line[0].toUpperCase() + line.slice(1);
}

// Presses Convert and waits for its file, or fails with the page's words.
async function convert(page) {
	await page.click('#convert');
	await page.waitForSelector('#download:not([disabled]), #error:not([hidden])');
	const error = await page.$eval('#error', e => (e.hidden ? '' : e.textContent));
	assert.equal(error, '', 'the page says');
}

// Picks a file of these bytes in the file field, or drops it on the text box
// as a dragged file is dropped (the page, not the browser, taking it), and
// waits for the page to have read it and made its file, or to refuse it.
async function readBack(page, name, bytes, how) {
	if (how === 'picked') {
		const file = path.join(scratch, name);
		fs.writeFileSync(file, bytes);
		await (await page.$('#file')).uploadFile(file);
	} else {
		const taken = await page.evaluate((name, data) => {
			const dragged = new DataTransfer();
			dragged.items.add(new File([new Uint8Array(data)], name));
			const at = document.getElementById('text');
			return ['dragenter', 'dragover', 'drop'].map(type => !at.dispatchEvent(new DragEvent(type,
				{ bubbles: true, cancelable: true, dataTransfer: dragged })));
		}, name, [...bytes]);
		assert.deepEqual(taken.slice(1), [true, true], 'the page left the drop to the browser');
	}
	await page.waitForSelector('#download:not([disabled]), #file-refusal, #error:not([hidden])', { timeout: 30000 });
	const error = await page.$eval('#error', e => (e.hidden ? '' : e.textContent));
	assert.equal(error, '', 'the page says');
}

// What the page shows of a MIDI file read or refused.
function shown(page) {
	return page.evaluate(() => ({
		text: document.getElementById('text').value,
		plain: document.getElementById('plain').checked,
		refusal: document.getElementById('file-refusal')?.textContent ?? null,
		doubts: document.getElementById('doubts').hidden ? [] :
			[...document.querySelectorAll('#doubt-list li')].map(li => li.textContent),
		source: document.getElementById('source').textContent,
		files: document.getElementById('file').files.length,
		play: document.getElementById('play').disabled,
	}));
}

function text(page, selector) {
	return page.$eval(selector, e => e.value ?? e.textContent);
}

function focused(page) {
	return page.evaluate(() => document.activeElement.id);
}

// The colours of a PNG in a box of it (all of it by default): how many, the
// commonest as CSS writes it and its share of the box, and the image's size.
async function colours(png, box = null) {
	const decoder = await chromium.browser.newPage();
	try {
		return await decoder.evaluate(async (data, box) => {
			const image = await createImageBitmap(await (await fetch('data:image/png;base64,' + data)).blob());
			const canvas = new OffscreenCanvas(image.width, image.height), g = canvas.getContext('2d');
			g.drawImage(image, 0, 0);
			const { x, y, width, height } = box || { x: 0, y: 0, width: image.width, height: image.height };
			const px = new Uint32Array(g.getImageData(x, y, width, height).data.buffer);
			const counts = new Map();
			px.forEach(p => counts.set(p, (counts.get(p) || 0) + 1));
			const [top, n] = [...counts].reduce((a, b) => (b[1] > a[1] ? b : a));
			return { colours: counts.size, share: n / px.length, width: image.width, height: image.height,
				commonest: `rgb(${top & 255}, ${(top >>> 8) & 255}, ${(top >>> 16) & 255})` };
		}, png.toString('base64'), box);
	} finally {
		await decoder.close();
	}
}

// A screenshot of the viewport, or of an element, written as name into each
// folder that WEB_SCREENSHOTS lists: not blank, and small enough for the README.
async function screenshot(page, name, element = null) {
	const png = Buffer.from(await (element || page).screenshot());
	SCREENSHOTS.forEach(dir => fs.writeFileSync(path.join(dir, name), png));
	const { colours: n, share } = await colours(png);
	assert.ok(n > 2 && share < 0.98, `${n} colours, the commonest on ${share}`);
	assert.ok(png.length < 200 * 1024, `${png.length} bytes`);
	return png;
}

// Asserts that each element (by id) is wholly in a screenshot of the viewport
// or of the element shot, uncovered, drawn on (more than one colour in its
// box) and, where it has a background of its own, mostly that colour.
async function inScreenshot(page, png, ids, shot = null) {
	const boxes = await page.evaluate((ids, shot) => {
		const origin = shot ? document.querySelector(shot).getBoundingClientRect() : { left: 0, top: 0 };
		return ids.map(id => {
			const e = document.getElementById(id), r = e.getBoundingClientRect();
			const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
			return { id, left: r.left - origin.left, top: r.top - origin.top, right: r.right - origin.left,
				bottom: r.bottom - origin.top, covered: !e.contains(hit), background: getComputedStyle(e).backgroundColor };
		});
	}, ids, shot);
	const { width, height } = await colours(png);
	for (const b of boxes) {
		const box = { x: Math.ceil(b.left), y: Math.ceil(b.top), width: Math.floor(b.right) - Math.ceil(b.left),
			height: Math.floor(b.bottom) - Math.ceil(b.top) };
		assert.ok(box.width > 0 && box.height > 0 && b.left >= 0 && b.top >= 0 && b.right <= width && b.bottom <= height,
			`#${b.id} at ${JSON.stringify(box)}, the screenshot ${width}x${height}`);
		assert.equal(b.covered, false, `#${b.id} covered`);
		const seen = await colours(png, box);
		assert.ok(seen.colours > 1, `nothing drawn on #${b.id}`);
		if (b.background !== 'rgba(0, 0, 0, 0)')
			assert.ok(seen.commonest === b.background && seen.share > 0.5,
				`#${b.id} mostly ${seen.commonest} (${seen.share}), not its ${b.background}`);
	}
}

let server, chromium, downloads;
before(async () => {
	server = await serve(SITE);
	chromium = await launch();
	downloads = await Downloads.open(chromium.browser);
});
after(async () => {
	await chromium?.close();
	server?.close();
	downloads?.close();
	fs.rmSync(scratch, { recursive: true, force: true });
});

// What the tests watch in a page, installed before its scripts run: the
// player that plays (window.player) and how often its timer has woken
// (window.wakes), which go by the page's own clocks where the wall's would
// be late on a busy machine. Its workers are wrapped so that a test can hold
// a conversion's file back, as a slow conversion would: while window.held
// is an array, each file a worker sends waits in it.
function probe() {
	window.held = null;
	if (typeof Worker === 'function') {
		const Real = Worker;
		window.Worker = class extends Real {
			constructor(...args) {
				super(...args);
				this.handler = null;
				super.onmessage = e => (held && e.data.result ? held.push(() => this.handler?.(e)) :
					this.handler?.(e));
			}

			set onmessage(f) {
				this.handler = f;
			}

			get onmessage() {
				return this.handler;
			}
		};
	}
	let api;
	Object.defineProperty(globalThis, 'DahtonePlayer', {
		configurable: true,
		get: () => api,
		set: value => {
			api = value;
			const { start, schedule } = api.Player.prototype;
			api.Player.prototype.start = function (...args) {
				if (!this.offline)
					window.player = this;
				return start.apply(this, args);
			};
			api.Player.prototype.schedule = function () {
				if (!this.offline)
					window.wakes = (window.wakes || 0) + 1;
				return schedule.call(this);
			};
		},
	});
}

// From now on, window.marks records each character marked as it sounds, and
// window.markedAt the player's place in the file (seconds) when it was. Each
// from its own record of the change: a timer that marks two characters at
// once changes the text twice before an observer hears of either.
function observeMarks(page) {
	return page.evaluate(() => {
		const sounding = document.getElementById('sounding');
		window.marks = [];
		window.markedAt = [];
		window.observer?.disconnect();
		window.observer = new MutationObserver(records => {
			for (const r of records)
				for (const n of r.addedNodes) {
					marks.push(n.textContent);
					markedAt.push(window.player?.position());
				}
		});
		observer.observe(sounding, { childList: true });
	});
}

// Holds the audio clock, and with it what the page shows while it plays,
// once a character is marked with at least the number given heard before
// it: what is checked of the page playing then stays there however long the
// checks take (a busy machine may take longer than the file lasts). Called
// before Play; window.clockHeld is true once held.
function holdWhenHeard(page, heard) {
	return page.evaluate(heard => {
		window.clockHeld = false;
		const now = document.getElementById('now');
		const check = new MutationObserver(() => {
			if (!now.hidden && document.getElementById('sounding').textContent &&
				document.getElementById('heard').textContent.length >= heard) {
				check.disconnect();
				window.player.context.suspend().then(() => (window.clockHeld = true));
			}
		});
		check.observe(now, { childList: true, characterData: true, subtree: true, attributes: true });
	}, heard);
}

// The player's place and the characters marked, once its audio clock is
// suspended and its timer has woken four times more (a second or more):
// while paused, the same each time.
async function heldPlace(page) {
	await page.waitForFunction(() => window.player.context.state === 'suspended');
	const wakes = await page.evaluate(() => window.wakes);
	await page.waitForFunction(n => window.wakes >= n + 4, {}, wakes);
	return page.evaluate(() => ({ place: window.player.position(), marks: [...(window.marks || [])] }));
}

// From now on, window.seen holds the progress that a timer of the page's own
// sees each time it runs while the page works (so the page answers meanwhile);
// window.act(), if set, is called at the first that has some.
function watchProgress(page) {
	return page.evaluate(() => {
		window.seen = [];
		const progress = document.getElementById('progress');
		const timer = setInterval(() => {
			if (progress.hidden && seen.length)
				return clearInterval(timer);
			if (!progress.hidden)
				seen.push(progress.value);
			if (!progress.hidden && progress.value > 0 && window.act)
				window.act();
		}, 1);
	});
}

// A fresh page that records every request it makes and every error it throws.
async function open(url, viewport = { width: 800, height: 900 }) {
	const page = await chromium.browser.newPage();
	page.requests = [];
	page.errors = [];
	page.downloads = 0;
	page.on('request', r => page.requests.push(r.url()));
	page.on('pageerror', e => page.errors.push(e.message));
	await page.setViewport(viewport);
	await page.evaluateOnNewDocument(probe);
	await page.goto(url);
	await page.waitForSelector('#convert:not([disabled])');
	return page;
}

const ORIGINS = [
	['served from 127.0.0.1', () => server.url],
	['opened from file://', () => pathToFileURL(path.join(SITE, 'index.html')).href],
];

for (const [where, url] of ORIGINS) {
	describe('the page ' + where, () => {
		let page;
		before(async () => (page = await open(url())));
		after(async () => {
			const base = url().replace(/index\.html$/, '');
			assert.deepEqual(page.requests.filter(u => !/^(blob|data):/.test(u) && !u.startsWith(base))
				.map(u => u.slice(0, 100)),
				[], 'requests outside the page');
			assert.deepEqual(page.errors, []);
			await page.close();
		});

		test('an uploaded file downloads as the native build converts it', async t => {
			for (const u of UPLOADS)
				for (const speed of SPEEDS)
					await t.test(`${u.name} at speed ${speed}`, async () => {
						await ready(page);
						await (await page.$('#file')).uploadFile(u.file);
						await fill(page, formOf([], speed));
						await convert(page);
						const got = await download(page);
						assert.equal(got.name, u.want);
						assert.ok(got.bytes.equals(nativeOutput(u.file, speed)), 'not the native bytes');
					});
		});

		test('typed text downloads as the native build converts it', async t => {
			for (const [text, speeds] of TYPED)
				for (const speed of speeds)
					await t.test(`${JSON.stringify(text.slice(0, 20))} (${text.length} characters) ` +
						`at speed ${JSON.stringify(speed)}`, async () => {
						await ready(page);
						await fill(page, formOf([], speed));
						await setValue(page, '#text', text);
						await convert(page);
						const got = await download(page);
						assert.equal(got.name, 'morse.mid');
						const want = nativeOutput(Buffer.from(text), speed);
						assert.ok(got.bytes.equals(want), 'not the native bytes');
					});
		});

		test('options typed and uploaded download as the native build makes them', async t => {
			for (const [i, [options, input, speed = '']] of OPTION_ROWS.entries())
				for (const how of typeof input === 'string' ? ['typed', 'uploaded'] : ['uploaded'])
					await t.test(`${options.join(' ')}${speed && ' at speed ' + speed}, ${how}`, async () => {
						const bytes = Buffer.from(input), name = `row${i}.txt`;
						await ready(page);
						if (how === 'uploaded') {
							fs.writeFileSync(path.join(scratch, name), bytes);
							await (await page.$('#file')).uploadFile(path.join(scratch, name));
						}
						await fill(page, formOf(options, speed));
						if (how === 'typed')
							await setValue(page, '#text', input);
						await convert(page);
						const got = await download(page);
						assert.equal(got.name, how === 'typed' ? 'morse.mid' : `row${i}.mid`);
						const want = run(options, speed, bytes);
						assert.equal(want.status, 0);
						assert.ok(got.bytes.equals(want.bytes), 'not the native bytes');
						assert.deepEqual(await leftOut(page), want.lines);
					});
		});

		// Space checks plain text, an arrow key picks words per minute, Enter converts.
		test('the keyboard alone sets, types, converts and downloads', async () => {
			await ready(page);
			await fill(page, formOf([]));
			await setValue(page, '#text', '');
			await page.focus('#lesson');
			const stops = [];
			const press = async (key, times = 1) => {
				for (let i = 0; i < times; i++) {
					await page.keyboard.press(key);
					stops.push(await focused(page));
				}
			};
			await press('Tab', 11); // the practice first, then the form
			const retype = async value => {
				await page.keyboard.down('Control');
				await page.keyboard.press('a');
				await page.keyboard.up('Control');
				await page.keyboard.type(value);
			};
			await press('Space');
			await press('Tab', 2);
			await page.keyboard.type('CQ <AR>');
			await press('Tab', 3);
			await press('ArrowRight');
			await press('Tab');
			await retype('25');
			await press('Tab');
			await retype('12');
			await press('Enter'); // submits the form: Convert
			await page.waitForSelector('#download:not([disabled])');
			await press('Tab', 30);
			assert.deepEqual(stops, ['group-size', 'groups', 'seed', 'practice-wpm', 'practice-farnsworth',
				'practice-word-space', 'start', 'replay', 'practise', 'export',
				'plain', 'plain', 'commands', 'text', 'file', 'read-in', 'by-speed', 'by-wpm', 'wpm', 'farnsworth',
				'farnsworth', 'standard', 'weight', 'speed-ramp', 'ramp-farnsworth', 'by-tone', 'tone', 'voice', 'velocity', 'wave', 'ramp', 'volume', 'loop', 'unit',
				'meter', 'letter-gap', 'word-gap', 'align', 'channel', 'dash-note', 'dash-velocity',
				'gate', 'title', 'lyrics', 'alphabet', 'repeat', 'markers', 'format', 'convert', 'play', 'download']);
			const got = await download(page, () => page.keyboard.press('Enter'));
			const want = run(['-x', '-w', '25', '-f', '12'], '', Buffer.from('CQ <AR>'));
			assert.ok(got.bytes.equals(want.bytes), 'not the native bytes');
		});

		// The worker starts from the page's own script text, from either origin.
		test('the conversion runs in a worker', async () => {
			await fill(page, formOf([]));
			await setValue(page, '#text', '... --- ...');
			await convert(page);
			assert.equal(page.workers().length, 1);
			assert.match(page.workers()[0].url(), /^blob:/);
		});

		// A MIDI file, by its bytes whatever its name, picked or dropped: its
		// Morse becomes the text box's plain text, the other settings kept,
		// converted as the command line converts that text with them, ready to
		// play. Its line is said as a user counts tracks and channels.
		test('a MIDI file picked or dropped is read back into the text box and converted', async t => {
			const made = (options, input) => run(options, '', Buffer.from(input)).bytes;
			for (const [name, bytes, how, read, alphabet] of [
				['cq.mid', made(['-x', '-c', '3', '-n', 'C5'], 'CQ DE N0CALL'), 'picked',
					/^Read 10 characters from cq\.mid: track 1, channel 3, note C5, \d+% sure\.$/],
				['sos', SOS_90, 'dropped', /^Read 3 characters from sos: track 1, channel 1, note A4, \d+% sure\.$/],
				['format-1.txt', made(['--format', '1', '-n', 'Bb3', '-c', '16'], '-.-. --.-'), 'dropped',
					/^Read 2 characters from format-1\.txt: track 2, channel 16, note A#3, \d+% sure\.$/],
				// Read in the alphabet the form names.
				['greek.mid', made(['-x', '--alphabet=greek'], 'ΚΑΛΗΜΕΡΑ'), 'picked',
					/^Read 8 characters from greek\.mid: track 1, channel 1, note A4, \d+% sure\.$/, 'greek'],
			])
				await t.test(`${name}, ${how}`, async () => {
					await ready(page);
					// Morse, at settings of the user's own, which stay as they are.
					const settings = ['-w', '25', '-t', '600', '--gate', '80'];
					await fill(page, formOf(settings));
					await page.select('#read-in', alphabet || 'latin');
					await setValue(page, '#text', '.-');
					const want = run(['--decode', ...(alphabet ? ['--alphabet=' + alphabet] : [])], '', bytes)
						.bytes.toString().replace(/\n$/, '');
					if (alphabet)
						assert.equal(want, 'ΚΑΛΗΜΕΡΑ');
					await readBack(page, name, bytes, how);
					assert.deepEqual(await shown(page), { text: want, plain: true, refusal: null, doubts: [],
						source: 'Convert takes the text typed above.', files: 0, play: false });
					assert.match(await text(page, '#read'), read);
					const got = await download(page);
					assert.equal(got.name, 'morse.mid');
					assert.ok(got.bytes.equals(run(['-x', ...settings], '', Buffer.from(want)).bytes),
						'not the native bytes of the text with the settings');
				});
			// Another alphabet chosen after: the file read again, while the text
			// box holds what it gave.
			await t.test('read again in another alphabet', async () => {
				await ready(page);
				await page.select('#read-in', 'latin');
				const bytes = made(['-x', '--alphabet=greek'], 'ΚΑΛΗΜΕΡΑ');
				await readBack(page, 'again.mid', bytes, 'picked');
				const latin = run(['--decode'], '', bytes).bytes.toString().replace(/\n$/, '');
				assert.notEqual(latin, 'ΚΑΛΗΜΕΡΑ');
				assert.equal((await shown(page)).text, latin);
				await page.select('#read-in', 'greek');
				await page.waitForFunction(() => document.getElementById('text').value === 'ΚΑΛΗΜΕΡΑ',
					{ timeout: 30000 });
				await page.waitForSelector('#download:not([disabled])', { timeout: 30000 });
				await page.select('#read-in', 'latin');
				await page.waitForFunction(want => document.getElementById('text').value === want,
					{ timeout: 30000 }, latin);
				await page.waitForSelector('#download:not([disabled])', { timeout: 30000 });
			});
		});

		// In the page's words beside the picker, read out as they come; the text
		// box is back, as it was.
		test('a file that is not MIDI, a damaged one and one with no notes are refused beside the picker', async t => {
			const cut = SOS_90.subarray(0, 40);
			const [, at] = /at byte (\d+)/.exec(run(['--decode'], '', cut).lines[0]);
			for (const [name, bytes, words] of [
				['text.mid', Buffer.from('... --- ...\n'), 'text.mid is not a MIDI file: it does not start as one does, with MThd.'],
				['cut.mid', cut, `cut.mid stops being MIDI at byte ${at}: the file ends too soon.`],
				['empty.midi', NO_NOTES, 'empty.midi holds no notes to read as Morse.'],
			])
				for (const how of ['picked', 'dropped'])
					await t.test(`${name}, ${how}`, async () => {
						await fill(page, formOf([]));
						await setValue(page, '#text', '.-');
						await readBack(page, name, bytes, how);
						assert.deepEqual(await shown(page), { text: '.-', plain: false, refusal: words, doubts: [],
							source: 'Convert takes the text typed above.', files: 0, play: true });
						assert.deepEqual(await page.$eval('#file', e => [e.getAttribute('aria-invalid'),
							document.getElementById(e.getAttribute('aria-errormessage')).getAttribute('role')]), ['true', 'alert']);
						assert.equal(await text(page, '#status'), 'No file was made.');
						assert.equal(await text(page, '#read'), '');
						assert.equal(await page.$eval('#download', e => e.disabled), true);
					});
		});

		// The command line's guard stays for the text box, as the command line
		// refuses it (status 252), said beside the box in the page's words; and
		// for a file whose first bytes the picker could not read ahead (a read
		// that fails, planted), beside the picker.
		test('a MIDI file where text is wanted is refused beside its field in the page\'s words', async () => {
			const header = 'MThd\0\0\0\x06\0\0\0\x01\0`';
			await fill(page, formOf([]));
			await setValue(page, '#text', header);
			assert.equal(run([], '', Buffer.from(header)).status, 252);
			await page.click('#convert');
			await page.waitForSelector('#text-refusal');
			assert.equal(await text(page, '#text-refusal'), 'The text typed starts as a MIDI file does (MThd), so ' +
				'it is not converted: to read a MIDI file\'s Morse back, pick or drop the file itself');
			assert.equal(await focused(page), 'text');
			assert.equal(await text(page, '#status'), 'No file was made.');
			assert.equal(await page.$eval('#download', e => e.disabled), true);
			const file = path.join(scratch, 'sos.midi.txt');
			fs.writeFileSync(file, SOS_90);
			await page.evaluate(() => {
				window.realSlice = Blob.prototype.slice;
				Blob.prototype.slice = function () {
					const b = window.realSlice.apply(this, arguments);
					b.arrayBuffer = () => Promise.reject(new Error('planted'));
					return b;
				};
			});
			try {
				await (await page.$('#file')).uploadFile(file);
				await page.click('#convert');
				await page.waitForSelector('#file-refusal');
			} finally {
				await page.evaluate(() => (Blob.prototype.slice = window.realSlice));
			}
			assert.equal(await text(page, '#file-refusal'), 'sos.midi.txt is a MIDI file, not text to convert: pick ' +
				'or drop it again to read its Morse back.');
			assert.deepEqual([await focused(page), await text(page, '#status'), await page.$eval('#error', e => e.hidden),
				await page.$eval('#download', e => e.disabled)], ['file', 'No file was made.', true, true]);
			await (await page.$('#file')).uploadFile(file);
			await page.waitForSelector('#download:not([disabled])', { timeout: 30000 });
			assert.equal(await text(page, '#text'), 'SOS');
		});

		// An empty text box, or one of blanks alone, is no text: said beside it,
		// and no file to download; a file that is empty is a file, as ever.
		test('an empty text asks for some, and makes no file', async t => {
			for (const [plain, typed] of [[false, ''], [true, ''], [true, ' \n\t'], [false, '  ']])
				await t.test(`${plain ? 'plain' : 'Morse'} ${JSON.stringify(typed)}`, async () => {
					await fill(page, formOf(plain ? ['-x'] : []));
					await setValue(page, '#text', '.-');
					await convert(page);
					await setValue(page, '#text', typed);
					await page.click('#convert');
					await page.waitForSelector('#text-refusal');
					assert.deepEqual([await text(page, '#text-refusal'), await text(page, '#status'), await focused(page),
						await page.$eval('#download', e => e.disabled), await page.$eval('#wav', e => e.disabled)],
					['Type some text to convert: the text box is empty', 'No file was made.', 'text', true, true]);
					await setValue(page, '#text', plain ? 'E' : '.');
					await convert(page);
					assert.equal(await page.$('#text-refusal'), null);
				});
		});

		test('a file removed since its pick is refused in words', async () => {
			const file = path.join(scratch, 'gone.txt');
			fs.writeFileSync(file, '... --- ...');
			await (await page.$('#file')).uploadFile(file);
			fs.rmSync(file);
			await page.click('#convert');
			await page.waitForSelector('#error:not([hidden])');
			assert.match(await text(page, '#error'), /^gone\.txt could not be read: it was changed, moved or removed/);
			assert.equal(await text(page, '#status'), 'No file was made.');
			assert.equal(await page.$eval('#download', e => e.disabled), true);
		});
	});
}

// The browser's renderers: the tab's page and its worker live in one. The
// browser's own process and the GPU's, which hold no part of a file being
// made, are left out.
function renderers() {
	const root = chromium.browser.process().pid, children = new Map(), found = [];
	for (const pid of fs.readdirSync('/proc').filter(d => /^\d+$/.test(d))) {
		try {
			const ppid = Number(fs.readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').split(' ')[1]);
			children.set(ppid, [...(children.get(ppid) || []), Number(pid)]);
		} catch {
			// gone
		}
	}
	for (const todo = [root]; todo.length;) {
		const pid = todo.pop();
		try {
			if (fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer'))
				found.push(pid);
		} catch {
			// gone
		}
		todo.push(...(children.get(pid) || []));
	}
	return found;
}

// The renderers' resident memory in bytes (VmRSS), or the most that each has
// held since its mark was last set back (VmHWM), summed.
function rendererMemory(field = 'VmRSS') {
	let total = 0;
	for (const pid of renderers()) {
		try {
			const status = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
			total += Number(new RegExp(field + ':\\s+(\\d+)').exec(status)[1]) * 1024;
		} catch {
			// gone
		}
	}
	return total;
}

// The most that the renderers held while work() ran, with what work() gives:
// each renderer's high-water mark, set back to what it holds now before
// (5 > /proc/PID/clear_refs), which no peak can slip past, however busy the
// machine. Each renderer's own peak, summed: at most a little above theirs
// together. Where the marks cannot be set back (another user's renderers, in
// their sandbox), sampled every 50 ms instead.
async function peakMemory(work) {
	let marks = true;
	for (const pid of renderers()) {
		try {
			fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
		} catch (error) {
			if (error.code !== 'ENOENT')
				marks = false;
		}
	}
	if (marks)
		return { value: await work(), peak: rendererMemory('VmHWM') };
	let peak = rendererMemory();
	const timer = setInterval(() => (peak = Math.max(peak, rendererMemory())), 50);
	try {
		return { value: await work(), peak: Math.max(peak, rendererMemory()) };
	} finally {
		clearInterval(timer);
	}
}

// Inputs of many megabytes through the picker: converted off the page's
// thread, a slice at a time, stopped at will, downloaded as the native build
// makes them. The times are reported, not judged: speed belongs in bench/.
describe('a large input', () => {
	// The larger wants some 2 GB of memory for a few seconds; DAHTONE_WEB_LARGE=25 leaves it out.
	const MB = 1 << 20, sizes = (process.env.DAHTONE_WEB_LARGE || '25,100').split(',').map(Number);
	const make = mb => {
		const file = path.join(scratch, `large-${mb}.txt`), line = Buffer.from('-.-. --.- -.. . -. ----- .-.-. \n');
		const data = Buffer.alloc(mb * MB);
		for (let i = 0; i < data.length; i += line.length)
			line.copy(data, i);
		fs.writeFileSync(file, data);
		return file;
	};

	// The smallest from either origin, the others served.
	for (const [i, mb] of sizes.entries())
		for (const [where, url] of i === 0 ? ORIGINS : ORIGINS.slice(0, 1))
			test(`of ${mb} MB ${where} converts in a worker, stops at once, downloads as native`, async t => {
				const page = await open(url());
				await fill(page, formOf([]));
				const file = make(mb), want = nativeOutput(file, '');
				await (await page.$('#file')).uploadFile(file);
				// Enter in a field while it works starts no second one.
				const before = rendererMemory(), started = Date.now();
				// The page answers while it works, and shows how far it has come:
				// a timer of its own runs, and sees the progress.
				await watchProgress(page);
				const { value: states, peak } = await peakMemory(async () => {
					await page.click('#convert');
					assert.equal(await page.$eval('#convert', e => e.disabled), true, 'Convert while busy');
					await page.focus('#velocity');
					await page.keyboard.press('Enter');
					await page.waitForSelector('#download:not([disabled])', { timeout: 0 });
					return page.evaluate(() => seen);
				});
				const converted = Date.now() - started;
				t.diagnostic(`${mb} MB in, ${(want.length / MB).toFixed(1)} MB out: converted in ${converted} ms; ` +
					`the renderers ${(before / MB).toFixed(0)} MB before, ${(peak / MB).toFixed(0)} MB at most ` +
					`(${((peak - before) / want.length).toFixed(2)} x the file above)`);
				// The tab holds the input as read (handed to the worker, not
				// copied), the file as it is made (handed back, not copied) and
				// the converter's memory, which takes the input a slice at a
				// time: here the input is a fifth of the file, some 1.4 x the
				// file in all. Twice the file leaves room for the collector's lag;
				// one copy too many of the file passes it.
				assert.ok(peak - before < 2 * want.length, `the tab grew by ${((peak - before) / MB).toFixed(0)} MB ` +
					`for a file of ${(want.length / MB).toFixed(0)} MB`);
				const got = await download(page);
				assert.ok(got.bytes.equals(want), 'not the native bytes');
				assert.ok(states.some(v => v > 0 && v < 1), 'no progress shown: ' + states.slice(0, 5));
				// A note for each dot and each dash.
				const input = fs.readFileSync(file);
				let elements = 0;
				for (const b of input)
					elements += b === 0x2e || b === 0x2d;
				assert.match(await text(page, '#status'), new RegExp(`^large-${mb}\\.mid: ` +
					`${want.length.toLocaleString('en')} bytes, ${elements.toLocaleString('en')} notes, `));
				// Stopped partway: no file, Convert ready again. The file is held
				// back until then, however long the click takes to land.
				await setValue(page, '#velocity', '90');
				await page.evaluate(() => (window.held = []));
				await page.click('#convert');
				await page.waitForFunction(() => document.getElementById('progress').value > 0);
				await page.click('#stop');
				await page.evaluate(() => {
					const files = held;
					held = null;
					files.forEach(f => f());
				});
				assert.equal(await text(page, '#status'), 'Stopped: no file was made.');
				assert.deepEqual(await page.$eval('#download', e => [e.disabled, document.getElementById('convert').disabled]),
					[true, false]);
				await convert(page);
				// Play reads a few seconds at a time: it starts, and stops.
				await page.click('#play');
				await page.click('#stop');
				assert.deepEqual(page.errors, []);
				await page.close();
				fs.rmSync(file);
			});

	// Where no worker will start, the page converts here, a slice at a time,
	// and between slices it answers: a timer of the page's own runs, and sees
	// the progress move. Playing, an edit makes the file again here; Stop, in
	// the middle of that, silences it at once: in the task that Stop runs in,
	// no source of the page's that is still to sound is left joined to the
	// speakers (the audio graph as the page builds it and takes it apart), and
	// then a tap on everything that reaches the speakers falls silent.
	test('converts on the page\'s thread where there is no worker, answering; Stop silences it at once', async () => {
		const page = await chromium.browser.newPage();
		page.errors = [];
		page.downloads = 0;
		page.on('pageerror', e => page.errors.push(e.message));
		await page.evaluateOnNewDocument(probe);
		await page.evaluateOnNewDocument(() => {
			delete globalThis.Worker;
			const edges = new Map(), sources = new Set(); // what feeds what; every source started
			const { connect, disconnect } = AudioNode.prototype;
			AudioNode.prototype.connect = function (to, ...rest) {
				if (to instanceof AudioDestinationNode && this.context instanceof AudioContext) {
					if (!window.tap) {
						window.tap = Object.assign(this.context.createAnalyser(), { fftSize: 32768 });
						// A source of zeros keeps the tap fed once the player
						// lets go of it: with no input it would stop taking
						// samples and keep showing the last it had.
						const zeros = new ConstantSourceNode(this.context, { offset: 0 });
						connect.call(zeros, window.tap);
						zeros.start();
					}
					connect.call(this, window.tap);
				}
				const made = connect.call(this, to, ...rest);
				if (to instanceof AudioNode)
					edges.set(this, (edges.get(this) || new Set()).add(to));
				return made;
			};
			AudioNode.prototype.disconnect = function (...args) {
				if (args[0] instanceof AudioDestinationNode && window.tap)
					disconnect.call(this, window.tap);
				if (args[0] instanceof AudioNode)
					edges.get(this)?.delete(args[0]);
				else if (!(args[0] instanceof AudioParam))
					edges.delete(this);
				return disconnect.apply(this, args);
			};
			const { start, stop } = AudioScheduledSourceNode.prototype;
			AudioScheduledSourceNode.prototype.start = function (...args) {
				sources.add(this);
				return start.apply(this, args);
			};
			AudioScheduledSourceNode.prototype.stop = function (when = 0) {
				this.stopsAt = Math.max(when, this.context.currentTime);
				return stop.call(this, when);
			};
			// How many sources, started and not stopped by now, reach the speakers.
			window.sounding = () => [...sources].filter(s => {
				if (!(s.context instanceof AudioContext) || s.stopsAt <= s.context.currentTime)
					return false;
				const todo = [s], seen = new Set(todo);
				while (todo.length) {
					const n = todo.pop();
					if (n instanceof AudioDestinationNode)
						return true;
					for (const m of edges.get(n) || [])
						if (!seen.has(m)) {
							seen.add(m);
							todo.push(m);
						}
				}
				return false;
			}).length;
			// The loudest of the tap's last 32768 samples (0.68 s or more).
			window.loudest = () => {
				const samples = new Float32Array(tap.fftSize);
				tap.getFloatTimeDomainData(samples);
				return samples.reduce((most, v) => Math.max(most, Math.abs(v)), 0);
			};
		});
		await page.goto(server.url);
		await page.waitForSelector('#convert:not([disabled])');
		await fill(page, formOf([]));
		const file = make(9);
		await (await page.$('#file')).uploadFile(file);
		await watchProgress(page);
		await convert(page);
		assert.equal(page.workers().length, 0);
		assert.ok(await page.evaluate(() => seen.some(v => v > 0 && v < 1)), 'the page did not answer while it worked');
		const got = await download(page);
		assert.ok(got.bytes.equals(nativeOutput(file, '')), 'not the native bytes');
		await page.click('#play');
		await page.waitForFunction(() => window.tap && loudest() > 0.05, { polling: 50 })
			.catch(() => assert.fail('no sound to stop'));
		await page.evaluate(() => (window.act = () => {
			window.act = null;
			const before = sounding();
			document.getElementById('stop').click();
			window.stopped = { before, after: sounding() };
		}));
		await watchProgress(page);
		await setValue(page, '#tone', '500');
		await page.waitForFunction(() => window.stopped !== undefined);
		const { before, after } = await page.evaluate(() => stopped);
		assert.ok(before > 0, 'nothing joined to the speakers before Stop');
		assert.equal(after, 0, 'sources left to sound after Stop');
		await page.waitForFunction(() => loudest() === 0, { polling: 50 }).catch(() => assert.fail('still sounding'));
		assert.equal(await text(page, '#status'), 'Stopped: the file was not made again.');
		assert.equal(await page.$eval('#progress', e => e.hidden), true);
		assert.deepEqual(page.errors, []);
		await page.close();
		fs.rmSync(file);
	});
});

const RATE = 22050;   // samples a second of the offline render
const EDGE = 0.002;   // seconds left out at each end of a note or a gap
const WINDOW = 0.005; // seconds a loudness is measured over

// The page's player on a file's bytes, rendered by an OfflineAudioContext,
// with its sound as given (its own unless).
function render(page, bytes, seconds, sound) {
	return page.evaluate(async (data, rate, frames, sound) => {
		const context = new OfflineAudioContext(1, frames, rate);
		new DahtonePlayer.Player(context, new Uint8Array(data), sound).start();
		return Array.from((await context.startRendering()).getChannelData(0));
	}, [...bytes], RATE, Math.ceil(seconds * RATE), sound);
}

// The samples from t0 to t1 seconds; none if t1 comes first.
function span(samples, t0, t1) {
	const from = Math.max(0, Math.ceil(t0 * RATE)), to = Math.floor(t1 * RATE);
	return to > from ? samples.slice(from, to) : [];
}

function rms(samples) {
	return Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / samples.length);
}

// Hertz from the first to the last upward zero crossing, each interpolated
// between its two samples.
function pitch(samples) {
	const ups = [];
	for (let i = 1; i < samples.length; i++)
		if (samples[i - 1] < 0 && samples[i] >= 0)
			ups.push(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
	return (ups.length - 1) * RATE / (ups[ups.length - 1] - ups[0]);
}

// What the tone should do, note by note and gap by gap.
function checkSound(samples, notes, end, hz) {
	let silentFrom = 0;
	for (const [i, n] of notes.entries()) {
		const gap = span(samples, silentFrom + EDGE, n.on - EDGE);
		assert.ok(gap.every(v => Math.abs(v) < 1e-4), `sound before note ${i} at ${n.on} s`);
		for (let t = n.on + EDGE; t + WINDOW <= n.off - EDGE; t += WINDOW)
			assert.ok(rms(span(samples, t, t + WINDOW)) > 0.1, `note ${i} quiet at ${t.toFixed(3)} s`);
		const f = pitch(span(samples, n.on + EDGE, n.off - EDGE));
		assert.ok(Math.abs(f - hz) < hz * 0.005, `note ${i} at ${f} Hz`);
		silentFrom = n.off;
	}
	assert.ok(span(samples, silentFrom + EDGE, end).every(v => Math.abs(v) < 1e-4), 'sound after the last note');
}

// Asserts that Convert, Play, Download and the status are wholly in the viewport.
async function actionsOnScreen(p, where) {
	const ids = ['convert', 'play', 'download', 'status'];
	assert.deepEqual(await p.evaluate(ids => ids.map(id => {
		const r = document.getElementById(id).getBoundingClientRect();
		return [id, r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth];
	}), ids), ids.map(id => [id, true]), where);
}

// Asserts that the character sounding is marked, in the viewport and not cut
// off by the line that shows it.
async function markOnScreen(p, where) {
	const box = await p.evaluate(() => {
		const mark = document.getElementById('sounding').getBoundingClientRect();
		const line = document.getElementById('now').getBoundingClientRect();
		return [mark.left, mark.right, mark.top, mark.bottom, line.left, line.right, innerWidth, innerHeight];
	});
	const [left, right, top, bottom, lineLeft, lineRight, width, height] = box;
	assert.ok(right > left && left >= Math.max(0, lineLeft) && right <= Math.min(width, lineRight) &&
		top >= 0 && bottom <= height, `the mark at ${box.slice(0, 4)} in ${box.slice(4)}, ${where}`);
	assert.notEqual(await text(p, '#sounding'), '', 'no character marked');
}

describe('the page served, played and looked at', () => {
	let page;
	before(async () => (page = await open(server.url)));
	after(async () => {
		assert.deepEqual(page.errors, []);
		await page.close();
	});

	test('the words per minute beside the speed are 0.192 x the speed it gives', async () => {
		await fill(page, formOf([]));
		// Speeds 1 and 2 get the largest tempo, 50,000,001 the smallest.
		for (const [speed, wpm] of [['60', '11.52'], ['', '11.52'], ['104', '19.97'], ['7x', '1.34'],
			[' 156', '29.95'], ['2', '0.57'], ['-5', '11.52'], ['50000001', '9600000.00']]) {
			await setValue(page, '#speed', speed);
			assert.equal(await text(page, '#speed-wpm'), wpm + ' words per minute', JSON.stringify(speed));
		}
	});

	// A unit lasts 6.25 s / speed, or 1.2 s / WPM; plain text gives its
	// letters' dots and dashes, with a Lyric meta event before each letter.
	test('the player sounds every note, on time and at its pitch, and nothing between', async t => {
		const paris = fs.readFileSync(path.join(EXAMPLES, 'paris.txt'), 'latin1');
		for (const [name, input, speed, options, hz, unit, elements = input] of [
			['SOS at speed 60', '... --- ...\n', '60', [], 440, 6.25 / 60],
			['PARIS at speed 120', paris, '120', [], 440, 6.25 / 120],
			['a dot and a dash at 500 Hz', '.-  .', '104', ['--tone=500'], 500, 6.25 / 104],
			['plain text with lyrics at 600 Hz', 'CQ <AR>\n', '', ['-x', '-t', '600', '-w', '20'], 600,
				1.2 / 20, '-.-. --.- .-.-.'],
		])
			await t.test(name, async () => {
				const bytes = nativeOutput(Buffer.from(input), speed, options);
				const song = midi.notes(bytes);
				// The notes are the dots and dashes: a unit, and three.
				const units = song.notes.map(n => (n.off - n.on) / unit);
				assert.deepEqual(units.map(u => Math.round(u * 1000) / 1000),
					[...elements].filter(c => '.-'.includes(c)).map(c => (c === '.' ? 1 : 3)));
				const tail = 0.3;
				checkSound(await render(page, bytes, song.end + tail), song.notes, song.end + tail, hz);
			});
	});

	// A sine steps from one sample to the next by at most 2 pi f / rate of its
	// peak, and a raised-cosine edge over r seconds adds pi / (2 r rate): a
	// hard edge steps by up to the whole peak. The peak is the player's 0.25
	// at velocity 100 of 127, times the volume.
	test('the tone is a sine with raised-cosine edges, or a square; the volume scales it', async t => {
		const bytes = nativeOutput(Buffer.from('... --- ...\n-.-. --.-\n'), '120');
		const song = midi.notes(bytes), hz = 440, full = 0.25 * 100 / 127;
		const middles = samples => song.notes.map(n => span(samples, n.on + 0.012, n.off - 0.012));
		const most = xs => Math.max(...xs.map(Math.abs));
		for (const [name, sound, check] of [
			['a sine, 5 ms edges, by default', undefined, samples => edges(samples, 0.005, full)],
			['a sine, 2 ms edges', { ramp: 0.002 }, samples => edges(samples, 0.002, full)],
			['a sine, 15 ms edges', { ramp: 0.015 }, samples => edges(samples, 0.015, full)],
			['a square', { wave: 'square' }, samples => middles(samples).forEach((m, i) =>
				assert.ok(m.filter(v => Math.abs(v) > 0.8 * full).length > 0.8 * m.length, `note ${i} not square`))],
			['at half the volume', { volume: 0.5 }, samples => middles(samples).forEach((m, i) =>
				assert.ok(Math.abs(most(m) - full / 2) < 0.03 * full, `note ${i} peaks at ${most(m)}`))],
		])
			await t.test(name, async () => check(await render(page, bytes, song.end + 0.1, sound)));

		function edges(samples, ramp, peak) {
			const allowed = peak * (2 * Math.PI * hz + Math.PI / (2 * ramp)) / RATE * 1.05;
			let step = 0;
			for (let i = 1; i < samples.length; i++)
				step = Math.max(step, Math.abs(samples[i] - samples[i - 1]));
			assert.ok(step <= allowed, `a step of ${step.toFixed(4)}, more than ${allowed.toFixed(4)}`);
			for (const [i, n] of song.notes.entries()) {
				// A fifth of the way up a raised cosine is at 0.095 of the peak.
				const rise = most(span(samples, n.on, n.on + ramp / 5));
				assert.ok(rise < 0.1 * peak, `note ${i} starts at ${rise.toFixed(4)}`);
				const fall = most(span(samples, n.off - ramp / 5, n.off));
				assert.ok(fall < 0.1 * peak, `note ${i} ends at ${fall.toFixed(4)}`);
				assert.ok(most(middles(samples)[i]) > 0.97 * peak, `note ${i} never at its peak`);
			}
		}
	});

	// Memory that does not grow with the file: 20,000 dots last over an hour.
	test('the player reads the file a few seconds ahead of the sound, not all at once', async () => {
		const bytes = nativeOutput(Buffer.from('. '.repeat(20000)), '120');
		const read = await page.evaluate(async data => {
			const context = new OfflineAudioContext(1, 3 * 22050, 22050);
			const player = new DahtonePlayer.Player(context, new Uint8Array(data));
			player.start();
			await context.startRendering();
			return { time: player.notes.time, ended: player.notes.end !== null, voices: player.voices.length };
		}, [...bytes]);
		assert.ok(midi.notes(bytes).end > 3600);
		assert.ok(read.time < 3 + 2 + 0.5, `read to ${read.time} s after 3 s`);
		assert.deepEqual([read.ended, read.voices], [false, 1]);
	});

	test('how this page plays leaves the file, and the file made, as they are', async () => {
		await ready(page);
		await fill(page, formOf([], '120'));
		await setValue(page, '#text', '.- -.');
		await convert(page);
		for (const [id, value] of [['wave', 'square'], ['ramp', '15'], ['volume', '30']])
			await setValue(page, '#' + id, value);
		assert.equal(await page.$eval('#download', e => e.disabled), false, 'the file was dropped');
		await page.click('#play');
		await page.click('#stop');
		const got = await download(page);
		assert.ok(got.bytes.equals(nativeOutput(Buffer.from('.- -.'), '120')), 'not the native bytes');
		for (const [id, value] of [['wave', 'sine'], ['ramp', '5'], ['volume', '100']])
			await setValue(page, '#' + id, value);
	});

	// In order, each as it sounds by the audio clock that the sound goes by:
	// not before (marked as read, up to two seconds ahead), nor long after
	// (marks that drift behind the sound). The page's timers may be late on a
	// busy machine; half a second late, a mark lags by a character or more.
	test('the character sounding is marked as its Lyric event comes', async t => {
		const options = ['-x', '-w', '30'], input = 'PARIS 73 SOS';
		await fill(page, formOf(options));
		await setValue(page, '#text', input);
		await convert(page);
		const song = midi.notes(run(options, '', Buffer.from(input)).bytes);
		await observeMarks(page);
		await page.click('#play');
		await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
		const { marks, markedAt } = await page.evaluate(() => ({ marks, markedAt }));
		assert.deepEqual(marks, song.lyrics.map(l => l.text));
		// Heard so far: the text less its last character, its word spaces kept.
		assert.equal(await text(page, '#heard'), 'PARIS 73 SO');
		const late = markedAt.map((at, i) => at - song.lyrics[i].at);
		t.diagnostic(`marked from ${Math.min(...late).toFixed(3)} to ${Math.max(...late).toFixed(3)} s after each sounds`);
		late.forEach((s, i) => assert.ok(s > -1e-6 && s < 0.5, `${marks[i]} marked ${s} s after it sounds`));
		assert.equal(await page.$eval('#now', e => e.hidden), true);
	});

	// A page too busy for its lyric timer until the file has ended (as a
	// loaded machine may make it) still marks every character, the last too.
	test('every character is marked by the end, however late the timer', async () => {
		const options = ['-x', '-w', '40'], input = 'TEST';
		await fill(page, formOf(options));
		await setValue(page, '#text', input);
		await convert(page);
		const song = midi.notes(run(options, '', Buffer.from(input)).bytes);
		await observeMarks(page);
		await page.evaluate(() => {
			window.realSetInterval = window.setInterval;
			window.setInterval = (f, ms, ...rest) =>
				window.realSetInterval(ms === 15 ? () => {} : f, ms, ...rest);
		});
		try {
			await page.click('#play');
			await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
		} finally {
			await page.evaluate(() => (window.setInterval = window.realSetInterval));
		}
		assert.deepEqual(await page.evaluate(() => marks), song.lyrics.map(l => l.text));
	});

	// Typed from the ITU table (M.1677): letters, figures, marks, prosigns run together.
	test('plain text shows its dots and dashes as it is typed', async t => {
		for (const [typed, keyed] of [['CQ <AR> \u00e9', '-.-. --.- / .-.-. / ..-..'],
			['sos  73\n', '... --- ... / --... ...--'], ['paris? x#y', '.--. .- .-. .. ... ..--.. / -..- -.--'],
			['<SK> =', '...-.- / -...-']])
			await t.test(JSON.stringify(typed), async () => {
				await fill(page, formOf(['-x']));
				await setValue(page, '#text', typed);
				assert.equal(await page.$eval('#keyed-line', e => (e.hidden ? null : e.textContent)), 'Keyed as: ' + keyed);
			});
		// In the alphabet chosen: Persian's table, then the default's again.
		await fill(page, formOf(['-x', '--alphabet', 'persian']));
		await setValue(page, '#text', '\u0686\u0698\u06af');
		assert.equal(await page.$eval('#keyed-line', e => e.textContent), 'Keyed as: ---. --. --.-');
		await setValue(page, '#alphabet', 'latin');
		assert.equal(await page.$eval('#keyed-line', e => e.textContent), 'Keyed as: ',
			'no code for them by default');
		await fill(page, formOf([]));
		await setValue(page, '#text', '... ---');
		assert.equal(await page.$eval('#keyed-line', e => e.hidden), true, 'shown for Morse');
	});

	// Koch's order as the ITU learner meets it; a lesson has one more character than its number.
	const KOCH = 'K M U R E S N A P T L W I . J Z = F O Y , V G 5 / Q 9 2 H 3 8 B ? 4 7 C 1 D 6 0 X'.split(' ');

	// Twelve groups of four of a lesson from a seed, made and their answer shown.
	const groupsOf = async (p, lesson, seed) => {
		await setValue(p, '#kind', 'koch');
		await setValue(p, '#lesson', String(lesson));
		await setValue(p, '#group-size', '4');
		await setValue(p, '#groups', '12');
		await setValue(p, '#seed', String(seed));
		// Clear of the actions' bar, which a reload's scrolling may leave over them.
		await p.$eval('#practise', e => e.scrollIntoView({ block: 'center' }));
		await p.click('#practise');
		assert.equal(await p.$eval('#answer-text', e => e.hidden), true, 'the answer shown unasked');
		await p.$eval('#answer', e => e.scrollIntoView({ block: 'center' }));
		await p.click('#answer');
		return text(p, '#answer-text');
	};

	test('a Koch lesson gives the same groups for the same seed, the answer hidden until asked', async () => {
		await ready(page);
		await fill(page, formOf(['-w', '20']));
		const first = await groupsOf(page, 7, 12345);
		await page.reload();
		await page.waitForSelector('#convert:not([disabled])');
		page.downloads = 0;
		assert.equal(await groupsOf(page, 7, 12345), first, 'not the same groups again');
		assert.notEqual(await groupsOf(page, 7, 12346), first, 'another seed, the same groups');
		assert.equal(await groupsOf(page, 7, 12345), first);
		const groups = first.split(' ');
		assert.deepEqual(groups.map(g => g.length), Array(12).fill(4));
		assert.deepEqual([...new Set(first.replace(/ /g, ''))].filter(c => !KOCH.slice(0, 8).includes(c)), []);
		assert.ok(new Set(first.replace(/ /g, '')).size > 4, 'hardly random: ' + first);
		assert.equal(await page.$eval('#text', e => e.closest('[hidden]') !== null), true);
		await convert(page);
		const got = await download(page);
		assert.equal(got.name, 'koch-7-12345.mid');
		assert.ok(got.bytes.equals(run(['-x', '-w', '20'], '', Buffer.from(first)).bytes), 'not the native bytes');
		assert.equal(await page.$eval('#plain', e => e.checked), true);
		await page.$eval('#unpick', e => e.scrollIntoView({ block: 'center' })); // clear of the bar
		await page.click('#unpick');
		assert.equal(await page.$eval('#answer', e => e.hidden), true);
	});

	// A round's groups as dahtone --koch makes them for the seed the page shows.
	const roundOf = async (p, lesson, groups, size, options) => {
		const seed = Number(/seed (\d+)/.exec(await text(p, '#round'))[1]);
		const file = execFileSync(NATIVE, [`--koch=${lesson}`, `--groups=${groups}`, `--group-size=${size}`,
			`--seed=${seed}`, ...options, '-']);
		return { seed, file, sent: midi.notes(file).lyrics.map(l => l.text).join('') };
	};
	const alt = async (p, code) => {
		await p.keyboard.down('Alt');
		await p.keyboard.press(code);
		await p.keyboard.up('Alt');
	};

	test('a practice round plays from Start, hidden, and its copy is scored by edit distance', async t => {
		const options = ['-w', '60'], lesson = 5, groups = 4, size = 5, chars = KOCH.slice(0, lesson + 1);
		await ready(page);
		await fill(page, formOf(options));
		await setValue(page, '#lesson', String(lesson));
		await setValue(page, '#group-size', String(size));
		await setValue(page, '#groups', String(groups));
		await page.evaluate(() => localStorage.removeItem('dahtone-practice-history'));
		// Each planted copy of the 20 characters sent, and its score as counted
		// here: right of sent + typed beyond them, what each missed was taken for.
		const plants = [
			['all right', sent => sent, sent => [20, 0, []]],
			['one missed', sent => sent.slice(0, 7) + sent.slice(8), sent => [19, 0, [`${sent[7]} not copied`]]],
			['one inserted', sent => sent.slice(0, 7) + 'Z' + sent.slice(7), () => [20, 1, []]],
			['all wrong', sent => '5'.repeat(sent.length), sent => [0, 0, [...new Set(sent)].map(c => {
				const times = [...sent].filter(x => x === c).length;
				return `${c} taken for 5` + (times > 1 ? `, ${times} times` : '');
			})]],
		];
		const seeds = [];
		for (const [name, copy, want] of plants)
			await t.test(name, async () => {
				if (name === 'all right')
					await alt(page, 'KeyS'); // from the keyboard
				else
					await page.click('#start');
				await page.waitForSelector('#check:not([disabled])');
				await page.waitForSelector('#download:not([disabled])', { timeout: 30000 });
				const r = await roundOf(page, lesson, groups, size, options);
				seeds.push(r.seed);
				assert.equal(r.sent.length, 20);
				assert.ok([...r.sent].every(c => chars.includes(c)), r.sent);
				assert.ok((await download(page)).bytes.equals(r.file), 'not the bytes of dahtone --koch');
				if (name === 'all right') {
					// Played after the lead-in, a few characters in: nothing shows them.
					await page.waitForFunction(() => window.player?.sounded >= 3, { timeout: 30000 });
					// The text on screen and the characters sounded so far, at one moment.
					// (Lines joined: a mark may be laid out on a line of its own.)
					const [shown, at] = await page.evaluate(() => [document.body.innerText.replace(/\n/g, ''),
						window.player.sounded]);
					for (const g of [...r.sent.match(/.{5}/g), r.sent.slice(0, at + 1)])
						assert.ok(!shown.includes(g), `${g} on screen while it plays: ` + JSON.stringify(shown.slice(-60)));
					assert.equal(await page.$eval('#now', e => e.hidden), true, 'Sounding: shown');
					await alt(page, 'KeyP');
					assert.equal(await page.$eval('#pause', e => e.getAttribute('aria-pressed')), 'true');
					await alt(page, 'KeyP');
					assert.equal(await page.$eval('#pause', e => e.getAttribute('aria-pressed')), 'false');
					await page.keyboard.press('Escape');
					await page.waitForSelector('#stop[disabled]');
				}
				assert.equal(await page.$eval('#answer-text', e => e.hidden), true);
				await setValue(page, '#copy', copy(r.sent).toLowerCase().replace(/(.{5})/g, '$1 '));
				if (name === 'one missed')
					await alt(page, 'KeyC');
				else
					await page.click('#check');
				await page.waitForSelector('#score:not([hidden])');
				const [right, extra, missed] = want(r.sent);
				const score = Math.floor(1000 * right / (20 + extra)) / 10;
				assert.equal(await text(page, '#score-line'), `${right} of 20 characters right: ${score}%.` +
					(extra ? ` ${extra} character typed that was not sent.` : ''));
				assert.deepEqual(await page.$$eval('#missed-list li', l => l.map(li => li.textContent)), missed);
				assert.equal((await text(page, '#answer-text')).replace(/ /g, ''), r.sent);
				assert.equal(await page.$eval('#answer-text', e => e.hidden), false);
				assert.equal(await page.$eval('#next-lesson', e => e.hidden), score < 90, 'the offer at ' + score);
				const rows = await page.$$eval('#history-rows tr', trs => trs.map(tr =>
					[...tr.cells].map(td => td.textContent)));
				assert.equal(rows.length, seeds.length);
				assert.deepEqual(rows[0].slice(1), [String(lesson), '60 WPM', String(r.seed),
					`${right}/${20 + extra} (${score}%)`]);
			});
		await t.test('the history kept over a reload, exported as CSV, the next lesson taken', async () => {
			await page.reload();
			await page.waitForSelector('#convert:not([disabled])');
			page.downloads = 0;
			const rows = await page.$$eval('#history-rows tr', trs => trs.map(tr => tr.cells[3].textContent));
			assert.deepEqual(rows, seeds.slice().reverse().map(String));
			assert.equal(await page.$eval('#history-plot', e => e.hidden), false);
			const csv = (await download(page, () => page.click('#export'))).bytes.toString().split('\r\n');
			assert.equal(csv[0], 'date,lesson,speed,seed,right,sent,extra,percent');
			assert.deepEqual(csv.slice(1, -1).map(line => line.split(',').slice(1)), [
				[lesson, '60 WPM', seeds[0], 20, 20, 0, 100], [lesson, '60 WPM', seeds[1], 19, 20, 0, 95],
				[lesson, '60 WPM', seeds[2], 20, 20, 1, 95.2], [lesson, '60 WPM', seeds[3], 0, 20, 0, 0],
			].map(row => row.map(String)));
			assert.equal(new Set(seeds).size, 4, 'a seed again: ' + seeds);
			// Replay: the seed in the field, the same groups again.
			await setValue(page, '#seed', String(seeds[1]));
			await page.click('#replay');
			await page.waitForSelector('#download:not([disabled])', { timeout: 30000 });
			assert.equal((await roundOf(page, lesson, groups, size, options)).seed, seeds[1]);
			await setValue(page, '#copy', '');
			await page.click('#check');
			assert.equal(await page.$eval('#next-lesson', e => e.hidden), true);
			await page.click('#start');
			await page.waitForSelector('#download:not([disabled])', { timeout: 30000 });
			await setValue(page, '#copy', (await roundOf(page, lesson, groups, size, options)).sent);
			await page.click('#check');
			assert.equal(await page.$eval('#next-lesson', e => e.textContent), 'Go on to lesson 6, which adds N');
			await page.click('#next-lesson');
			assert.equal(await page.$eval('#lesson', e => e.value), '6');
			assert.equal(await focused(page), 'start');
			await page.evaluate(() => localStorage.removeItem('dahtone-practice-history'));
			await page.click('#stop');
		});
	});

	// Each kind as dahtone makes it for the seed: the download is the native
	// file of --koch, --set, --callsigns or --words with that seed, at the
	// practice panel's pace where it is given (its extra word space a word gap
	// of 7 and as many more), else at the form's. Words come from the list
	// shipped, read here from its file.
	const WORD_LIST = new Set(fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'practice', 'words.txt'),
		'ascii').split('\n').filter(Boolean).map(w => w.toUpperCase()));
	test('each kind of practice makes what dahtone makes for the seed, at the panel\'s pace', async t => {
		const rows = [
			['koch', { lesson: '3', 'group-size': '4' }, ['--koch=3', '--group-size=4'], 'koch-3-', 'group'],
			['set', { charset: 'KMR?/', 'group-size': '3' }, ['--set=KMR?/', '--group-size=3'], 'set-', 'group'],
			['callsigns', {}, ['--callsigns'], 'callsigns-', 'callsign'],
			['words', {}, ['--words'], 'words-', 'word'],
		];
		const paces = [[{}, ['-w', '20']], [{ 'practice-wpm': '25', 'practice-farnsworth': '15',
			'practice-word-space': '3' }, ['-w', '25', '-f', '15', '--word-gap', '10']],
		[{ 'practice-word-space': '0' }, ['-w', '20', '--word-gap', '7']], [{ 'practice-wpm': '30' }, ['-w', '30']]];
		for (const [kind, fields, args, name, one] of rows)
			for (const [i, [pace, options]] of paces.entries())
				await t.test(`${kind}, pace ${JSON.stringify(pace)}`, async () => {
					const seed = String(1000 * i + 7), groups = String(6 + i);
					await ready(page);
					await fill(page, formOf(['-w', '20']));
					for (const [id, value] of Object.entries({ kind, seed, groups, 'practice-wpm': '',
						'practice-farnsworth': '', 'practice-word-space': '', ...fields, ...pace }))
						await setValue(page, '#' + id, value);
					await page.click('#practise');
					await convert(page);
					const got = await download(page);
					const want = execFileSync(NATIVE, [...args, `--groups=${groups}`, `--seed=${seed}`, ...options, '-']);
					assert.equal(got.name, name + seed + '.mid');
					assert.ok(got.bytes.equals(want), 'not the bytes of dahtone ' + args[0]);
					const answer = await text(page, '#answer-text');
					assert.equal(answer.replace(/ /g, ''), midi.notes(want).lyrics.map(l => l.text).join(''));
					assert.equal(answer.split(' ').length, Number(groups));
					if (kind === 'words')
						assert.deepEqual(answer.split(' ').filter(w => !WORD_LIST.has(w)), [], 'not in words.txt');
					assert.match(await text(page, '#source'), new RegExp(`^Convert takes ${groups} ${one}s\\b`));
				});
		await setValue(page, '#kind', 'koch');
		for (const id of ['practice-wpm', 'practice-farnsworth', 'practice-word-space'])
			await setValue(page, '#' + id, '');
	});

	// Refused beside the panel's own field, which takes the focus, in the
	// page's words: the characters as the groups are made, the pace as they
	// are converted (the core's words, naming the panel's fields).
	test('the practice panel refuses beside its own fields', async t => {
		const rows = [
			[{ kind: 'set', charset: 'K M' }, 'charset', 'Bad characters \'K M\': want 1 to 256 of the keyboard\'s ' +
				'letters, digits and punctuation, no space'],
			[{ kind: 'set', charset: 'KM#' }, 'charset', 'Bad characters \'KM#\': \'#\' has no Morse code; leave it out'],
			[{ 'practice-wpm': '300' }, 'practice-wpm', capital(run(['-w', '300'], '', Buffer.from('.')).lines[0])],
			[{ 'practice-wpm': '20', 'practice-farnsworth': '25' }, 'practice-farnsworth',
				capital(run(['-w', '20', '-f', '25'], '', Buffer.from('.')).lines[0])],
			[{ 'practice-farnsworth': '10', bpm: '120', 'by-bpm': true }, 'practice-farnsworth',
				'Farnsworth speed does not go with Beats per minute, Unit, Letter gap, Words start or Markers: ' +
				'Farnsworth spacing stretches silences off the beat'],
			[{ 'practice-word-space': '94' }, 'practice-word-space',
				'Bad extra word space \'94\': want a whole number from 0 to 93'],
		];
		for (const [fields, field, words] of rows)
			await t.test(JSON.stringify(fields), async () => {
				await fill(page, formOf([]));
				for (const [id, value] of Object.entries({ kind: 'koch', 'practice-wpm': '', 'practice-farnsworth': '',
					'practice-word-space': '', ...fields }))
					await page.$eval('#' + id, (e, v) => {
						e[typeof v === 'boolean' ? 'checked' : 'value'] = v;
						e.dispatchEvent(new Event('input', { bubbles: true }));
					}, value);
				await page.click('#practise');
				if (field !== 'charset')
					await page.click('#convert');
				await page.waitForSelector(`#${field}-refusal`);
				assert.deepEqual([await text(page, `#${field}-refusal`), await focused(page),
					await page.$eval('#' + field, e => e.getAttribute('aria-invalid')),
					await page.$eval('#download', e => e.disabled)], [words, field, 'true', true]);
			});
		await fill(page, formOf([]));
		for (const [id, value] of Object.entries({ kind: 'koch', charset: 'KMURES', 'practice-wpm': '',
			'practice-farnsworth': '', 'practice-word-space': '' }))
			await setValue(page, '#' + id, value);
	});

	// What sounds is followed with its word spaces: typed text, and its
	// repeat, which starts again a word apart.
	test('the characters heard keep the text\'s word spaces', async t => {
		for (const [options, input, heard] of [[['-x', '-w', '60'], 'CQ CQ DE TES', 'CQ CQ DE TE'],
			[['-x', '-w', '60', '--repeat', '2'], 'CQ  DE\nK', 'CQ DE K CQ DE '],
			[['-x', '-w', '60'], 'A#B <AR> C', 'AB <AR> ']])
			await t.test(JSON.stringify(input), async () => {
				await fill(page, formOf(options));
				await setValue(page, '#text', input);
				await convert(page);
				await page.click('#play');
				await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
				assert.deepEqual([await text(page, '#heard'), await text(page, '#sounding')],
					[heard, midi.notes(run(options, '', Buffer.from(input)).bytes).lyrics.at(-1).text]);
			});
	});

	// Read by the tests' own reading of a WAV file, checked as the player's
	// render is: each note where the MIDI file has it, silence between; its
	// loudest sample 1 dB below full scale, whatever the volume.
	test('the WAV download sounds as the MIDI file says, note by note, its peak at -1 dBFS', async () => {
		const options = ['-x', '-t', '600', '-w', '20'], input = 'CQ <AR>';
		await ready(page);
		await fill(page, formOf(options));
		await setValue(page, '#text', input);
		await convert(page);
		for (const volume of ['100', '30']) {
			await setValue(page, '#volume', volume);
			const got = await download(page, () => page.click('#wav'));
			const song = midi.notes(run(options, '', Buffer.from(input)).bytes), b = got.bytes;
			assert.equal(got.name, 'morse.wav');
			assert.deepEqual([b.toString('latin1', 0, 4), b.toString('latin1', 8, 16), b.readUInt16LE(20),
				b.readUInt16LE(22), b.readUInt32LE(24), b.readUInt16LE(34), b.toString('latin1', 36, 40)],
			['RIFF', 'WAVEfmt ', 1, 1, RATE, 16, 'data']);
			const frames = b.readUInt32LE(40) / 2;
			assert.equal(frames, Math.ceil((song.end + 0.25) * RATE));
			const samples = Array.from({ length: frames }, (_, i) => b.readInt16LE(44 + 2 * i) / 32767);
			checkSound(samples, song.notes, frames / RATE, 600);
			const peak = 20 * Math.log10(Math.max(...samples.map(Math.abs)));
			assert.ok(Math.abs(peak + 1) < 0.01, `the peak at ${peak.toFixed(3)} dBFS, volume ${volume}`);
		}
		await setValue(page, '#volume', '100');
	});

	// Past an hour the page renders no WAV, and says so; the MIDI file downloads.
	test('why Download WAV is off is said', async () => {
		await fill(page, formOf([], '1'));
		await setValue(page, '#text', '.' + ' '.repeat(1000) + '-'); // 3,000 units of 2.1 s
		await convert(page);
		assert.deepEqual([await page.$eval('#wav', e => e.disabled), await page.$eval('#download', e => e.disabled)],
			[true, false]);
		assert.match(await text(page, '#status'), /^morse\.mid: .* hours?\. Download WAV is off: the sound would last more than an hour, the longest this page renders\.$/);
		await setValue(page, '#text', '.-');
		await convert(page);
		assert.doesNotMatch(await text(page, '#status'), /WAV/);
	});

	// The marks record what sounds: while paused, the audio clock stands
	// still and the marks are those of the characters sounded before it, as
	// the player's timer wakes again and again; all of them in order once
	// resumed; played again, the first comes again.
	test('Pause holds the sound where it is, Resume goes on; played again at the end', async () => {
		await fill(page, formOf(['-x', '-w', '30']));
		await setValue(page, '#text', 'PARIS 73');
		await convert(page);
		const song = midi.notes(run(['-x', '-w', '30'], '', Buffer.from('PARIS 73')).bytes);
		const observe = () => observeMarks(page);
		await observe();
		await page.click('#play');
		await page.waitForFunction(() => marks.length >= 2);
		await page.click('#pause');
		assert.deepEqual(await page.$eval('#pause', e => [e.textContent, e.getAttribute('aria-pressed')]), ['Resume', 'true']);
		const held = await heldPlace(page);
		assert.deepEqual(await heldPlace(page), held, 'the clock or the marks went on while paused');
		assert.deepEqual(held.marks, song.lyrics.filter(l => l.at <= held.place).map(l => l.text));
		assert.ok(held.place < song.end, `paused at ${held.place} s of ${song.end}`);
		await page.click('#pause');
		await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
		assert.deepEqual(await page.evaluate(() => marks), song.lyrics.map(l => l.text));
		// Again and again: the file's first character comes round once more.
		await page.$eval('#loop', e => {
			e.checked = true;
			e.dispatchEvent(new Event('input', { bubbles: true }));
		});
		await observe();
		await page.click('#play');
		await page.waitForFunction(n => marks.length > n, { timeout: 30000 }, song.lyrics.length);
		assert.equal(await page.$eval('#stop', e => e.disabled), false);
		await page.click('#stop');
		await page.$eval('#loop', e => {
			e.checked = false;
			e.dispatchEvent(new Event('input', { bubbles: true }));
		});
	});

	// Held at its start, the file of a quarter of a second is still playing
	// when Stop is pressed, however busy the machine.
	test('Play sounds the file until Stop or its end; Stop hands the focus back', async () => {
		await fill(page, formOf([], '120'));
		await setValue(page, '#text', '.-');
		await convert(page);
		await page.evaluate(() => {
			const start = DahtonePlayer.Player.prototype.start;
			DahtonePlayer.Player.prototype.start = function (...args) {
				DahtonePlayer.Player.prototype.start = start;
				start.apply(this, args);
				this.context.suspend();
			};
		});
		await page.click('#play');
		assert.equal(await page.$eval('#stop', e => e.disabled), false);
		assert.equal(await page.evaluate(() => player.playing), true);
		await page.click('#stop');
		assert.equal(await page.evaluate(() => player.playing), false);
		assert.equal(await page.$eval('#stop', e => e.disabled), true);
		assert.equal(await focused(page), 'play');
		await page.click('#play');
		await page.waitForSelector('#stop[disabled]'); // the file's end
	});

	// One press of Play after a drop: the Morse read sounds, each character
	// marked as it comes; what is in doubt is listed, ten at most, then how
	// many more.
	test('a MIDI file dropped plays its Morse at one press of Play; its doubts are listed', async () => {
		await fill(page, formOf(['-w', '30']));
		await readBack(page, 'doubtful.mid', SOS_90_DOUBTFUL, 'dropped');
		assert.match(await text(page, '#read'), /^Read 3 characters from doubtful\.mid: track 1, channel 1, note A4, \d+% sure\. 1 mark or silence not clearly read, as listed below\.$/);
		const { doubts } = await shown(page);
		assert.equal(doubts.length, 1);
		assert.match(doubts[0], /^0\.069 s: read as a gap within a character, \d+% sure$/);
		const song = midi.notes(run(['-x', '-w', '30'], '', Buffer.from('SOS')).bytes);
		await observeMarks(page);
		await page.click('#play');
		await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
		assert.deepEqual(await page.evaluate(() => marks), song.lyrics.map(l => l.text));
		assert.deepEqual(song.lyrics.map(l => l.text), ['S', 'O', 'S']);

		await readBack(page, 'hand.mid', handKeyed().bytes, 'picked');
		const [, many] = /(\d+) marks or silences not clearly read, as listed below\.$/.exec(await text(page, '#read'));
		const listed = (await shown(page)).doubts;
		assert.equal(listed.length, 11);
		listed.slice(0, 10).forEach(line => assert.match(line, /^\d+(\.\d+)? s: read as .*, \d+% sure$/));
		assert.equal(listed[10], `and ${many - 10} more`);
		assert.ok(many > 10);
		assert.equal(await page.$eval('#doubt-list', e => document.getElementById(e.getAttribute('aria-labelledby')).textContent),
			'Not clearly read, each taken as the nearest:');
	});

	// Each choice shows its own fields: both ways round, every control is named.
	test('every control has a label, and a phone needs no sideways scrolling', async () => {
		const phone = await open(server.url, { width: 360, height: 740, isMobile: true, hasTouch: true });
		const names = {};
		for (const form of [formOf([]), formOf(['-w', '20', '-n', 'A4', '-p', '57', '-x']),
			formOf(['-b', '120'])]) {
			await fill(phone, form);
			for (const c of await phone.$$('input, textarea, button, select')) {
				if (await c.evaluate(e => e.closest('[hidden]') !== null))
					continue;
				const node = await phone.accessibility.snapshot({ root: c, interestingOnly: false });
				const id = await c.evaluate(e => e.id), seen = names[id]?.split(' / ') || [];
				names[id] = [...new Set([...seen, node.name])].join(' / ');
			}
			const widest = await phone.evaluate(() => Math.max(document.documentElement.scrollWidth,
				...[...document.querySelectorAll('main *')].map(e => e.getBoundingClientRect().right)));
			assert.ok(widest <= 360, `${widest} px wide`);
			// The next form with the next kind of practice, and its fields.
			await setValue(phone, '#kind', { koch: 'set', set: 'words', words: 'koch' }[await text(phone, '#kind')]);
		}
		assert.deepEqual(names, {
			plain: 'Plain text', commands: 'Commands in the text', text: 'Morse code / Text',
			file: 'Or a text or MIDI file',
			'read-in': 'A MIDI file\'s Morse read back in',
			'by-speed': 'Speed number', 'by-wpm': 'Words per minute', 'by-bpm': 'Beats per minute',
			speed: 'Speed number', wpm: 'Words per minute', bpm: 'Beats per minute',
			farnsworth: 'Farnsworth overall speed', standard: 'Word', weight: 'Weight',
			'speed-ramp': 'Speed ramp to', 'ramp-farnsworth': 'Farnsworth ramp to',
			'by-tone': 'Tone in hertz', 'by-note': 'MIDI note', tone: 'Tone in hertz', note: 'MIDI note',
			voice: 'Voice', program: 'Voice number', velocity: 'Velocity', wave: 'Tone', ramp: 'Edges',
			volume: 'Volume', loop: 'Play again at the end', unit: 'Unit',
			meter: 'Meter', 'letter-gap': 'Letter gap', 'word-gap': 'Word gap', align: 'Words start',
			channel: 'MIDI channel', 'dash-note': 'Dash note', 'dash-velocity': 'Dash velocity',
			gate: 'Gate', title: 'Title', lyrics: 'Lyrics', alphabet: 'Alphabet', repeat: 'Repeat', markers: 'Markers',
			format: 'Format', convert: 'Convert',
			play: 'Play', pause: 'Pause', stop: 'Stop', download: 'Download', wav: 'Download WAV', lesson: 'Lesson',
			'group-size': 'Group size', groups: 'Groups', seed: 'Seed', practise: 'Make groups', kind: 'Practise',
			charset: 'Characters', 'practice-wpm': 'Character speed', 'practice-farnsworth': 'Farnsworth speed',
			'practice-word-space': 'Extra word space',
			start: 'Start', replay: 'Replay the seed', check: 'Check', export: 'Export the history as CSV',
		});
		await phone.close();
	});

	// In the command line's words, but for the options it names, which the
	// page names by its fields' labels.
	const PAGE_WORDS = {
		'-f 10 --align bar': 'Farnsworth overall speed does not go with Beats per minute, Unit, Letter gap, ' +
			'Words start or Markers: Farnsworth spacing stretches silences off the beat',
		'-f 5 --word-gap 6': 'Bad word gap \'6\': with Farnsworth overall speed want a whole number of units ' +
			'from 7 to 100, Farnsworth\'s word space and more',
	};
	test('a value refused is said in the command line\'s words, marked, and makes no file', async t => {
		for (const [options, field, speed = ''] of [
			[['-w', '2x'], 'wpm'], [['-w', ''], 'wpm'], [['-w', '18', '-f', '19'], 'farnsworth'],
			[['-f', '12'], 'farnsworth'], [['-f', '19.9685'], 'farnsworth', '104'], [['-t', '10'], 'tone'],
			[['-n', 'H4'], 'note'], [['-p', '0'], 'program'], [['-v', '128'], 'velocity'],
			[['-b', '3'], 'bpm'], [['-u', '1/64'], 'unit', '1'], [['-c', '17'], 'channel'],
			[['--gate', '0'], 'gate'], [['-f', '10', '--align', 'bar'], 'farnsworth'],
			[['--weight', '95'], 'weight'], [['--weight', '50.5'], 'weight'],
			[['--standard', 'codex', '-f', '10'], 'farnsworth'], [['-f', '5', '--word-gap', '6'], 'word-gap'],
		])
			await t.test(`${options.join(' ')}${speed && ' at speed ' + speed}`, async () => {
				await fill(page, formOf([]));
				await setValue(page, '#text', '.-');
				await convert(page); // a file, which the refusal must take away
				await fill(page, formOf(options, speed));
				await page.click('#convert');
				await page.waitForSelector('#error:not([hidden])');
				const want = run(options, speed, Buffer.from('.-'));
				assert.equal(want.status, 255);
				assert.equal(await text(page, '#error'), PAGE_WORDS[options.join(' ')] ?? capital(want.lines[0]));
				assert.doesNotMatch(await text(page, '#error'), /(^|\s)--?[a-z]/, 'an option named');
				assert.equal(await text(page, '#status'), 'No file was made.');
				assert.equal(await page.$eval('#download', e => e.disabled), true);
				assert.equal(await focused(page), field);
				assert.equal(await page.$eval('#' + field, e => e.getAttribute('aria-invalid')), 'true');
				// Put right, it converts, and the mark goes.
				await fill(page, formOf([]));
				await convert(page);
				assert.equal(await page.$eval('#' + field, e => e.getAttribute('aria-invalid')), null);
			});
	});

	// The actions on screen, at the top and wherever the form is scrolled to;
	// a refusal's words beside its field, above the actions, while it has the
	// focus and its mark.
	test('the actions and a refusal\'s words are on screen, on a desktop and on a phone', async t => {
		for (const [name, viewport] of [['1280x800', { width: 1280, height: 800 }],
			['360x740', { width: 360, height: 740, isMobile: true, hasTouch: true }]])
			await t.test(name, async () => {
				const p = await open(server.url, viewport);
				try {
					await onScreen(p);
				} finally {
					await p.close();
					await page.bringToFront();
				}
			});

		async function onScreen(p) {
			for (const where of [0, 0.5, 1]) {
				await p.evaluate(f => scrollTo(0, f * (document.documentElement.scrollHeight - innerHeight)), where);
				await actionsOnScreen(p, `scrolled ${where}`);
			}
			await fill(p, formOf(['-t', '9000']));
			await p.evaluate(() => scrollTo(0, 0));
			await p.click('#convert');
			await p.waitForSelector('#tone-refusal');
			const seen = await p.evaluate(() => {
				const words = document.getElementById('tone-refusal').getBoundingClientRect();
				const bar = document.getElementById('actions').getBoundingClientRect();
				return { focus: document.activeElement.id, top: words.top >= 0, above: words.bottom <= bar.top,
					text: document.getElementById('tone-refusal').textContent,
					outline: getComputedStyle(document.activeElement).outlineColor };
			});
			const want = run(['-t', '9000'], '', Buffer.from('.'));
			assert.deepEqual(seen, { focus: 'tone', top: true, above: true, text: capital(want.lines[0]),
				outline: 'rgb(198, 40, 40)' });
			assert.equal(await p.$eval('#tone', e => e.getAttribute('aria-errormessage')), 'tone-refusal');
			// Put right, the words go.
			await setValue(p, '#tone', '440');
			assert.equal(await p.$('#tone-refusal'), null);
			// Playing, the character sounding is on screen, not cut off by the
			// line that shows it, once that line is full of the ones heard.
			await fill(p, formOf(['-x', '-w', '100']));
			await setValue(p, '#text', 'PARIS '.repeat(12));
			await convert(p);
			await holdWhenHeard(p, 24);
			await p.click('#play');
			await p.waitForFunction(() => window.clockHeld);
			for (const where of [0, 1]) {
				await p.evaluate(f => scrollTo(0, f * (document.documentElement.scrollHeight - innerHeight)), where);
				await markOnScreen(p, `scrolled ${where}`);
			}
			await p.click('#stop');
		}
	});

	test('a file picked stands for the text box, until Type text instead', async () => {
		await ready(page);
		await fill(page, formOf([]));
		await setValue(page, '#text', '.-');
		const visible = id => page.$eval('#' + id, e => e.closest('[hidden]') === null);
		assert.deepEqual([await visible('text'), await visible('unpick')], [true, false]);
		await (await page.$('#file')).uploadFile(path.join(EXAMPLES, 'sos.txt'));
		const size = fs.statSync(path.join(EXAMPLES, 'sos.txt')).size;
		assert.deepEqual([await visible('text'), await visible('unpick')], [false, true]);
		assert.equal(await text(page, '#source'), `Convert takes sos.txt (${size} bytes), not the text box.`);
		await page.click('#unpick');
		assert.deepEqual([await visible('text'), await visible('unpick'), await focused(page)], [true, false, 'text']);
		assert.equal(await page.$eval('#file', e => e.files.length), 0);
		await convert(page);
		const got = await download(page);
		assert.deepEqual([got.name, got.bytes.equals(nativeOutput(Buffer.from('.-'), ''))], ['morse.mid', true]);
	});

	// At 360x740, as a phone shows the page: whatever has the focus, each
	// control in turn by Tab from the first to the last, is on screen and not
	// under the actions' bar (the bar's own are on screen), in each state that
	// shows other controls or a taller bar; and so is the answer once shown.
	test('at 360x740 the focus and the answer shown are never under the actions\' bar', async t => {
		const phone = await open(server.url, { width: 360, height: 740, isMobile: true, hasTouch: true });
		const place = what => phone.evaluate(what => {
			const e = what ? document.getElementById(what) : document.activeElement;
			const r = e.getBoundingClientRect(), bar = document.getElementById('actions');
			const limit = bar.contains(e) ? innerHeight : bar.getBoundingClientRect().top;
			return { id: e.id || e.tagName, top: Math.round(r.top), bottom: Math.round(r.bottom),
				limit: Math.round(limit), body: e === document.body };
		}, what);
		const tabThrough = async () => {
			// From the top: the heading holds the focus a moment, so that Tab goes on from it.
			await phone.evaluate(() => {
				const h = document.querySelector('h1');
				h.tabIndex = -1;
				h.focus();
				h.removeAttribute('tabindex');
				scrollTo(0, 0);
			});
			const seen = [];
			for (let i = 0; i < 200; i++) {
				await phone.keyboard.press('Tab');
				const p = await place();
				if (p.body || seen.includes(p.id))
					break;
				seen.push(p.id);
				assert.ok(p.top >= 0 && p.bottom <= p.limit, `#${p.id} at ${p.top} to ${p.bottom}, the bar at ${p.limit}` +
					` (after ${seen.slice(-3, -1).join(', ')})`);
			}
			return seen;
		};
		const answerShown = async () => {
			const p = await place('answer-text');
			assert.ok(p.top >= 0 && p.bottom <= p.limit, `the answer at ${p.top} to ${p.bottom}, the bar at ${p.limit}`);
		};
		try {
			await t.test('as it starts', async () => {
				const seen = await tabThrough();
				assert.ok(seen.includes('kind') && seen.includes('practice-word-space') && seen.includes('format') &&
					seen.includes('convert'), seen.join(' '));
			});
			await t.test('a round under way, its copy box shown, a long status in the bar', async () => {
				await fill(phone, formOf(['-w', '60']));
				await setValue(phone, '#kind', 'words');
				await phone.click('#start');
				await phone.waitForSelector('#download:not([disabled])', { timeout: 30000 });
				await phone.keyboard.press('Escape');
				assert.ok((await tabThrough()).includes('copy'));
			});
			await t.test('checked, the answer shown', async () => {
				await setValue(phone, '#copy', 'ABOUT');
				await phone.evaluate(() => scrollTo(0, 0));
				await phone.click('#check');
				await phone.waitForSelector('#score:not([hidden])');
				await answerShown();
				assert.ok((await tabThrough()).includes('answer'));
			});
			await t.test('groups made, the answer shown by its button', async () => {
				await setValue(phone, '#kind', 'set');
				await phone.click('#practise');
				await phone.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
				await phone.focus('#answer');
				await phone.keyboard.press('Enter');
				await answerShown();
			});
			await t.test('plain text with a long list left out', async () => {
				await fill(phone, formOf(['-x']));
				await setValue(phone, '#text', '# '.repeat(30) + 'E');
				await convert(phone);
				await tabThrough();
			});
		} finally {
			await setValue(phone, '#kind', 'koch'); // kept for the pages after
			await phone.close();
			await page.bringToFront();
		}
	});

	// axe-core on each state that the page can be in: a violation is a fault.
	test('axe-core finds no violation in any state', async t => {
		const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
		const audit = async () => {
			await page.evaluate(axe);
			const { violations } = await page.evaluate(() => axe.run(document));
			return violations.map(v => `${v.id}: ${v.nodes.map(n => n.target.join(' ')).join(', ')}`);
		};
		const states = [
			['as it starts', async () => fill(page, formOf([]))],
			['a file picked', () => page.$('#file').then(e => e.uploadFile(path.join(EXAMPLES, 'sos.txt')))],
			['converted, with its actions', () => convert(page)],
			['practice groups made, the answer shown', async () => {
				await page.click('#practise');
				await page.click('#answer');
			}],
			['a practice round under way, its copy box shown', async () => {
				await page.click('#start');
				await page.waitForSelector('#download:not([disabled])', { timeout: 30000 });
				await setValue(page, '#copy', 'KMK');
			}],
			['a practice round checked: its score, misses, offer and history', async () => {
				await page.click('#check');
				await page.waitForSelector('#score:not([hidden])');
			}],
			['the characters of your choice, refused beside the practice panel', async () => {
				await setValue(page, '#kind', 'set');
				await setValue(page, '#charset', 'K#');
				await page.click('#practise');
				await page.waitForSelector('#charset-refusal');
			}],
			['callsigns chosen, their groups made, the pace refused beside the panel', async () => {
				await setValue(page, '#kind', 'callsigns');
				await setValue(page, '#practice-wpm', '0');
				await page.click('#practise');
				await page.click('#convert');
				await page.waitForSelector('#practice-wpm-refusal');
				await setValue(page, '#practice-wpm', '');
				await setValue(page, '#kind', 'koch');
				await setValue(page, '#charset', 'KMURES');
			}],
			['a value refused beside its field', async () => {
				await fill(page, formOf(['-n', 'H4']));
				await page.click('#convert');
				await page.waitForSelector('#note-refusal');
			}],
			['an empty text refused beside the box', async () => {
				await fill(page, formOf([]));
				await setValue(page, '#text', '');
				await page.click('#convert');
				await page.waitForSelector('#text-refusal');
			}],
			['plain text with characters left out', async () => {
				await fill(page, formOf(['-x']));
				await setValue(page, '#text', 'CQ # ~');
				await convert(page);
			}],
			['playing, the character sounding marked', async () => {
				await holdWhenHeard(page, 0);
				await page.click('#play');
				await page.waitForFunction(() => window.clockHeld);
			}],
			['a MIDI file read, its doubts listed', async () => {
				await page.click('#stop');
				await readBack(page, 'hand.mid', handKeyed().bytes, 'dropped');
			}],
			['a MIDI file refused beside the picker', () => readBack(page, 'cut.mid', SOS_90.subarray(0, 40), 'picked')],
			['every choice of speed and pitch shown', async () => {
				await page.click('#stop');
				await fill(page, formOf(['-b', '120', '-n', 'C4', '-p', '57']));
				await setValue(page, '#voice', 'other');
			}],
		];
		for (const [name, reach] of states)
			await t.test(name, async () => {
				await reach();
				assert.deepEqual(await audit(), []);
			});
		await setValue(page, '#voice', '');
	});

	// Every control's state, as the page's settings are kept (a practice
	// round's copy is not one).
	const state = p => p.$$eval('form [id]', es => es.filter(e => 'value' in e && e.type !== 'file' && e.id !== 'copy' &&
		e.tagName !== 'BUTTON' && e.tagName !== 'FIELDSET').map(e => [e.id, e.type === 'radio' || e.type === 'checkbox' ? e.checked : e.value]));

	test('a link gives the settings and the text, as does a return visit; a first visit starts on words per minute', async () => {
		const options = ['-x', '-w', '25', '-t', '600', '--repeat', '2', '--markers', '-u', '1/16', '--title', ' Mine '];
		await fill(page, formOf(options));
		await setValue(page, '#text', 'CQ DE N0CALL = <AR>');
		await setValue(page, '#wave', 'square');
		const link = page.url(), want = await state(page);
		assert.match(link, /#.*wpm=25/);
		const others = [];
		try {
			for (const url of [link, server.url]) { // the link, then this browser's memory of them
				const p = await open(url);
				others.push(p);
				assert.deepEqual(await state(p), want, url);
				await convert(p);
				const got = await download(p);
				assert.ok(got.bytes.equals(run(options, '', Buffer.from('CQ DE N0CALL = <AR>')).bytes), 'not the native bytes');
			}
			// A browser that has not been here: words per minute, plain text ready to type.
			const fresh = await chromium.browser.createBrowserContext();
			const p = await fresh.newPage();
			await p.goto(server.url);
			await p.waitForSelector('#convert:not([disabled])');
			const first = Object.fromEntries(await state(p));
			assert.deepEqual([first['by-wpm'], first.wpm, first.plain, first.text], [true, '20', true, 'SOS']);
			assert.equal(await p.$eval('#text-label', e => e.textContent), 'Text');
			await fresh.close();
		} finally {
			for (const p of others)
				await p.close();
			await page.bringToFront();
		}
		await setValue(page, '#wave', 'sine');
	});

	// The command line takes ' 20' as it is, and refuses it; a form forgives it.
	test('a value with blanks around it is taken as without them', async t => {
		for (const [options, id, typed] of [[['-w', '20'], 'wpm', ' 20 '], [['-t', '600'], 'tone', '600\t'],
			[['-n', 'C#5'], 'note', ' C#5'], [['--repeat', '2'], 'repeat', '2 '], [['-b', '90', '--meter', '3/4'], 'meter', ' 3/4 ']])
			await t.test(JSON.stringify(typed), async () => {
				await ready(page);
				await fill(page, formOf(options));
				await setValue(page, '#text', '.-');
				await setValue(page, '#' + id, typed);
				await convert(page);
				const got = await download(page);
				assert.ok(got.bytes.equals(run(options, '', Buffer.from('.-')).bytes), 'not the native bytes');
			});
	});

	test('a screenshot of the page with its file made is not blank', async () => {
		await fill(page, formOf([], '60'));
		await setValue(page, '#text', '... --- ...');
		await convert(page);
		// What a visitor sees first: the form's top, the actions' bar at the
		// foot, wherever the tests before left the page scrolled.
		await page.evaluate(() => scrollTo(0, 0));
		await screenshot(page, 'screenshot.png');
	});

	// The README's other pictures, each of a state reached as a learner
	// reaches it and checked as it is shot. [name, file, viewport, what
	// reaches and checks the state, giving the ids that the picture must show
	// and the element shot (the viewport if none)]
	const PHONE = { width: 360, height: 740, isMobile: true, hasTouch: true };
	const SHOTS = [
		['playing, the character sounding marked', 'screenshot-playing.png', { width: 1280, height: 800 }, async p => {
			await fill(p, formOf(['-x', '-w', '40']));
			await setValue(p, '#text', 'CQ CQ CQ DE N0CALL N0CALL PSE K '.repeat(2));
			await convert(p);
			// The line full of the characters heard: the mark stays where it is.
			await holdWhenHeard(p, 24);
			await p.click('#play');
			await p.waitForFunction(() => window.clockHeld);
			await markOnScreen(p, 'playing');
			// Marked by a colour of its own, which the picture must show on it.
			const [mark, bar] = await p.evaluate(() => ['sounding', 'actions'].map(id =>
				getComputedStyle(document.getElementById(id)).backgroundColor));
			assert.ok(/^rgb\(/.test(mark) && mark !== bar, `the mark ${mark} on the bar's ${bar}`);
			return { ids: ['sounding'] };
		}],
		['practice groups from a seed, the answer shown', 'screenshot-practice.png', { width: 800, height: 1200 }, async p => {
			const other = await groupsOf(p, 7, 12346), groups = await groupsOf(p, 7, 12345);
			assert.notEqual(groups, other, 'another seed, the same groups');
			// A page in the background answers no click: each in front in turn.
			await page.bringToFront();
			assert.equal(await groupsOf(page, 7, 12345), groups, 'another page, other groups for the seed');
			await p.bringToFront();
			assert.deepEqual(groups.split(' ').map(g => [g.length, [...g].every(c => KOCH.slice(0, 8).includes(c))]),
				Array(12).fill([4, true]));
			assert.equal(await text(p, '#source'),
				'Convert takes 12 groups of lesson 7 (K M U R E S N A), seed 12345, as plain text.');
			await p.$eval('[data-practice]', e => e.scrollIntoView({ block: 'start' }));
			return { ids: ['seed', 'answer', 'answer-text'], shot: '[data-practice]' };
		}],
		['a phone, its file made, the actions\' bar in view', 'screenshot-phone.png', PHONE, async p => {
			await fill(p, formOf([], '60'));
			await setValue(p, '#text', '... --- ...');
			await convert(p);
			await actionsOnScreen(p, 'on a phone');
			return { ids: ['actions', 'convert', 'play', 'download', 'status'] };
		}],
	];

	test('a screenshot of the page playing, practising and on a phone shows that state', async t => {
		for (const [name, file, viewport, reach] of SHOTS)
			await t.test(name, async () => {
				const p = await open(server.url, viewport);
				try {
					const { ids, shot } = await reach(p);
					const png = await screenshot(p, file, shot && await p.$(shot));
					await inScreenshot(p, png, ids, shot);
					assert.deepEqual(p.errors, []);
				} finally {
					await p.click('#stop').catch(() => {});
					await p.close();
					await page.bringToFront();
				}
			});
	});
});

// An edit while the file plays makes it again, and the new file plays on
// from the same place. A test can hold a conversion's file back (probe()),
// and the player's start records where each file is played from, and where
// the one before was.
describe('an edit while the file plays', () => {
	let page;
	before(async () => {
		page = await chromium.browser.newPage();
		page.errors = [];
		page.downloads = 0;
		page.on('pageerror', e => page.errors.push(e.message));
		await page.evaluateOnNewDocument(probe);
		await page.goto(server.url);
		await page.waitForSelector('#convert:not([disabled])');
		await page.evaluate(() => {
			window.starts = [];
			const start = DahtonePlayer.Player.prototype.start;
			DahtonePlayer.Player.prototype.start = function (from = 0) {
				const last = window.last;
				starts.push({ from, before: last ? last.position() : null });
				window.last = this;
				return start.call(this, from);
			};
		});
	});
	after(async () => {
		assert.deepEqual(page.errors, []);
		await page.close();
	});

	const observe = () => observeMarks(page);
	// The k for which marks are the lyrics up to the k-th, then from the k-th
	// again (the character sounding when the new file came), or -1.
	const again = (marks, lyrics) => lyrics.findIndex((_, k) =>
		JSON.stringify(marks) === JSON.stringify([...lyrics.slice(0, k + 1), ...lyrics.slice(k)]));
	// Where each file was played from, once the new one plays.
	const starts = async () => {
		await page.waitForFunction(() => starts.length === 2);
		return page.evaluate(() => window.starts);
	};

	const OPTIONS = ['-x', '-w', '30'], TEXT = 'PARIS PARIS PARIS';
	const lyrics = midi.notes(run(OPTIONS, '', Buffer.from(TEXT)).bytes).lyrics.map(l => l.text);
	// [name, the edit, the options and text whose file downloads once the
	// edit is made (after what the page does then, for a refusal), what the
	// page does then]
	const CASES = [
		['at another speed, from the same character', () => setValue(page, '#wpm', '40'),
			[['-x', '-w', '40'], TEXT], async () => {
				await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
				const k = again(await page.evaluate(() => marks), lyrics);
				assert.ok(k >= 2, 'not on from the character sounding');
			}],
		['with no Lyrics in the new file, from the same time', () => setValue(page, '#lyrics', 'off'),
			[['-x', '-w', '30', '--lyrics', 'off'], TEXT], async () => {
				const [, s] = await starts();
				assert.ok(s.from > 0.5 && Math.abs(s.from - s.before) < 0.05, JSON.stringify(s));
			}],
		['the character gone, from the same time, at most the new end', () => setValue(page, '#text', 'E'),
			[OPTIONS, 'E'], async () => {
				const [, s] = await starts(), end = midi.notes(run(OPTIONS, '', Buffer.from('E')).bytes).end;
				assert.ok(s.before > end, JSON.stringify(s));
				assert.ok(Math.abs(s.from - end) < 1e-6, `from ${s.from}, not the end at ${end}`);
				await page.waitForSelector('#stop[disabled]');
			}],
		['paused, it stays paused at the place', async () => {
			await page.click('#pause');
			await setValue(page, '#wpm', '40');
		}, [['-x', '-w', '40'], TEXT], async () => {
			assert.equal((await starts()).length, 2);
			assert.deepEqual(await page.$eval('#pause', e => e.getAttribute('aria-pressed')), 'true');
			const held = await heldPlace(page);
			assert.deepEqual(await heldPlace(page), held, 'the clock or the marks went on while paused');
			await page.click('#pause');
			await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
			assert.ok(again(await page.evaluate(() => marks), lyrics) >= 2, 'not on from the place');
		}],
		['a value refused: the file plays on, the refusal beside its field', async () => {
			await page.focus('#text');
			await setValue(page, '#wpm', '2x');
			await page.waitForSelector('#wpm-refusal');
		}, [OPTIONS, TEXT], async () => {
			assert.equal(await text(page, '#wpm-refusal'), capital(run(['-w', '2x'], '', Buffer.from('.')).lines[0]));
			assert.equal(await focused(page), 'text', 'the focus taken from the typing');
			await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
			assert.deepEqual(await page.evaluate(() => marks), lyrics, 'the file did not play on');
			assert.equal(await page.evaluate(() => starts.length), 1);
			await setValue(page, '#wpm', '30');
			await convert(page);
		}],
		// The first file is held back until the second edit has been made: it
		// must never be played nor downloaded.
		['edited twice, the later file only', async () => {
			await page.evaluate(() => (window.held = []));
			await setValue(page, '#wpm', '25');
			await page.waitForFunction(() => held.length === 1);
			assert.equal(await page.$eval('#convert', e => e.disabled), true, 'Convert while busy');
			await setValue(page, '#wpm', '40');
			await page.waitForFunction(() => held.length === 2);
			await page.evaluate(() => {
				const files = held;
				held = null;
				files.forEach(f => f());
			});
		}, [['-x', '-w', '40'], TEXT], async () => {
			await page.waitForSelector('#stop[disabled]', { timeout: 30000 });
			assert.equal((await starts()).length, 2);
			assert.ok(again(await page.evaluate(() => marks), lyrics) >= 2, 'not on from the place');
		}],
	];
	for (const [name, edit, [options, input], then] of CASES)
		test(name, async () => {
			await ready(page);
			await page.evaluate(() => ((window.starts = []), (window.last = null), (window.held = null)));
			await fill(page, formOf(OPTIONS));
			await setValue(page, '#text', TEXT);
			await convert(page);
			await observe();
			await page.click('#play');
			await page.waitForFunction(() => marks.length >= 3);
			await edit();
			const file = async () => {
				await page.waitForSelector('#download:not([disabled])');
				const got = await download(page);
				assert.ok(got.bytes.equals(run(options, '', Buffer.from(input)).bytes), 'not the file for the edit');
			};
			const refused = name.startsWith('a value refused');
			if (!refused)
				await file();
			await then();
			if (refused)
				await file();
			await page.click('#stop').catch(() => {});
		});
});
