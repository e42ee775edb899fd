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

const SITE = path.resolve(process.env.WEB_SITE);
const NATIVE = process.env.DAHTONE_NATIVE, EXAMPLES = process.env.EXAMPLES;
const SCREENSHOTS = (process.env.WEB_SCREENSHOTS || '').split(':').filter(Boolean);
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
	['', ['60']],
	['-.-. --.-\r\n.-.\r\n', ['7']],
	['x.y-z \u00e9\u2014 \u00b7\u2022 ..', ['120']],
	['.' + ' '.repeat(3000001) + '-', ['1', '50000001']],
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

// Presses Convert and waits for its file, or fails with the page's words.
async function convert(page) {
	await page.click('#convert');
	await page.waitForSelector('#download:not([disabled]), #error:not([hidden])');
	const error = await page.$eval('#error', e => (e.hidden ? '' : e.textContent));
	assert.equal(error, '', 'the page says');
}

function text(page, selector) {
	return page.$eval(selector, e => e.value ?? e.textContent);
}

function focused(page) {
	return page.evaluate(() => document.activeElement.id);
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

// A fresh page that records every request it makes and every error it throws.
async function open(url, viewport = { width: 800, height: 900 }) {
	const page = await chromium.browser.newPage();
	page.requests = [];
	page.errors = [];
	page.on('request', r => page.requests.push(r.url()));
	page.on('pageerror', e => page.errors.push(e.message));
	await page.setViewport(viewport);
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
			for (const u of UPLOADS) {
				await (await page.$('#file')).uploadFile(u.file);
				for (const speed of SPEEDS)
					await t.test(`${u.name} at speed ${speed}`, async () => {
						await setValue(page, '#speed', speed);
						await convert(page);
						const got = await downloads.next(() => page.click('#download'));
						assert.equal(got.name, u.want);
						assert.ok(got.bytes.equals(nativeOutput(u.file, speed)), 'not the native bytes');
					});
			}
		});

		test('typed text downloads as the native build converts it', async t => {
			for (const [text, speeds] of TYPED)
				for (const speed of speeds)
					await t.test(`${JSON.stringify(text.slice(0, 20))} (${text.length} characters) ` +
						`at speed ${JSON.stringify(speed)}`, async () => {
						await setValue(page, '#text', text);
						await setValue(page, '#speed', speed);
						await convert(page);
						const got = await downloads.next(() => page.click('#download'));
						assert.equal(got.name, 'morse.mid');
						const want = nativeOutput(Buffer.from(text), speed);
						assert.ok(got.bytes.equals(want), 'not the native bytes');
					});
		});

		test('the keyboard alone types, converts and downloads', async () => {
			await setValue(page, '#text', '');
			await page.focus('#text');
			await page.keyboard.type('-.-. --.-');
			const stops = [];
			for (let i = 0; i < 2; i++) {
				await page.keyboard.press('Tab');
				stops.push(await focused(page));
			}
			assert.deepEqual(stops, ['file', 'speed']);
			await page.keyboard.down('Control');
			await page.keyboard.press('a');
			await page.keyboard.up('Control');
			await page.keyboard.type('104');
			await page.keyboard.press('Enter'); // submits the form: Convert
			await page.waitForSelector('#download:not([disabled])');
			stops.length = 0;
			for (let i = 0; i < 3; i++) {
				await page.keyboard.press('Tab');
				stops.push(await focused(page));
			}
			assert.deepEqual(stops, ['convert', 'play', 'download']);
			const got = await downloads.next(() => page.keyboard.press('Enter'));
			assert.ok(got.bytes.equals(nativeOutput(Buffer.from('-.-. --.-'), '104')), 'not the native bytes');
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

const RATE = 22050;   // samples a second of the offline render
const EDGE = 0.002;   // seconds left out at each end of a note or a gap
const WINDOW = 0.005; // seconds a loudness is measured over

// The page's player on a file's bytes, rendered by an OfflineAudioContext.
function render(page, bytes, seconds) {
	return page.evaluate(async (data, rate, frames) => {
		const context = new OfflineAudioContext(1, frames, rate);
		new DahtonePlayer.Player(context, new Uint8Array(data)).start();
		return Array.from((await context.startRendering()).getChannelData(0));
	}, [...bytes], RATE, Math.ceil(seconds * RATE));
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

describe('the page served, played and looked at', () => {
	let page;
	before(async () => (page = await open(server.url)));
	after(async () => {
		assert.deepEqual(page.errors, []);
		await page.close();
	});

	test('the words per minute beside the speed are 0.192 x the speed it gives', async () => {
		// Speeds 1 and 2 get the largest tempo, 50,000,001 the smallest.
		for (const [speed, wpm] of [['60', '11.52'], ['', '11.52'], ['104', '19.97'], ['7x', '1.34'],
			[' 156', '29.95'], ['2', '0.57'], ['-5', '11.52'], ['50000001', '9600000.00']]) {
			await setValue(page, '#speed', speed);
			assert.equal(await text(page, '#wpm'), wpm + ' words per minute', JSON.stringify(speed));
		}
	});

	test('the player sounds every note, on time and at its pitch, and nothing between', async t => {
		const paris = fs.readFileSync(path.join(EXAMPLES, 'paris.txt'), 'latin1');
		for (const [name, input, speed, options, hz] of [
			['SOS at speed 60', '... --- ...\n', '60', [], 440],
			['PARIS at speed 120', paris, '120', [], 440],
			['a dot and a dash at 500 Hz', '.-  .', '104', ['--tone=500'], 500],
		])
			await t.test(name, async () => {
				const bytes = nativeOutput(Buffer.from(input), speed, options);
				const song = midi.notes(bytes);
				// The notes are the text's dots and dashes: a unit, 6.25 s / speed, and three.
				const units = song.notes.map(n => (n.off - n.on) / (6.25 / Number(speed)));
				assert.deepEqual(units.map(u => Math.round(u * 1000) / 1000),
					[...input].filter(c => '.-'.includes(c)).map(c => (c === '.' ? 1 : 3)));
				const tail = 0.3;
				checkSound(await render(page, bytes, song.end + tail), song.notes, song.end + tail, hz);
			});
	});

	test('Play sounds the file until Stop or its end; Stop hands the focus back', async () => {
		await setValue(page, '#text', '.-');
		await setValue(page, '#speed', '120');
		await convert(page);
		await page.click('#play');
		assert.equal(await page.$eval('#stop', e => e.disabled), false);
		await page.click('#stop');
		assert.equal(await page.$eval('#stop', e => e.disabled), true);
		assert.equal(await focused(page), 'play');
		await page.click('#play');
		await page.waitForSelector('#stop[disabled]'); // the file's end
	});

	test('every control has a label, and a phone needs no sideways scrolling', async () => {
		const phone = await open(server.url, { width: 360, height: 740, isMobile: true, hasTouch: true });
		const controls = await phone.$$('input, textarea, button, select');
		const names = {};
		for (const c of controls) {
			const node = await phone.accessibility.snapshot({ root: c, interestingOnly: false });
			names[await c.evaluate(e => e.id)] = node.name;
		}
		assert.deepEqual(names, {
			text: 'Morse code', file: 'Or a text file', speed: 'Speed', convert: 'Convert',
			play: 'Play', stop: 'Stop', download: 'Download',
		});
		const widest = await phone.evaluate(() => Math.max(document.documentElement.scrollWidth,
			...[...document.querySelectorAll('main *')].map(e => e.getBoundingClientRect().right)));
		assert.ok(widest <= 360, `${widest} px wide`);
		await phone.close();
	});

	test('a screenshot of the page with its file made is not blank', async () => {
		await setValue(page, '#text', '... --- ...');
		await setValue(page, '#speed', '60');
		await convert(page);
		const png = await page.screenshot({ fullPage: true });
		SCREENSHOTS.forEach(file => fs.writeFileSync(file, png));
		const blank = await chromium.browser.newPage();
		const { colours, commonest } = await blank.evaluate(async data => {
			const image = await createImageBitmap(await (await fetch('data:image/png;base64,' + data)).blob());
			const canvas = new OffscreenCanvas(image.width, image.height), g = canvas.getContext('2d');
			g.drawImage(image, 0, 0);
			const px = new Uint32Array(g.getImageData(0, 0, image.width, image.height).data.buffer);
			const counts = new Map();
			px.forEach(p => counts.set(p, (counts.get(p) || 0) + 1));
			return { colours: counts.size, commonest: Math.max(...counts.values()) / px.length };
		}, png.toString('base64'));
		await blank.close();
		assert.ok(colours > 2 && commonest < 0.98, `${colours} colours, the commonest on ${commonest}`);
	});
});
