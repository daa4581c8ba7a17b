// The page's script, as the build bundled it, loaded into a bare context with
// just enough of a window and a document to start: it must load without an
// error and leave on the window no name but the test door it opens.
//   node page_globals_test.mjs <bundled main.js>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const ALLOWED = ['__lanxi_page'];

const script = readFileSync(process.argv[2], 'utf8');
const heard = [];
const context = vm.createContext({
  document: { addEventListener: (type) => heard.push(type) },
});
vm.runInContext('var window = globalThis;', context);
const before = new Set(Object.getOwnPropertyNames(context));
vm.runInContext(script, context, { filename: 'main.js' });
const added = Object.getOwnPropertyNames(context).filter((name) => !before.has(name));

assert.deepEqual(added.sort(), ALLOWED, 'the page defines globals beyond its test door');
assert.deepEqual(heard, ['DOMContentLoaded'], 'the page waits for its document before it starts');
console.log('page.globals: only ' + ALLOWED.join(', ') + ' added');
