// Publishes both slideshows from the console in a real browser: opens each slideshow form in the
// content frame, chooses 3 pictures (the form rebuilds its fields by script), attaches 3 files,
// types 3 links and submits; the writer's answer must announce success and lead to the settings
// form. The C++ test checks the pictures and scripts on disk.
//
// Usage: node slideshow_publish.js <base-url>
'use strict';

const { run, check, openWatchedPage, signIn, navigateFrame } = require('./harness');

// What is chosen and typed on each form; the C++ test expects exactly these.
const PUBLISHES = [
  {
    form: 'huandengpian',
    files: [['a.jpg', 'image/jpeg', 'home picture 1'], ['b.PNG', 'image/png', 'home picture 2'],
      ['c.gif', 'image/gif', 'home picture 3']],
    links: ['/', '/show.asp?action=view&id=5', 'http://例子.cn/a"b'],
  },
  {
    form: 'bbshuandengpian',
    files: [['x.jpeg', 'image/jpeg', 'forum picture 1'], ['y.jpg', 'image/jpeg', 'forum picture 2'],
      ['z.png', 'image/png', 'forum picture 3']],
    links: ['./', "./show.asp?id=7&p=1#top", "它's"],
  },
];

run(async (browser, baseUrl) => {
  const { context, page, errors, alerts } = await openWatchedPage(browser);
  await signIn(context, page, baseUrl);
  const frame = page.frame({ name: 'mainFrame' });
  check(frame, 'no content frame');

  for (const { form, files, links } of PUBLISHES) {
    await navigateFrame(frame, new RegExp(`\\?action=${form}$`),
      () => frame.evaluate((a) => { window.location.href = a; }, `main.asp?action=${form}`));
    await frame.locator('select[name="upcount"]').selectOption('3');
    for (let i = 1; i <= 3; ++i) {
      const [name, mimeType, text] = files[i - 1];
      await frame.locator(`input[name="file${i}"]`).setInputFiles({ name, mimeType, buffer: Buffer.from(text) });
      await frame.locator(`input[name="url${i}"]`).fill(links[i - 1]);
    }
    const before = alerts.length;
    await navigateFrame(frame, /\?action=changgui$/, () => frame.locator('input[name="Submit"]').click());
    check(JSON.stringify(alerts.slice(before)) === JSON.stringify(['恭喜，幻灯片已经重新设置成功！']),
      `${form}: alerts ${JSON.stringify(alerts.slice(before))}`);
  }
  check(errors.length === 0, `script errors: ${errors.join('; ')}`);
});
