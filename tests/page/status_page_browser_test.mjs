// The status page as a person with a screen reader, a keyboard, high
// contrast or a narrow window meets it, checked in Chromium (headless, no
// display needed) driven by playwright-core:
//   - axe-core's WCAG 2.1 A/AA and best-practice rules in every state the
//     shell shows, with zero violations;
//   - the keyboard: Tab order, a visible focus ring, Enter and Space;
//   - live regions and the focus of a newly shown error;
//   - the download's progress bar as the accessibility tree exposes it;
//   - forced colours, a 320 px wide window and 200 % zoom.
// The page served is the one the program embeds (status_page_export).
//
//   node status_page_browser_test.mjs <status_page_export program>
//
// playwright-core and axe-core come from the cache folder that
// tools/install-deps.sh fills (tools/browser-checks/); the browser is
// Debian's Chromium, /usr/bin/chromium or $WRENFOLD_CHROMIUM. Without the
// browser the test exits 77 (skipped) and says why; without the packages it
// fails.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

const SKIPPED = 77;

const chromiumPath = process.env.WRENFOLD_CHROMIUM || '/usr/bin/chromium';
if (!existsSync(chromiumPath)) {
  console.log(`skipped: no Chromium at ${chromiumPath} (Debian's chromium package; tools/install-deps.sh installs it)`);
  process.exit(SKIPPED);
}

const cacheFolder = () => {
  const name = 'wrenfold-browser-checks';
  const candidates = [`/var/cache/${name}`,
    `${process.env.XDG_CACHE_HOME || `${process.env.HOME}/.cache`}/${name}`];
  const found = candidates.find((folder) => existsSync(`${folder}/node_modules/playwright-core/package.json`));
  if (!found) {
    console.error(`no playwright-core in ${candidates.join(' or ')} (tools/install-deps.sh installs it)`);
    process.exit(1);
  }
  return found;
};
const packages = createRequire(`${cacheFolder()}/package.json`);
const { chromium } = packages('playwright-core');
const axeSource = readFileSync(packages.resolve('axe-core/axe.min.js'), 'utf8');

const exportProgram = process.argv[2];
assert.ok(exportProgram, 'usage: status_page_browser_test.mjs <status_page_export program>');
const pageBytes = execFileSync(exportProgram, { maxBuffer: 1 << 20 });

const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

// The stand-in script bridge, as the shell's: every call recorded in
// window.__bridge.log and left pending until the test settles it.
const BRIDGE = `(() => {
  const bridge = { log: [], pending: [], listeners: [], listenSettle: null };
  bridge.settle = (command, ok, value) => {
    const call = bridge.pending.find((c) => c.command === command && !c.settled);
    if (!call) return false;
    call.settled = true;
    (ok ? call.resolve : call.reject)(value);
    return true;
  };
  bridge.fire = (event, payload) => {
    for (const l of bridge.listeners) if (l.event === event) l.handler(payload);
  };
  window.__bridge = bridge;
  window.wrenfoldShell = {
    invoke(command) {
      bridge.log.push('invoke:' + command);
      return new Promise((resolve, reject) => bridge.pending.push({ command, resolve, reject, settled: false }));
    },
    listen(event, handler) {
      bridge.log.push('listen:' + event);
      bridge.listeners.push({ event, handler });
      return Promise.resolve();
    },
  };
})();`;

const record = (phase, downloaded = 0, total = null) => ({ phase, downloaded, total });
const query = (state, message) =>
  '?' + new URLSearchParams(message === undefined ? { desktop_state: state } : { desktop_state: state, message });

const CORE_EXITED = '阅读器核心已退出。可点击下方按钮重新启动；详见 logs/core.log。';
const INSTALLING = '更新已验证，正在安装并重新启动…';

