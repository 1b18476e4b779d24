// Validates glTF and GLB files with the glTF validator. Prints, per file,
// "{path} errors {n} warnings {n}", then one line per error message. No
// external resource is ever loaded: a file that names one fails.
'use strict';
const fs = require('node:fs');
const validator = require('gltf-validator');

async function main() {
  for (const path of process.argv.slice(2)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(path)), {
      uri: path,
      externalResourceFunction: (uri) => Promise.reject(new Error('external resource ' + uri)),
    });
    const issues = report.issues;
    console.log(`${path} errors ${issues.numErrors} warnings ${issues.numWarnings}`);
    for (const m of issues.messages) {
      if (m.severity === 0) console.log(`  ${m.code} ${m.pointer || ''}: ${m.message}`);
    }
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
