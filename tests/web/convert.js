// convert: `node convert.js SITE IN OUT [SPEED]` converts as `dahtone IN OUT [SPEED]`, with a page's build.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const [site, input, output, speed] = process.argv.slice(2);
const { load } = require(path.resolve(site, 'converter.js'));
load(require(path.resolve(site, 'dahtone-core.js'))).then(c => {
	const values = speed === undefined ? {} : { tempo: c.tempoForSpeed(speed) };
	fs.writeFileSync(output, c.convert(fs.readFileSync(input), values));
}).catch(error => {
	console.error('convert: ' + error.message);
	process.exit(1);
});
