// options: rows of the command line's options as the page's form texts, and the native build run on them.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const NATIVE = process.env.DAHTONE_NATIVE;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dahtone-options-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

// The texts of the page's form, as it starts: program null is its first
// voice, which gives none.
const START = {
	speedBy: 'speed', speed: '60', wpm: '20', bpm: '120', farnsworth: '', pitchBy: 'tone',
	tone: '440', note: 'A4', program: null, velocity: '100', plain: false, unit: '', meter: '',
	'letter-gap': '', 'word-gap': '', align: '', channel: '', 'dash-note': '', 'dash-velocity': '',
	gate: '', title: '', lyrics: 'utf-8', repeat: '', markers: false, format: '0',
	alphabet: 'latin', standard: 'paris', weight: '', 'speed-ramp': '', 'ramp-farnsworth': '',
	commands: false,
};

// The form's field for each option that has one field, by the command line's spelling.
const FIELD_OF = {
	'-f': 'farnsworth', '-p': 'program', '-v': 'velocity', '-u': 'unit', '-c': 'channel',
	'--meter': 'meter', '--letter-gap': 'letter-gap', '--word-gap': 'word-gap', '--align': 'align',
	'--dash-note': 'dash-note', '--dash-velocity': 'dash-velocity', '--gate': 'gate',
	'--title': 'title', '--lyrics': 'lyrics', '--repeat': 'repeat', '--format': 'format',
	'--alphabet': 'alphabet', '--standard': 'standard', '--weight': 'weight',
	'--ramp': 'speed-ramp', '--ramp-farnsworth': 'ramp-farnsworth',
};

// The form that a row of options and a speed operand ('' for none) stand for.
function formOf(options, speed = '') {
	const form = { ...START, speed };
	for (let i = 0; i < options.length; i++) {
		const flag = options[i], value = options[i + 1];
		if (flag === '-x' || flag === '--markers' || flag === '--commands') {
			form[{ '-x': 'plain', '--markers': 'markers', '--commands': 'commands' }[flag]] = true;
			continue;
		}
		i++;
		if (flag === '-w')
			Object.assign(form, { speedBy: 'wpm', wpm: value });
		else if (flag === '-b')
			Object.assign(form, { speedBy: 'bpm', bpm: value });
		else if (flag === '-t')
			Object.assign(form, { pitchBy: 'tone', tone: value });
		else if (flag === '-n')
			Object.assign(form, { pitchBy: 'note', note: value });
		else if (flag in FIELD_OF)
			form[FIELD_OF[flag]] = value;
		else
			throw new Error('the form has no field for ' + flag);
	}
	return form;
}

// `dahtone OPTIONS FILE - [SPEED]` on the bytes as a file: its status, file
// and message lines, each less its "dahtone: FILE:" or "dahtone: ".
function run(options, speed, input) {
	const file = path.join(scratch, 'in.txt');
	fs.writeFileSync(file, input);
	const args = [...options, file, '-', ...(speed === '' ? [] : [speed])];
	const r = spawnSync(NATIVE, args, { maxBuffer: 1 << 30 });
	const lines = r.stderr.toString().split('\n').filter(Boolean).map(line => {
		for (const prefix of ['dahtone: ' + file + ':', 'dahtone: '])
			if (line.startsWith(prefix))
				return line.slice(prefix.length).trimStart();
		return line;
	});
	return { status: r.status, bytes: r.stdout, lines };
}

module.exports = { START, formOf, run };
