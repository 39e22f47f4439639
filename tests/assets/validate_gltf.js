// Runs the Khronos glTF validator over the files named on the command line and fails when any
// of them has an error. Usage: node validate_gltf.js [--resources-beside] VALIDATOR_DIR FILE...
// Without the option a file may name no external resource (the GLBs we write need none); with it,
// the buffers and images a file names are read from the file's own folder.
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const args = process.argv.slice(2);
  const beside = args[0] === '--resources-beside';
  const [validatorDir, ...files] = beside ? args.slice(1) : args;
  const validator = require(path.resolve(validatorDir));
  if (files.length === 0) throw new Error('no file to validate');
  let failed = 0;
  for (const file of files) {
    const folder = path.dirname(file);
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      uri: path.basename(file),
      externalResourceFunction: (uri) =>
        beside ? fs.promises.readFile(path.join(folder, decodeURIComponent(uri))).then((data) => new Uint8Array(data))
               : Promise.reject(new Error('no external resources')),
    });
    const issues = report.issues;
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings`);
    for (const message of issues.messages) {
      if (message.severity === 0) console.log(`  ${message.code} ${message.pointer || ''}: ${message.message}`);
    }
    if (issues.numErrors !== 0) ++failed;
  }
  console.log(`${files.length - failed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
