// Opens every console page that holds a form, inside the console frame after signing in, and the
// posting page's nine forms, and checks that every named input, select and text area belongs to a
// form once the page's own scripts have run: a control outside every form is never posted, so the
// page would save less than it shows. On the slideshow forms the picture count is set to 3 first,
// which rebuilds the picture fields by script.
//
// The C++ test seeds one record of each kind (id 1) and serves a whole-country site whose region
// picker scripts are stand-ins that build their selects as the real ones do.
//
// Usage: node form_walk.js <base-url>
'use strict';

const { run, check, openWatchedPage, signIn, navigateFrame } = require('./harness');

// The console pages, as the content frame's address after "main.asp?action=".
const CONSOLE_PAGES = [
  'changgui', 'changgui1',
  'huandengpian', 'bbshuandengpian', 'hengguanggao',
  'adduser', 'edituserinfo&id=1', 'userlist',
  'addflei', 'editflei&id=1',
  'addsflei', 'editsflei&id=1', 'sflei',
  'addlink&style=1', 'addlink&style=2', 'editlinfo&id=1',
  'infolist', 'infolist&types=tuijian', 'shanglist', 'usertousu',
  'editfinfo&id=1', 'editsinfo&id=1',
];

const SLIDESHOW_FORMS = ['huandengpian', 'bbshuandengpian'];

// The named controls of the document that have no form, as "tag name" texts, and the number of
// named controls seen (so a page that shows none is noticed too). Push buttons (type "button") are
// left out: a form never posts them, and the lists' buttons that only lead to another page stand
// outside any form.
function controlsOutsideForms() {
  const controls = Array.from(document.querySelectorAll(
    'input[name]:not([type="button" i]), select[name], textarea[name]'));
  return {
    seen: controls.length,
    outside: controls.filter((c) => c.form === null).map((c) => `${c.tagName.toLowerCase()} ${c.name}`),
  };
}

run(async (browser, baseUrl) => {
  const { context, page, errors, alerts } = await openWatchedPage(browser);
  await signIn(context, page, baseUrl);
  const frame = page.frame({ name: 'mainFrame' });
  check(frame, 'no content frame');

  const faults = [];
  const report = (where, found) => {
    if (found.seen === 0) faults.push(`${where}: no named control`);
    if (found.outside.length) faults.push(`${where}: ${found.outside.join(', ')}`);
  };

  for (const action of CONSOLE_PAGES) {
    // From the frame's own page, as the console's links lead; its load handlers have run after.
    await navigateFrame(frame, /\/Manage\/main\.asp\?action=/,
      () => frame.evaluate((a) => { window.location.href = a; }, `main.asp?action=${action}`));
    if (SLIDESHOW_FORMS.includes(action)) {
      await frame.locator('select[name="upcount"]').selectOption('3');
      const files = await frame.locator('input[type="file"]').count();
      check(files === 3, `${action}: ${files} file fields after choosing 3 pictures`);
    }
    report(action, await frame.evaluate(controlsOutsideForms));
  }

  // The posting page: form types 1 to 9 (the merchant form on a merchant category).
  const post = await context.newPage();
  post.on('pageerror', (e) => errors.push(`Post.asp: ${e.message}`));
  for (let type = 1; type <= 9; ++type) {
    const route = type === 9 ? `main,2,2,${type}` : `main,1,1,${type}`;
    await post.goto(`${baseUrl}/Post.asp?${route}`, { waitUntil: 'load' });
    const pickers = await post.locator('select[name="citys"]').count();
    check(pickers === 1, `Post.asp?${route}: the region pickers were not built (${pickers})`);
    report(`Post.asp?${route}`, await post.evaluate(controlsOutsideForms));
  }

  check(faults.length === 0, `controls outside their form: ${faults.join('; ')}`);
  check(alerts.length === 0, `alerts: ${JSON.stringify(alerts)}`);
  check(errors.length === 0, `script errors: ${errors.join('; ')}`);
});
