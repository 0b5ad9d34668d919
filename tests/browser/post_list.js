// Signs in, opens "管理分类信息" from the console menu and works the post list in the content frame:
// a page link, the jump select, a big category of the bar, the select-all button, and the batch
// delete of two ticked posts with its alert. The C++ test seeds 25 posts (page size 10); the even
// ones are in the big category 招聘.
//
// Usage: node post_list.js <base-url>
'use strict';

const { run, check, openWatchedPage, signIn } = require('./harness');

// The ids of the listed rows, in order.
async function listedIds(frame) {
  return frame.evaluate(() => Array.from(document.querySelectorAll('input[name="pm_id"]'))
    .map((box) => Number(box.value)));
}

async function expectIds(frame, expected, when) {
  const ids = await listedIds(frame);
  check(JSON.stringify(ids) === JSON.stringify(expected), `${when}: rows ${JSON.stringify(ids)}`);
}

// Runs `action` and waits until the content frame has loaded an address matching `url`.
async function navigate(frame, url, action) {
  await Promise.all([frame.waitForURL(url), action()]);
  await frame.waitForLoadState('load');
}

async function openFromMenu(page) {
  const link = page.locator('a', { hasText: '管理分类信息' }).first();
  // The link sits in a closed group of the menu: open that group first.
  const group = await link.evaluate((a) => {
    for (let el = a.parentElement; el; el = el.parentElement) {
      if (el.id && el.id.startsWith('Content')) return el.id;
    }
    return '';
  });
  check(group !== '', 'the menu entry is in no group');
  await page.locator(`tr.hand[onclick*="'${group}'"]`).click();
  const frame = page.frame({ name: 'mainFrame' });
  check(frame, 'no content frame');
  await navigate(frame, /\/Manage\/main\.asp\?action=infolist$/, () => link.click());
  return frame;
}

run(async (browser, baseUrl) => {
  const { context, page, errors, alerts } = await openWatchedPage(browser);

  await signIn(context, page, baseUrl);
  const frame = await openFromMenu(page);
  await expectIds(frame, [25, 24, 23, 22, 21, 20, 19, 18, 17, 16], 'first page');
  const count = await frame.locator('td', { hasText: /第1页\/共3页,每页10条\/共25条记录/ }).count();
  check(count === 1, 'no count line for page 1 of 3');

  // A page link of the window.
  await navigate(frame, /page=2$/, () => frame.locator('a[href="?action=infolist&page=2"]').click());
  await expectIds(frame, [15, 14, 13, 12, 11, 10, 9, 8, 7, 6], 'page 2 by its link');

  // The jump select posts the chosen page to the address being shown.
  // The address stays the same, so wait for the frame's next document.
  await Promise.all([
    page.waitForEvent('framenavigated', (f) => f === frame),
    frame.locator('select[name="page"]').selectOption('3'),
  ]);
  await frame.waitForLoadState('load');
  await expectIds(frame, [5, 4, 3, 2, 1], 'page 3 by the jump select');

  // A big category of the bar.
  await navigate(frame, /Bid=2&Sid=$/, () => frame.locator('a[onclick]', { hasText: '招聘' }).click());
  await expectIds(frame, [24, 22, 20, 18, 16, 14, 12, 10, 8, 6], 'the big category 招聘');

  // Select all, twice.
  const boxes = frame.locator('input[name="pm_id"]');
  const selectAll = frame.locator('#selectall');
  await selectAll.click();
  check((await boxes.evaluateAll((b) => b.every((x) => x.checked))), 'select all left boxes empty');
  check((await selectAll.inputValue()) === '取消', 'the button did not turn to 取消');
  await selectAll.click();
  check((await boxes.evaluateAll((b) => b.every((x) => !x.checked))), 'second click left boxes ticked');
  check((await selectAll.inputValue()) === '全选', 'the button did not turn back to 全选');

  // Tick two posts and delete them.
  await frame.locator('input[name="pm_id"][value="24"]').check();
  await frame.locator('input[name="pm_id"][value="22"]').check();
  await navigate(frame, /\?action=infolist$/, () => frame.locator('input[value="删除所选"]').click());
  check(alerts.includes('信息已经批量删除成功.'), `alerts: ${JSON.stringify(alerts)}`);
  await expectIds(frame, [25, 23, 21, 20, 19, 18, 17, 16, 15, 14], 'after the delete');

  check(errors.length === 0, `script errors: ${errors.join('; ')}`);
});