// Every state the shell shows: the desktop state from the query, then the
// update record update_status answers, then what the user did.
const STATES = [
  { name: 'loading', query: '' },
  { name: 'loading with a message', query: query('loading', INSTALLING) },
  { name: 'error', query: query('error') },
  { name: 'error with a message', query: query('error', CORE_EXITED) },
  { name: 'checking', query: query('error', CORE_EXITED), status: record('checking') },
  { name: 'downloading, size known', query: query('error', CORE_EXITED), status: record('downloading', 450, 1000) },
  { name: 'downloading, size unknown', query: query('error', CORE_EXITED), status: record('downloading', 1572864) },
  { name: 'verifying', query: query('loading'), status: record('verifying') },
  { name: 'installing', query: query('loading', INSTALLING), status: record('installing') },
  { name: 'a failed check', query: query('error', CORE_EXITED), failedCheck: 'network unreachable' },
];

let browser;
let server;
let origin;

before(async () => {
  server = createServer((request, response) => {
    if (new URL(request.url, 'http://127.0.0.1').pathname !== '/') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(pageBytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Opens the page in a fresh context; `status` answers update_status.
async function open(state, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 900, height: 700 },
    deviceScaleFactor: options.scale ?? 1,
    forcedColors: options.forcedColors ?? 'none',
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  await context.addInitScript(BRIDGE);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(origin + state.query);
  await page.waitForFunction(() => window.__bridge.pending.some((c) => c.command === 'update_status'));
  await page.evaluate((status) => window.__bridge.settle('update_status', true, status),
    state.status ?? record('idle'));
  if (state.status && state.status.phase !== 'idle') {
    await page.waitForFunction(() => !document.getElementById('update-result').hidden);
  }
  if (state.failedCheck) {
    await page.click('#update-check');
    await page.evaluate((text) => window.__bridge.settle('check_update', false, text), state.failedCheck);
    await page.waitForFunction(() => document.getElementById('update-result').textContent.startsWith('更新检查失败：'));
  }
  page.errors = errors;
  return page;
}

async function close(page) {
  assert.deepEqual(page.errors, [], 'script errors on the page');
  await page.context().close();
}

// axe-core's violations (and the contrast checks it could not decide, which
// would hide a failure), each as "rule: target".
async function axeFindings(page) {
  await page.addScriptTag({ content: axeSource });
  const results = await page.evaluate((tags) => window.axe.run(document, {
    runOnly: { type: 'tag', values: tags },
    resultTypes: ['violations', 'incomplete'],
  }), AXE_TAGS);
  const undecided = results.incomplete.filter((r) => r.id === 'color-contrast');
  return [...results.violations, ...undecided].flatMap((r) =>
    r.nodes.map((n) => `${r.id}: ${n.target.join(' ')}: ${n.failureSummary ?? r.help}`));
}

// WCAG's contrast ratio of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The Chromium accessibility tree's node for a DOM element.
async function axNode(page, selector) {
  const session = await page.context().newCDPSession(page);
  const { root } = await session.send('DOM.getDocument');
  const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { nodes } = await session.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
  await session.detach();
  const node = nodes[0];
  const props = Object.fromEntries((node.properties ?? []).map((p) => [p.name, p.value.value]));
  return { role: node.role?.value, name: node.name?.value, description: node.description?.value,
           value: node.value?.value, ignored: node.ignored, props };
}

describe('axe-core finds nothing', () => {
  for (const state of STATES) {
    it(state.name, async () => {
      const page = await open(state);
      assert.deepEqual(await axeFindings(page), []);
      // Nothing on the page moves, so reduced motion has nothing to stop.
      assert.equal(await page.evaluate(() => document.getAnimations().length), 0, 'running animations');
      await close(page);
    });
  }
});

describe('keyboard', () => {
  // Focus order from the start of the page, with Tab and back with Shift+Tab.
  const ORDERS = [
    { name: 'error', state: STATES[3], order: ['retry', 'update-check'] },
    // The check button is disabled during an update, the cancel button follows.
    { name: 'error while downloading', state: STATES[5], order: ['retry', 'update-cancel'] },
    { name: 'loading while downloading',
      state: { query: query('loading'), status: record('downloading', 10, 100) }, order: ['update-cancel'] },
  ];
  for (const { name, state, order } of ORDERS) {
    it(`Tab reaches every action in order: ${name}`, async () => {
      const page = await open(state);
      // A click on the empty corner starts the focus order at the top.
      await page.mouse.click(1, 1);
      const seen = [];
      for (let i = 0; i < order.length; ++i) {
        await page.keyboard.press('Tab');
        seen.push(await page.evaluate(() => document.activeElement?.id ?? ''));
      }
      assert.deepEqual(seen, order);
      const back = [];
      for (let i = 1; i < order.length; ++i) {
        await page.keyboard.press('Shift+Tab');
        back.push(await page.evaluate(() => document.activeElement?.id ?? ''));
      }
      assert.deepEqual(back, order.slice(0, -1).reverse());
      await close(page);
    });
  }

  it('the focused action shows a ring of at least 3:1, on both button colours', async () => {
    const page = await open(STATES[3]);
    await page.mouse.click(1, 1);
    const pageBackground = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    for (const id of ['retry', 'update-check']) {
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return { id: element.id, visible: element.matches(':focus-visible'), style: style.outlineStyle,
                 width: parseFloat(style.outlineWidth), color: style.outlineColor,
                 offset: parseFloat(style.outlineOffset) };
      });
      assert.equal(ring.id, id);
      assert.ok(ring.visible, `${id} matches :focus-visible`);
      assert.notEqual(ring.style, 'none', `${id} has an outline`);
      assert.ok(ring.width >= 2, `${id}'s outline is ${ring.width}px`);
      assert.ok(ring.offset >= 0, `${id}'s outline lies outside the button`);
      assert.ok(contrast(ring.color, pageBackground) >= 3,
        `${id}'s ring ${ring.color} against ${pageBackground}: ${contrast(ring.color, pageBackground).toFixed(2)}:1`);
    }
    await close(page);
  });

  const KEYS = [
    { key: 'Enter', id: 'retry', command: 'restart_core', state: STATES[3] },
    { key: 'Space', id: 'retry', command: 'restart_core', state: STATES[3] },
    { key: 'Enter', id: 'update-check', command: 'check_update', state: STATES[3] },
    { key: 'Space', id: 'update-check', command: 'check_update', state: STATES[3] },
    { key: 'Enter', id: 'update-cancel', command: 'cancel_update', state: STATES[5] },
    { key: 'Space', id: 'update-cancel', command: 'cancel_update', state: STATES[5] },
  ];
  for (const { key, id, command, state } of KEYS) {
    it(`${key} on ${id} calls ${command}`, async () => {
      const page = await open(state);
      await page.focus(`#${id}`);
      await page.keyboard.press(key);
      await page.waitForFunction((c) => window.__bridge.log.includes('invoke:' + c), command);
      await close(page);
    });
  }
});

describe('announcements', () => {
  it('each changing text is in exactly one live region, present in every state', async () => {
    for (const state of STATES) {
      const page = await open(state);
      const regions = await page.evaluate(() => ['loading-message', 'error-message', 'update-result'].map((id) => {
        const live = (e) => e.matches('[role=status], [role=alert], [aria-live]');
        const roots = [];
        for (let e = document.getElementById(id); e; e = e.parentElement) if (live(e)) roots.push(e);
        const root = roots[0];
        return { id, count: roots.length, role: root?.getAttribute('role'),
                 rendered: root ? getComputedStyle(root).display !== 'none' && !root.closest('[aria-hidden=true]') : false };
      }));
      assert.deepEqual(regions, [
        { id: 'loading-message', count: 1, role: 'status', rendered: true },
        { id: 'error-message', count: 1, role: 'alert', rendered: true },
        { id: 'update-result', count: 1, role: 'status', rendered: true },
      ], state.name);
      await close(page);
    }
  });

  it('the live regions are in the accessibility tree as status and alert', async () => {
    const page = await open(STATES[0]);
    assert.deepEqual(
      [await axNode(page, '#loading-live'), await axNode(page, '#error-live'), await axNode(page, '#update-live')]
        .map((n) => [n.role, n.props.live, n.ignored]),
      [['status', 'polite', false], ['alert', 'assertive', false], ['status', 'polite', false]]);
    await close(page);
  });

  it('a progress event changes the live text once, and a repeated one not at all', async () => {
    const page = await open(STATES[5]);
    await page.evaluate(() => {
      window.__changes = [];
      const observer = new MutationObserver((records) => {
        for (const r of records) window.__changes.push(r.target.id || r.target.parentElement?.id || r.type);
      });
      for (const id of ['loading-live', 'error-live', 'update-live']) {
        observer.observe(document.getElementById(id), { subtree: true, childList: true, characterData: true });
      }
      window.__observer = observer;
    });
    const fire = (payload) => page.evaluate((p) => window.__bridge.fire('desktop-update-progress', p), payload);
    const changes = () => page.evaluate(() => {
      window.__changes.push(...window.__observer.takeRecords().map((r) => r.target.id || r.target.parentElement?.id));
      return window.__changes.splice(0);
    });
    await fire(record('downloading', 450, 1000));  // the same as update_status said
    await fire(record('downloading', 455, 1000));  // still 45 %
    assert.deepEqual(await changes(), [], 'the same text written again');
    await fire(record('downloading', 460, 1000));
    assert.deepEqual(await changes(), ['update-result'], 'one change for 46 %');
    assert.equal(await page.textContent('#update-result'), '更新下载 46%');
    await close(page);
  });

  it('a shown error takes the focus to its first action, described by the error', async () => {
    const page = await open(STATES[3]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'retry', 'at load');
    const retry = await axNode(page, '#retry');
    assert.equal(retry.description, CORE_EXITED);
    // Retry: the loading section, then the command fails and the error comes back.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('loading').hidden);
    await page.evaluate(() => window.__bridge.settle('restart_core', false, 'core missing'));
    await page.waitForFunction(() => !document.getElementById('error').hidden);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'retry', 'after a failed restart');
    assert.equal((await axNode(page, '#retry')).description, '重新启动失败：core missing');
    await close(page);
  });

  it('update texts and a new message leave the focus where it is', async () => {
    const page = await open(STATES[3]);
    await page.focus('#update-check');
    await page.evaluate(() => {
      window.__bridge.fire('desktop-update-progress', { phase: 'idle', downloaded: 0, total: null });
      window.__desktopState('error', 'again');
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'update-check');
    await close(page);
  });
});

describe('progress bar', () => {
  // What the accessibility tree says of the bar for each record.
  const BARS = [
    { name: 'idle', status: record('idle'), bar: null },
    { name: 'checking', status: record('checking'), bar: null },
    { name: '45 %', status: record('downloading', 450, 1000), bar: { now: 45, min: 0, max: 100 } },
    { name: 'past the total', status: record('downloading', 1500, 1000), bar: { now: 100, min: 0, max: 100 } },
    { name: 'size unknown', status: record('downloading', 1572864), bar: 'indeterminate' },
    { name: 'size zero', status: record('downloading', 1572864, 0), bar: 'indeterminate' },
    { name: 'verifying', status: record('verifying'), bar: null },
    { name: 'installing', status: record('installing'), bar: null },
  ];
  for (const { name, status, bar } of BARS) {
    it(name, async () => {
      const page = await open({ query: query('error', CORE_EXITED), status });
      const node = await axNode(page, '#update-progress');
      if (bar === null) {
        assert.ok(node.ignored, 'no bar while no download runs');
      } else {
        assert.equal(node.ignored, false);
        assert.equal(node.role, 'progressbar');
        assert.equal(node.name, await page.textContent('#update-result'), 'named by the download text');
        const values = { now: node.value, min: node.props.valuemin, max: node.props.valuemax };
        if (bar === 'indeterminate') {
          assert.equal(values.now, undefined, 'no current value');
          assert.equal(await page.evaluate(() => document.getElementById('update-progress').matches(':indeterminate')), true);
        } else {
          assert.deepEqual(values, bar);
        }
      }
      await close(page);
    });
  }

  it('follows the events and goes when the download ends', async () => {
    const page = await open({ query: query('error', CORE_EXITED), status: record('downloading', 0, 200) });
    const steps = [
      [record('downloading', 50, 200), 25],
      [record('downloading', 100, 200), 50],
      [record('verifying'), null],
      [record('idle'), null],
    ];
    for (const [payload, now] of steps) {
      await page.evaluate((p) => window.__bridge.fire('desktop-update-progress', p), payload);
      const node = await axNode(page, '#update-progress');
      assert.deepEqual(node.ignored ? null : node.value, now, payload.phase);
    }
    await close(page);
  });
});

describe('modes and sizes', () => {
  it('in forced colours every control keeps a visible edge', async () => {
    for (const state of [STATES[3], STATES[5]]) {
      const page = await open(state, { forcedColors: 'active' });
      const edges = await page.evaluate(() => {
        const canvas = getComputedStyle(document.body).backgroundColor;
        return [...document.querySelectorAll('button, progress')]
          .filter((e) => e.checkVisibility())
          .map((e) => {
            const s = getComputedStyle(e);
            return { id: e.id, width: parseFloat(s.borderTopWidth), style: s.borderTopStyle, color: s.borderTopColor, canvas };
          });
      });
      assert.ok(edges.length >= 2, state.name);
      for (const edge of edges) {
        assert.notEqual(edge.style, 'none', `${edge.id} has a border`);
        assert.ok(edge.width >= 1, `${edge.id}'s border is ${edge.width}px`);
        assert.ok(contrast(edge.color, edge.canvas) >= 3,
          `${edge.id}'s border ${edge.color} on ${edge.canvas}`);
      }
      await close(page);
    }
  });

  // 320 CSS px is a 1280 px window at 400 %; 640 × 360 at scale 2 is a
  // 1280 × 720 window at 200 %.
  const SIZES = [
    { name: '320 px wide', viewport: { width: 320, height: 560 }, scale: 1 },
    { name: '200 % zoom', viewport: { width: 640, height: 360 }, scale: 2 },
  ];
  const LONG = '核心服务启动失败：' + '找不到文件 C:\\Users\\someone\\AppData\\Local\\Wrenfold\\reader-core.exe '.repeat(4);
  for (const { name, viewport, scale } of SIZES) {
    it(`${name}: nothing is cut off or needs sideways scrolling`, async () => {
      const page = await open({ query: query('error', LONG), status: record('downloading', 10, 100) },
        { viewport, scale });
      const layout = await page.evaluate(() => {
        window.scrollTo(0, 0);
        const doc = document.documentElement;
        const items = [...document.querySelectorAll('h1, p, button, progress')].filter((e) => e.checkVisibility());
        return {
          sideways: doc.scrollWidth - doc.clientWidth,
          width: doc.clientWidth,
          items: items.map((e) => {
            const r = e.getBoundingClientRect();
            return { id: e.id || e.tagName, left: r.left, right: r.right, top: r.top + window.scrollY,
                     clipped: e.scrollWidth > e.clientWidth + 1 };
          }),
        };
      });
      assert.equal(layout.sideways, 0, 'sideways scrolling');
      assert.equal(layout.items.length, 7);
      for (const item of layout.items) {
        assert.ok(item.left >= 0 && item.right <= layout.width, `${item.id} spans ${item.left}..${item.right}`);
        assert.ok(item.top >= 0, `${item.id} starts above the page at ${item.top}`);
        assert.equal(item.clipped, false, `${item.id}'s content is cut`);
      }
      await close(page);
    });
  }
});
