// The sign-in page renders in a real browser, its code image loads as a picture, and the code the
// session keeps is the one that picture was drawn for (a fresh 4-digit code).
'use strict';

const { run, askSession, check } = require('./harness');

run(async (browser, baseUrl) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const response = await page.goto(`${baseUrl}/Manage/index.asp?action=login`);
  check(response && response.status() === 200, `sign-in page status ${response && response.status()}`);
  check(/charset=gb2312/i.test(response.headers()['content-type'] || ''), 'not served as gb2312');

  for (const name of ['a', 'b', 'coder']) {
    check((await page.locator(`form[name="form1"] input[name="${name}"]`).count()) === 1,
          `the sign-in form has no field ${name}`);
  }
  check((await page.locator('form[name="form1"]').getAttribute('action')) === '?action=check',
        'the sign-in form posts elsewhere');
  const text = await page.locator('body').innerText();
  check(text.includes('[后台登陆口]'), 'the heading is not shown as Chinese text');

  const image = page.locator('img[src="CODE.ASP"]');
  check((await image.count()) === 1, 'no code image');
  await page.waitForFunction(() => {
    const img = document.querySelector('img[src="CODE.ASP"]');
    return img && img.complete;
  });
  const size = await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
  check(size[0] > 0 && size[1] > 0, `the code image did not load (${size})`);

  const code = await askSession(context, 'GetCode');
  check(/^[0-9]{4}$/.test(code), `the session holds no 4-digit code after the image (${code})`);
});
