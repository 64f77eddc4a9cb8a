// The evtkit serve page in a real browser: Debian's Chromium (found on PATH, or EVTKIT_CHROMIUM),
// driven by playwright-core. run_browser_tests.sh sets EVTKIT, SAMPLE_MACHINE, CRAFTED_MACHINE.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chromium } from 'playwright-core';

const CHROMIUM_FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-proxy-server'];

// Starts `evtkit --machine FOLDER serve --port 0` and resolves with its URL once it prints it.
function serve(machine) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.EVTKIT, ['--machine', machine, 'serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const url = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (url) resolve({ child, url: url[0] });
    });
    child.on('exit', (code) => reject(new Error(`evtkit serve ended (${code}) before printing its URL: ${out}`)));
  });
}

let browser;
const servers = [];

before(async () => {
  browser = await chromium.launch({ executablePath: process.env.EVTKIT_CHROMIUM, args: CHROMIUM_FLAGS });
});

after(async () => {
  if (browser) await browser.close();
  for (const server of servers) server.child.kill('SIGTERM');
});

async function openPage(machine, hash = '') {
  const server = await serve(machine);
  servers.push(server);
  const page = await browser.newPage({ viewport: { width: 1500, height: 850 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('dialog', (dialog) => { problems.push('a dialog opened: ' + dialog.message()); dialog.dismiss(); });
  await page.goto(server.url + hash);
  return { page, problems, url: server.url };
}

const rowSelector = '#table .row:not(.loading)';

test('the sample machine: logs listed, records shown, a filter narrows them, a record shows its message', async () => {
  const { page, problems } = await openPage(process.env.SAMPLE_MACHINE);
  await page.waitForSelector('nav a.log');
  const logs = await page.locator('nav a.log .log-name').allTextContents();
  for (const name of ['Application', 'Security', 'System']) assert.ok(logs.some((text) => text.startsWith(name)), `${name} in ${logs}`);
  // The System log is chosen first and its table shows its 27 records.
  await page.waitForSelector(rowSelector);
  assert.match(await page.locator('#status').textContent(), /^27 records/);
  const firstRow = page.locator(rowSelector).first();
  assert.equal(await firstRow.locator('.c-source').textContent(), 'EventLog');
  assert.match(await firstRow.locator('.c-message').textContent(), /^Starting Microsoft/);
  // A filter narrows the table, on the server, and goes into the URL.
  await page.fill('input[name=source]', 'atapi');
  await page.click('form#filters button[type=submit]');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('3 records'));
  assert.deepEqual(await page.locator(`${rowSelector} .c-source`).allTextContents(), ['atapi', 'atapi', 'atapi']);
  assert.match(page.url(), /source=atapi/);
  // Brushing across the histogram's first half filters by that time range.
  await page.click('#filters #clear-filters');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('27 records'));
  const box = await page.locator('#histogram').boundingBox();
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => /^\d+ records/.test(document.getElementById('status').textContent) &&
    !document.getElementById('status').textContent.startsWith('27 records'));
  assert.match(page.url(), /since=2008-03-14T0\d%3A\d\d%3A\d\dZ/);
  assert.match(await page.locator('input[name=until]').inputValue(), /^2008-03-1[56]T/);
  // Selecting a record shows its whole message.
  await page.click('#filters #clear-filters');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('27 records'));
  await page.locator(`${rowSelector}[data-record="3"]`).click();
  await page.waitForSelector('#detail-message');
  assert.match(await page.locator('#detail-message').textContent(), /The Parallel port driver service could not be started/);
  assert.match(page.url(), /rec=3/);
  // The arrow keys move the choice to the next record.
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.querySelector('#detail h2')?.textContent === 'Record 4');
  assert.match(page.url(), /rec=4/);
  // The state in the URL opens the same view again.
  const again = await browser.newPage();
  await again.goto(page.url());
  await again.waitForSelector('#detail-message');
  assert.match(await again.locator('#detail-message').textContent(), /boot-start or system-start drivers were not loaded/);
  await again.close();
  assert.deepEqual(problems, []);
});

test('the crafted log: markup in strings, sources and computer names is shown as text and never runs', async () => {
  const { page, problems } = await openPage(process.env.CRAFTED_MACHINE);
  await page.waitForSelector(rowSelector);
  const first = page.locator(`${rowSelector}[data-record="1"]`);
  assert.equal(await first.locator('.c-source').textContent(), '<script>window.evtkitInjected = 3;</script>');
  assert.equal(await first.locator('.c-computer').textContent(), '<b>WKS01</b>');
  await first.click();
  await page.waitForSelector('#detail ol li');
  const strings = await page.locator('#detail ol li pre').allTextContents();
  assert.equal(strings[0], '<script>window.evtkitInjected = 1;</script>');
  assert.equal(strings[1], '<img src=x onerror="window.evtkitInjected = 2">');
  assert.equal(strings[2], '"double" and \'single\' quotes & ampersand');
  assert.equal(await page.evaluate(() => window.evtkitInjected), undefined);
  // No element came from the log: the only script is the page's own, no image, no bold.
  assert.deepEqual(await page.evaluate(() => [...document.scripts].map((s) => new URL(s.src).pathname)), ['/app.js']);
  assert.equal(await page.locator('img, b').count(), 0);
  assert.deepEqual(problems, []);
});
