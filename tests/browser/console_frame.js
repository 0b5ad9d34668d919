// Signs in through the sign-in form (typing the code the test reads from the server's session) and
// checks the console frame: the accordion menu, the column switch, the clock, the content frame
// with the welcome page and its fitted height, and the top bar's sign-out.
//
// Usage: node console_frame.js <base-url>; KESTRO_SCREENSHOT names the picture of the frame to save.
'use strict';

const { run, askSession, askSessionOf, sessionId, check, signIn } = require('./harness');

// The nine menu groups: content cell and picture.
const GROUPS = [
  ['Content01', 'I1'],
  ['Content015', 'I15'],
  ['Content010', 'I20'],
  ['Content19', 'I19'],
  ['Content011', 'I11'],
  ['Content017', 'I17'],
  ['Content013', 'I13'],
  ['Content014', 'I14'],
  ['Content016', 'I16'],
];

// Which groups are open, and which pictures show the open state.
async function menuState(page) {
  return page.evaluate((groups) => groups.map(([cell, pic]) => ({
    open: getComputedStyle(document.getElementById(cell)).display !== 'none',
    up: document.getElementById(pic).getAttribute('src') === 'images/menu_title_up.gif',
  })), GROUPS);
}

async function expectOpen(page, openIndex, when) {
  const state = await menuState(page);
  state.forEach((g, i) => {
    const should = i === openIndex;
    check(g.open === should, `${when}: group ${i + 1} is ${g.open ? 'open' : 'closed'}`);
    check(g.up === should, `${when}: group ${i + 1} shows the ${g.up ? 'open' : 'closed'} picture`);
  });
}

async function clickGroup(page, index) {
  await page.locator(`tr.hand[onclick*="'${GROUPS[index][0]}'"]`).click();
}

async function checkMenu(page) {
  await expectOpen(page, -1, 'at start');
  await clickGroup(page, 0);
  await expectOpen(page, 0, 'group 1 opened');
  await clickGroup(page, 1);
  await expectOpen(page, 1, 'group 2 opened after group 1');
  await clickGroup(page, 1);
  await expectOpen(page, -1, 'group 2 clicked again');
}

async function checkColumnSwitch(page) {
  const state = () => page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('left')).display !== 'none',
    src: document.getElementById('arrow').getAttribute('src'),
  }));
  const arrow = page.locator('#arrow');
  let s = await state();
  check(s.shown && s.src === 'images/control_switch_up.gif', 'menu column not shown at start');
  await arrow.click();
  s = await state();
  check(!s.shown, 'the switch did not hide the menu column');
  check(s.src === 'images/control_switch_down.gif', `switch picture after hiding: ${s.src}`);
  await arrow.click();
  s = await state();
  check(s.shown && s.src === 'images/control_switch_up.gif', 'the switch did not restore the column');
}

async function checkClock(page) {
  await page.waitForFunction(() => {
    const cell = document.getElementById('DateTime');
    return / 星期[日壹贰叁肆伍陆]$/.test(cell.textContent);
  }, null, { timeout: 2000 });
  const clock = await page.evaluate(() => {
    const cell = document.getElementById('DateTime');
    return {
      text: cell.textContent,
      elements: cell.children.length,
      weekday: '日壹贰叁肆伍陆'.charAt(new Date().getDay()),
    };
  });
  check(clock.elements === 0, 'the clock cell holds more than its text');
  check(clock.text.endsWith(` 星期${clock.weekday}`), `clock text "${clock.text}"`);
  // It keeps ticking.
  await page.waitForFunction((first) => document.getElementById('DateTime').textContent !== first,
                             clock.text, { timeout: 2500 });
}

async function checkContentFrame(page) {
  const frame = page.frame({ name: 'mainFrame' });
  check(frame, 'no content frame');
  check(/\/Manage\/index\.asp\?action=main$/.test(frame.url()), `content frame at ${frame.url()}`);
  await frame.waitForFunction(() => {
    const img = document.querySelector('img[src="images/main.gif"]');
    return img && img.complete && img.naturalWidth > 0;
  });
  // The resize after load made room for the whole welcome page.
  const fit = await page.evaluate(() => {
    const el = document.getElementById('mainFrame');
    const table = el.contentDocument.querySelector('table');
    return { height: Number(el.height), bottom: table.getBoundingClientRect().bottom };
  });
  check(fit.height !== 700, 'the frame kept its first height');
  check(fit.height >= fit.bottom + 10, `frame ${fit.height} high for content ending at ${fit.bottom}`);
  // From a small frame, one resize fits the height to the page's scroll height plus 10.
  const resized = await page.evaluate(() => {
    const el = document.getElementById('mainFrame');
    el.height = 320;
    const scroll = el.contentDocument.body.scrollHeight;
    iframeResize();
    return { height: el.height, scroll };
  });
  check(String(resized.height) === String(resized.scroll + 10),
        `resize gave ${resized.height} for a scroll height of ${resized.scroll}`);
}

// A refused attempt in a second tab of the same session: the counter rises, the administrator
// stays signed in.
async function refusedAttempt(context, baseUrl) {
  const other = await context.newPage();
  await other.goto(`${baseUrl}/Manage/index.asp?action=check`);
  await other.waitForURL(/\?action=login$/);
  await other.close();
  check((await askSession(context, 'adminuser')) === 'admin', 'a refused attempt signed out');
  const nums = await askSession(context, 'nums');
  check(nums === '1', `counter after one refusal: ${nums}`);
}

async function checkSignOut(context, page, baseUrl) {
  const before = await sessionId(context);
  await Promise.all([
    page.waitForURL(`${baseUrl}/Manage/index.asp?action=login`),
    page.locator('a[href="?action=Logout"]').click(),
  ]);
  check(page.frames().length === 1, 'the sign-out did not replace the whole window');
  check((await page.locator('form[name="form1"]').count()) === 1, 'no sign-in form after sign-out');
  check((await sessionId(context)) === before, 'the sign-out changed the session');
  check((await askSession(context, 'adminuser')) === '', 'adminuser not emptied');
  check((await askSession(context, 'nums')) === '1', 'the sign-out touched the counter');
}

run(async (browser, baseUrl) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  const formSession = await signIn(context, page, baseUrl, { typed: true });
  check((await askSession(context, 'adminuser')) === 'admin', 'not signed in after the form');
  // The sign-in moved the session to a new id; the id the form was posted with holds nothing.
  check((await sessionId(context)) !== formSession, 'the session id was not renewed at sign-in');
  check((await askSessionOf(formSession, 'adminuser')) === '', 'the old session id is signed in');
  check((await askSession(context, 'GetCode')) === '', 'the code outlived the sign-in');

  // Within two seconds of the frame's load.
  await checkClock(page);
  await checkMenu(page);
  await checkColumnSwitch(page);
  await checkContentFrame(page);

  if (process.env.KESTRO_SCREENSHOT) {
    await clickGroup(page, 2);
    await page.screenshot({ path: process.env.KESTRO_SCREENSHOT, fullPage: true });
    await clickGroup(page, 2);
  }

  await refusedAttempt(context, baseUrl);
  await checkSignOut(context, page, baseUrl);
  check(errors.length === 0, `script errors: ${errors.join('; ')}`);
});
