// Shared pieces of the real-browser checks: launching the system's Chromium and the line protocol
// with the C++ test that started the server.
//
// Protocol, one line each way:
//   the check prints  "ASK <session key> <session id>"  and reads one line back: that session
//   value as text (empty when there is none), read by the test from the server's own session store
//   (this is how a check learns the sign-in code it cannot read off the picture);
//   the check prints  "SESSION <id>"  whenever it wants the test to know its session cookie;
//   "FAIL <why>" and a non-zero exit code report a failed check; exit code 0 means it passed.
'use strict';

const readline = require('readline');
const { chromium } = require('playwright-core');

const SESSION_COOKIE = 'KESTROSESSION';

// Flags that keep a headless run quiet and local: no GPU, no QUIC, no first-run pages, no
// background traffic. playwright-core makes a fresh profile for each launch itself.
const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function chromiumPath() {
  if (process.env.KESTRO_CHROMIUM) return process.env.KESTRO_CHROMIUM;
  const fs = require('fs');
  const path = require('path');
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) {
        // not here
      }
    }
  }
  throw new Error('no chromium on PATH (or set KESTRO_CHROMIUM)');
}

async function launch() {
  return chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS, headless: true });
}

const input = readline.createInterface({ input: process.stdin });
const pendingLines = [];
const waiters = [];
input.on('line', (line) => {
  if (waiters.length) waiters.shift()(line);
  else pendingLines.push(line);
});
input.on('close', () => {
  while (waiters.length) waiters.shift()(null);
});

function readLine() {
  if (pendingLines.length) return Promise.resolve(pendingLines.shift());
  return new Promise((resolve) => waiters.push(resolve));
}

async function sessionId(context) {
  const cookies = await context.cookies();
  const c = cookies.find((x) => x.name === SESSION_COOKIE);
  return c ? c.value : '';
}

// The value of `key` in the browser context's session, asked of the test over the protocol.
async function askSession(context, key) {
  const id = await sessionId(context);
  if (!id) throw new Error('the browser holds no session cookie');
  process.stdout.write(`SESSION ${id}\n`);
  return askSessionOf(id, key);
}

function check(condition, why) {
  if (!condition) throw new Error(why);
}

// A console-sized page whose script errors are collected in `errors` and whose alerts and
// confirms are recorded in `alerts` and accepted, as an administrator clicking OK would.
async function openWatchedPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  const alerts = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('dialog', (d) => {
    alerts.push(d.message());
    d.accept();
  });
  return { context, page, errors, alerts };
}

// Signs in through the form as an administrator: waits for the code picture, learns its code from
// the test, fills the fields (typed key by key when `typed`, as a person would) and submits, then
// waits for the console frame to load. Returns the session id the form was posted with.
async function signIn(context, page, baseUrl, { typed = false } = {}) {
  await page.goto(`${baseUrl}/Manage/index.asp`);
  await page.waitForFunction(() => {
    const img = document.querySelector('img[src="CODE.ASP"]');
    return img && img.complete && img.naturalWidth > 0;
  });
  const code = await askSession(context, 'GetCode');
  check(/^[0-9]{4}$/.test(code), `no code in the session (${code})`);
  const formSession = await sessionId(context);
  const enter = (name, text) => {
    const field = page.locator(`input[name="${name}"]`);
    return typed ? field.pressSequentially(text) : field.fill(text);
  };
  await enter('a', 'admin');
  await enter('b', 'Secret123');
  await enter('coder', code);
  await Promise.all([
    page.waitForURL(/\?action=Frame$/),
    page.locator('input[name="Submit"]').click(),
  ]);
  await page.waitForLoadState('load');
  return formSession;
}

// The value of `key` in the session named `id`, whatever cookie the browser holds now.
async function askSessionOf(id, key) {
  process.stdout.write(`ASK ${key} ${id}\n`);
  const answer = await readLine();
  if (answer === null) throw new Error('the test closed the protocol');
  return answer;
}

// Runs `action` and waits until `frame` has navigated to an address matching `url` and loaded (an
// answer's script may lead back to the address being shown, so the frame's own address says nothing
// until the next navigation).
async function navigateFrame(frame, url, action) {
  await Promise.all([
    frame.page().waitForEvent('framenavigated', { predicate: (f) => f === frame && url.test(f.url()) }),
    action(),
  ]);
  await frame.waitForLoadState('load');
}

// Runs `body(browser, baseUrl)` with a launched browser and turns the outcome into the exit code.
function run(body) {
  const baseUrl = (process.argv[2] || '').replace(/\/$/, '');
  (async () => {
    let browser;
    try {
      check(baseUrl.startsWith('http://'), 'usage: node <check>.js <base-url>');
      browser = await launch();
      await body(browser, baseUrl);
      process.stdout.write('PASS\n');
      process.exitCode = 0;
    } catch (e) {
      process.stdout.write(`FAIL ${String(e && e.message ? e.message : e).replace(/\n/g, ' ')}\n`);
      process.exitCode = 1;
    } finally {
      if (browser) await browser.close().catch(() => {});
      input.close();
    }
  })();
}

module.exports = {
  run, launch, askSession, askSessionOf, sessionId, openWatchedPage, signIn, navigateFrame, check,
  SESSION_COOKIE,
};
