// node_test: the wasm build against the native one, byte for byte, on test_targets' corpus.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const site = process.env.WEB_SITE, native = process.env.DAHTONE_NATIVE;
const corpus = JSON.parse(fs.readFileSync(path.join(process.env.WEB_CORPUS, 'corpus.json')));
const { load } = require(path.resolve(site, 'converter.js'));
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

// 716 million dots make a track of 6 bytes a dot: past the 4 GiB of its length field.
test('a track too long for a MIDI file is refused in words', async () => {
	const c = await converter;
	assert.throws(() => c.convert(Buffer.alloc(716e6, '.'), {}),
		{ code: 1, message: /too long for a MIDI file/ });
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
		{ text: 257 }])
		assert.throws(() => c.convert(Buffer.from('.'), values), { code: 3 }, JSON.stringify(values));
	assert.throws(() => c.convert(Buffer.from('.'), { colour: 1 }), TypeError);
});
