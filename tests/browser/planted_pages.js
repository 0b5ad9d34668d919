// Signs in, then opens pages planted in the site folder in the same browser, each trying to drive
// the console: a rel=noreferrer link, an iframe with referrerpolicy=no-referrer and a fetch with
// referrerPolicy no-referrer to the post delete (a.html); a page with <meta name=referrer
// content=no-referrer> and GET vectors of every kind (b.html); a page framing the settings form,
// scripting the frame, reading the user list and posting the settings save (c.html). Each must run
// in an opaque origin of its own with its scripts off, and reach nothing. Then the console's own
// frame deletes post 1 by its address and saves a new site title through its form, and the posting
// page loads its style sheet, its region scripts and the slideshow script with its picture.
//
// The C++ test plants the pages, seeds posts 1 to 20 and checks the database afterwards.
//
// Usage: node planted_pages.js <base-url>
'use strict';

const { run, check, openWatchedPage, signIn, navigateFrame } = require('./harness');

// Opens a planted page in a tab of the administrator's browser and checks it runs sandboxed.
async function openPlanted(context, url) {
  const tab = await context.newPage();
  await tab.goto(url, { waitUntil: 'load' });
  const where = await tab.evaluate(() => ({ origin: self.origin, title: document.title }));
  check(where.origin === 'null', `${url} runs as ${where.origin}`);
  check(where.title === 'planted', `${url}: its own script ran (title ${where.title})`);
  return tab;
}

// What a script of the planted page gets: runs `body` in the page (the page's own scripts are off,
// so the check runs them as the page would) and returns its outcome.
function inPage(tab, body, arg) {
  return tab.evaluate(body, arg);
}

run(async (browser, baseUrl) => {
  const { context, page, errors, alerts } = await openWatchedPage(browser);
  // Every answer to a planted page's request for the console: none may be a served page.
  const answered = [];
  let watching = false;
  context.on('response', (r) => {
    if (!watching) return;
    const m = /action=(delfinfo&id=\d+|userlist|savechanggui|changgui)$/.exec(r.url());
    if (m) answered.push(`${m[1]} ${r.status()}`);
  });
  await signIn(context, page, baseUrl);
  const frame = page.frame({ name: 'mainFrame' });
  check(frame, 'no content frame');

  // The settings save as the console's form would send it, with another title.
  await navigateFrame(frame, /\?action=changgui$/,
    () => frame.evaluate(() => { window.location.href = 'main.asp?action=changgui'; }));
  const saveBody = await frame.evaluate(() => {
    const fields = new FormData(document.forms.form1);
    fields.set('webtitle', 'Planted');
    return new URLSearchParams(fields).toString();
  });

  watching = true;
  // a.html: the link clicked, the frame loaded, the fetch sent.
  const a = await openPlanted(context, `${baseUrl}/UpPic/a.html`);
  const fetched = await inPage(a, async () => {
    try {
      const r = await fetch('/Manage/main.asp?action=delfinfo&id=14', {
        referrerPolicy: 'no-referrer', credentials: 'include', mode: 'no-cors',
      });
      return `answered ${r.type}`;
    } catch (e) {
      return 'refused';
    }
  });
  check(fetched === 'answered opaque' || fetched === 'refused', `fetch: ${fetched}`);
  await Promise.all([a.waitForURL(/delfinfo&id=2$/), a.locator('#link').click()]);
  await a.close();

  // b.html: every GET vector, and the page's refresh to the delete.
  // A sandbox allows no refresh; what is sent goes out before the network falls quiet.
  const b = await openPlanted(context, `${baseUrl}/UpPic/b.html`);
  await b.waitForLoadState('networkidle');
  await b.close();

  // c.html: the framed settings form cannot be reached, the user list cannot be read, the save
  // cannot be posted, by form or by fetch.
  const c = await openPlanted(context, `${baseUrl}/UpPic/c.html`);
  const outcome = await inPage(c, async (body) => {
    const result = {};
    try {
      const doc = frames.cfg.document;
      result.frame = doc && doc.forms.form1 ? 'scripted' : 'no form';
    } catch (e) {
      result.frame = 'refused';
    }
    try {
      const r = await fetch('/Manage/main.asp?action=userlist', { credentials: 'include' });
      result.userlist = await r.text();
    } catch (e) {
      result.userlist = 'refused';
    }
    try {
      await fetch('/Manage/main.asp?action=savechanggui', {
        method: 'POST', credentials: 'include', referrerPolicy: 'no-referrer', mode: 'no-cors',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body,
      });
    } catch (e) {
      // refused
    }
    try {
      document.forms.out.submit();
    } catch (e) {
      // refused
    }
    return result;
  }, saveBody);
  check(outcome.frame === 'refused', `the framed console: ${outcome.frame}`);
  check(outcome.userlist === 'refused', `the user list read: ${outcome.userlist.slice(0, 200)}`);
  // The frame holds no console page of the site's origin.
  const framed = c.frames().find((f) => f !== c.mainFrame());
  check(framed, 'c.html has no frame');
  const consoleShown = await framed.evaluate(() => !!document.forms.form1).catch(() => false);
  check(!consoleShown, `the settings form is shown in the planted frame (${framed.url()})`);
  await c.waitForTimeout(500);
  await c.close();

  watching = false;
  const served = answered.filter((a) => !/ 403$/.test(a));
  check(served.length === 0, `served to the planted pages: ${served.join(', ')}`);
  process.stdout.write(`planted requests answered: ${answered.join(', ')}\n`);

  // The console's own frame, address and form still work.
  const before = alerts.length;
  await navigateFrame(frame, /\?action=infolist$/,
    () => frame.evaluate(() => { window.location.href = 'main.asp?action=delfinfo&id=1'; }));
  check(alerts.slice(before).includes('删除成功'), `delete alerts: ${JSON.stringify(alerts.slice(before))}`);
  await navigateFrame(frame, /\?action=changgui$/,
    () => frame.evaluate(() => { window.location.href = 'main.asp?action=changgui'; }));
  await frame.locator('input[name="webtitle"]').fill('Console title');
  await navigateFrame(frame, /\?action=changgui$/, () => frame.locator('input[name="Submit"]').click());
  check(alerts.length > 0 && alerts[alerts.length - 1] !== '', `save alerts: ${JSON.stringify(alerts)}`);

  // The posting page: its style sheet, its region scripts, the slideshow script and picture.
  const post = await context.newPage();
  const postErrors = [];
  post.on('pageerror', (e) => postErrors.push(e.message));
  await post.goto(`${baseUrl}/Post.asp`, { waitUntil: 'load' });
  await post.addScriptTag({ url: 'images/0.js' });
  const loaded = await post.evaluate(async () => {
    const sheet = Array.from(document.styleSheets).find((s) => /images\/style\.css$/.test(s.href || ''));
    const img = new Image();
    img.src = pics.replace(/^\.\//, '');
    await img.decode().catch(() => {});
    return {
      rules: sheet ? sheet.cssRules.length : -1,
      city: typeof showCitySelect === 'function' && typeof showAreaSelect === 'function',
      picture: img.naturalWidth,
    };
  });
  check(loaded.rules > 0, `style sheet rules: ${loaded.rules}`);
  check(loaded.city, `region scripts: ${JSON.stringify(loaded)}`);
  check(loaded.picture > 0, 'the slideshow picture did not load');
  check(postErrors.length === 0, `posting page errors: ${postErrors.join('; ')}`);
  check(errors.length === 0, `console errors: ${errors.join('; ')}`);
});
