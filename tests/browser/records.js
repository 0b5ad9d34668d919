// Signs in and works the console's records in the content frame: opens a post's edit form from
// the post list, types a new title and a text with a line break and Chinese, saves it and finds
// the new title in the list (and the same text in the form again); clears complaints from the
// complaint list, ticked and by its icon; deletes a merchant from the merchant list. Each
// answer's alert is checked.
//
// The C++ test seeds post 1 (房产), posts 2 and 3 under complaint, and the merchants 1 and 2.
//
// Usage: node records.js <base-url>
'use strict';

const { run, check, openWatchedPage, signIn, navigateFrame: navigate } = require('./harness');

// Opens a menu entry's group and clicks the entry; the content frame loads `url`.
async function openFromMenu(page, text, url) {
  const link = page.locator('a', { hasText: text }).first();
  const group = await link.evaluate((a) => {
    for (let el = a.parentElement; el; el = el.parentElement) {
      if (el.id && el.id.startsWith('Content')) return el.id;
    }
    return '';
  });
  check(group !== '', `the menu entry ${text} is in no group`);
  const frame = page.frame({ name: 'mainFrame' });
  check(frame, 'no content frame');
  if (!(await link.isVisible())) await page.locator(`tr.hand[onclick*="'${group}'"]`).click();
  await navigate(frame, url, () => link.click());
  return frame;
}

async function rowTexts(frame) {
  return frame.evaluate(() => Array.from(document.querySelectorAll('tr')).map((tr) => tr.innerText));
}

run(async (browser, baseUrl) => {
  const { context, page, errors, alerts } = await openWatchedPage(browser);
  const lastAlert = () => alerts[alerts.length - 1];

  await signIn(context, page, baseUrl);

  // Edit post 1 from the post list.
  let frame = await openFromMenu(page, '管理分类信息', /\?action=infolist$/);
  await navigate(frame, /\?action=editfinfo&id=1$/,
    () => frame.locator('a[href="?action=editfinfo&id=1"]').click());
  const area = frame.locator('textarea[name="content"]');
  check((await area.inputValue()) === '南向\n近地铁', `stored text shown as ${JSON.stringify(await area.inputValue())}`);
  check((await frame.locator('select[name="Bid"]').inputValue()) === '1', 'the stored big category is not chosen');
  const text = '朝南，近地铁\n月租三千元';
  await frame.locator('input[name="title"]').fill('三室两厅急租');
  await area.fill(text);
  await navigate(frame, /\?action=infolist$/, () => frame.locator('input[value=" 提交信息 "]').click());
  check(lastAlert() === '修改成功', `alerts: ${JSON.stringify(alerts)}`);
  const titles = await frame.locator('a[target="_blank"]').allInnerTexts();
  check(titles.includes('三室两厅急租'), `list titles: ${JSON.stringify(titles)}`);
  // The form shows the same text again, breaks not doubled; saving it unchanged keeps it.
  await navigate(frame, /\?action=editfinfo&id=1$/,
    () => frame.locator('a[href="?action=editfinfo&id=1"]').click());
  const shown = await frame.locator('textarea[name="content"]').inputValue();
  check(shown === text, `saved text shown as ${JSON.stringify(shown)}`);
  await navigate(frame, /\?action=infolist$/, () => frame.locator('input[value=" 提交信息 "]').click());
  check(lastAlert() === '修改成功', `alerts: ${JSON.stringify(alerts)}`);

  // The complaint list: select all from either button bar, then clear post 3 by its tick box.
  frame = await openFromMenu(page, '管理投诉信息', /\?action=usertousu$/);
  const boxes = frame.locator('input[name="pm_id"]');
  const labels = () => frame.locator('input[name="selectall"]').evaluateAll((b) => b.map((x) => x.value));
  await frame.locator('input[name="selectall"]').first().click();
  check(await boxes.evaluateAll((b) => b.length === 2 && b.every((x) => x.checked)), 'select all left boxes empty');
  check(JSON.stringify(await labels()) === '["取消","取消"]', `labels ${JSON.stringify(await labels())}`);
  await frame.locator('input[name="selectall"]').last().click();
  check(await boxes.evaluateAll((b) => b.every((x) => !x.checked)), 'second click left boxes ticked');
  check(JSON.stringify(await labels()) === '["全选","全选"]', `labels ${JSON.stringify(await labels())}`);
  await frame.locator('input[name="pm_id"][value="3"]').check();
  await navigate(frame, /\?action=usertousu$/, () => frame.locator('input[value="批量审核通过"]').first().click());
  check(lastAlert() === '选中的信息已经全部成功审核。', `alerts: ${JSON.stringify(alerts)}`);
  check(!(await rowTexts(frame)).some((t) => t.includes('中介冒充')), 'post 3 is still in the complaint list');

  // Clear the complaint on post 2 by its icon.
  check((await rowTexts(frame)).some((t) => t.includes('招聘厨师')), 'post 2 is not in the complaint list');
  await navigate(frame, /\?action=usertousu$/,
    () => frame.locator('a[href="?action=yanzhengtousu&id=2"]').click());
  check(lastAlert() === '验证通过，信息可以正常显示了。', `alerts: ${JSON.stringify(alerts)}`);
  check(!(await rowTexts(frame)).some((t) => t.includes('招聘厨师')), 'post 2 is still in the complaint list');

  // Delete merchant 1.
  frame = await openFromMenu(page, '管理商户信息', /\?action=shanglist$/);
  await navigate(frame, /\?action=shanglist$/,
    () => frame.locator('a[href="?action=delsinfo&id=1"]').click());
  check(lastAlert() === '删除成功', `alerts: ${JSON.stringify(alerts)}`);
  const merchants = await frame.locator('a[target="_blank"]').allInnerTexts();
  check(JSON.stringify(merchants) === JSON.stringify(['李记火锅']), `merchants: ${JSON.stringify(merchants)}`);

  check(errors.length === 0, `script errors: ${errors.join('; ')}`);
});
