// worker-source: writes the converter worker's script, the files given run together, as one text
// that the page starts its worker from: node worker-source.js OUT FILE...
'use strict';
const fs = require('fs'), [out, ...parts] = process.argv.slice(2);
const text = parts.map(f => fs.readFileSync(f, 'utf8')).join('\n');
fs.writeFileSync(out, '// worker-source: the converter worker\'s script, made by ' +
	'tools/build-web.\nglobalThis.DAHTONE_WORKER_SOURCE = ' + JSON.stringify(text) + ';\n');
