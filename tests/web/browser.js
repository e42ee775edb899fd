// browser: headless chromium through puppeteer-core, a static server on 127.0.0.1, and downloads.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// Serves the files of one folder, and nothing outside it, on an ephemeral port.
async function serve(root) {
	root = path.resolve(root);
	const server = http.createServer((req, res) => {
		let file = path.join(root, decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname));
		if (file === root + path.sep)
			file += 'index.html';
		if (!file.startsWith(root + path.sep))
			return res.writeHead(404).end();
		fs.readFile(file, (err, data) => {
			if (err)
				return res.writeHead(404).end();
			res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
			res.end(data);
		});
	});
	await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
	return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Debian's chromium, headless, with a profile of its own and nothing that
// reaches out on its own. Only root needs the sandbox off.
async function launch() {
	const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dahtone-chromium-'));
	const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
		'--disable-background-networking', '--disable-component-update', '--disable-sync',
		`--user-data-dir=${profile}`];
	if (process.getuid?.() === 0)
		args.push('--no-sandbox');
	const browser = await puppeteer.launch({
		executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
		headless: true, args, userDataDir: profile,
	});
	const close = async () => {
		await browser.close();
		fs.rmSync(profile, { recursive: true, force: true });
	};
	return { browser, close };
}

// Files the pages download, saved under their guid; next() waits for the
// download that the caller's action starts, and gives its name and bytes.
class Downloads {
	static async open(browser) {
		const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dahtone-downloads-'));
		const cdp = await browser.target().createCDPSession();
		await cdp.send('Browser.setDownloadBehavior',
			{ behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
		return new Downloads(cdp, dir);
	}

	constructor(cdp, dir) {
		this.dir = dir;
		this.names = new Map();
		this.ended = null;
		cdp.on('Browser.downloadWillBegin', e => this.names.set(e.guid, e.suggestedFilename));
		cdp.on('Browser.downloadProgress', e => e.state !== 'inProgress' && this.ended?.(e));
	}

	// Runs action, then waits for the download that it started to end: a
	// download that never starts fails the test rather than hanging it.
	async next(action) {
		let timer;
		const ended = new Promise((resolve, reject) => {
			this.ended = resolve;
			timer = setTimeout(() => reject(new Error('no download ended')), 60000);
		});
		await action();
		const e = await ended.finally(() => clearTimeout(timer));
		this.ended = null;
		if (e.state !== 'completed')
			throw new Error('the download was ' + e.state);
		const file = path.join(this.dir, e.guid);
		const bytes = fs.readFileSync(file);
		fs.rmSync(file);
		return { name: this.names.get(e.guid), bytes };
	}

	close() {
		fs.rmSync(this.dir, { recursive: true, force: true });
	}
}

module.exports = { serve, launch, Downloads };
