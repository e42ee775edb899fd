// worker.js: converts off the page's thread with the same converter, and posts its progress; reads
// the Morse back out of a MIDI file there too. tools/build-web puts it after dahtone-core.js and
// converter.js into the one text that the page starts a worker from.
'use strict';
(function () {
	const loaded = DahtoneConverter.load();
	loaded.then(() => self.postMessage({ ready: true }),
		error => self.postMessage({ ready: false, error: { message: error.message, code: null } }));

	// { input: the bytes' ArrayBuffer, values, name } in; progress, then the
	// file's bytes (handed over, not copied) or the error, out. Or { decode:
	// a MIDI file's ArrayBuffer, name, alphabet } in, and what decode() reads, out.
	self.onmessage = async ({ data: { input, values, name, decode, alphabet } }) => {
		try {
			const c = await loaded;
			if (decode) {
				const decoded = c.decode(new Uint8Array(decode), name, alphabet);
				self.postMessage({ decoded, heap: c.core.HEAPU8.length });
				return;
			}
			let shown = 0;
			const result = await c.convertInSlices(new Uint8Array(input), values, name, {
				progress: fraction => {
					if (fraction - shown >= 0.01) {
						shown = fraction;
						self.postMessage({ progress: fraction });
					}
				},
			});
			self.postMessage({ result, heap: c.core.HEAPU8.length }, [result.bytes.buffer]);
		} catch (error) {
			self.postMessage({ error: { message: error.message, code: error.code ?? null } });
		}
	};
})();
