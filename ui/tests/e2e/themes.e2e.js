// Themes and layout: tokens read back from the page, the stored choice, the menu, the breakpoint,
// reduced motion. Screenshots of each theme are kept for a person to look at.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, sleep, screenshot, expect_count } from './harness.js'
import { row } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const MAIN = ['bg', 'bg-soft', 'panel', 'panel-raised', 'border', 'text', 'text-dim', 'muted', 'accent', 'accent-bright', 'accent-dim', 'danger', 'warn', 'success']
const THEMES = {
  blackgold: ['dark', '#0a0907 #100e0c #141210 #1a1714 #2e2820 #c8baa4 #a49680 #7a7060 #d4a843 #f0c866 #7a6428 #c07870 #d4a843 #7aa868', '#1c1710 #0a0907 #f0d487 #c9a24a #8a6528 #f2d98e #d4a843 #9a742f #fff2c4 #e8c56a #7a5a22 #120e0a #fff6d6'],
  forest: ['dark', '#070c09 #0b120e #0f1813 #14201a #24382c #bcd0c2 #98b3a1 #6c8274 #5fb87a #8fe0a6 #2e6b45 #c98078 #c9b45f #6fbf82', '#142018 #070c09 #c9ecd2 #7fc494 #3d7a52 #d4f0da #6fbf86 #2e6b45 #eefcef #9adfae #2e6b45 #081209 #f0fff2'],
  ocean: ['dark', '#070b13 #0b111c #0e1522 #131c2c #24344e #b6c5d8 #93a7bf #67798f #58a6e0 #8fd0f5 #2b5f8f #c87678 #d9b45e #5fb98a', '#101826 #070b13 #cfe8fa #7fb4dc #3a6f9e #d8ecfa #58a6e0 #2b5f8f #eef8ff #9ed4f5 #2b5f8f #08101c #f2faff'],
  ivory: ['light', '#f4f1e9 #efece3 #faf8f2 #fffdf8 #d8d2c2 #3a352b #5c5648 #8a8375 #a67c2e #7d5a1c #c9a961 #b05a50 #9a7a1f #4e7d3c', '#fffdf8 #efe9da #8a6420 #a67c2e #c9a961 #6b4a14 #a67c2e #d4b06a #5c400f #a67c2e #e6d5ac #f8f3e6 #fffdf4'],
  porcelain: ['light', '#f2f4f8 #eceef4 #f9fafc #ffffff #ccd4e2 #2f3a4c #4c5a70 #7c8595 #2f5fa8 #1f4785 #7d9cc8 #b0525a #9a7420 #3f7d55', '#ffffff #e9edf5 #1f4785 #2f5fa8 #7d9cc8 #16345f #2f5fa8 #8fb0dc #12305c #2f5fa8 #d0ddf0 #f4f7fc #ffffff'],
  amethyst: ['light', '#f4f1f6 #eee9f2 #faf7fc #fffdef #d9cfe4 #3a3244 #5a4f66 #877d92 #7a4fa8 #5e3887 #a98bc9 #b0525a #a07830 #5f8a5a', '#fffdf8 #efe8f5 #5e3887 #7a4fa8 #a98bc9 #46296b #7a4fa8 #c8aee4 #3a2260 #7a4fa8 #e4d4f4 #f8f4fc #fffdef'],
}
const LOGO = ['bg-a', 'bg-b', 'metal-a', 'metal-b', 'metal-c', 'shield-a', 'shield-b', 'shield-c', 'gem-a', 'gem-b', 'gem-c', 'ink', 'spark'].map((k) => `logo-${k}`)
const SHARED = { radius: '12px', 'radius-sm': '8px', 'radius-lg': '16px', 'transition-fast': '.12s ease', 'transition-normal': '.2s ease', 'transition-slow': '.3s ease' }

const tokens = (page, names) =>
  page.evaluate((names) => {
    const cs = getComputedStyle(document.documentElement)
    // Written as the minifier left them: ".12s" and "0.12s" are the same time.
    const value = (n) => cs.getPropertyValue(`--${n}`).trim().toLowerCase().replace(/(^|[^\d])0\./g, '$1.')
    return Object.fromEntries(names.map((n) => [n, value(n)]))
  }, names)

// Colour tokens resolved by the engine, so that #fff and #ffffff compare equal.
const colors = (page, names) =>
  page.evaluate((names) => {
    const probe = document.createElement('div')
    document.body.append(probe)
    const out = Object.fromEntries(
      names.map((n) => {
        probe.style.color = `var(--${n})`
        return [n, getComputedStyle(probe).color]
      }),
    )
    probe.remove()
    return out
  }, names)

const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`

// Records the theme attribute at the moment the view first puts anything into #app.
async function note_first_paint(page) {
  await page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (document.querySelector('#app > *')) {
        window.__at_mount = document.documentElement.getAttribute('data-theme')
        observer.disconnect()
      }
    }).observe(document, { subtree: true, childList: true })
  })
}

test('each theme: stored key applied before mount, tokens, colour scheme, window look', async () => {
  for (const [key, [scheme, main, logo]] of Object.entries(THEMES)) {
    const o = await open_page(env, { theme: key, fake: { recordings: [row('a'), row('b', 'mp3')] }, before: note_first_paint })
    const { page, fake } = o
    assert.equal(await page.evaluate(() => window.__at_mount), key === 'blackgold' ? null : key, key)
    assert.deepEqual(fake.log[0], { t: fake.log[0].t, cmd: 'shell:window.set_theme', args: { theme: scheme } })
    const expected = Object.fromEntries([...MAIN.map((n, i) => [n, main.split(' ')[i]]), ...LOGO.map((n, i) => [n, logo.split(' ')[i]])])
    const expected_rgb = Object.fromEntries(Object.entries(expected).map(([n, hex]) => [n, rgb(hex)]))
    assert.deepEqual(await colors(page, [...MAIN, ...LOGO, 'gold']), { ...expected_rgb, gold: expected_rgb.accent }, key)
    assert.deepEqual(await tokens(page, Object.keys(SHARED)), SHARED, key)
    const t = await tokens(page, ['accent-rgb'])
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), rgb(expected.bg))
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), scheme)
    // The logo takes its colours from the theme too.
    const stop = await page.locator('#logo-shield stop').nth(1).evaluate((s) => getComputedStyle(s).stopColor)
    assert.equal(stop, rgb(expected['logo-shield-b']), `${key} logo`)
    assert.equal(`rgb(${t['accent-rgb']})`, expected_rgb.accent, `${key} --accent-rgb`)
    await page.getByRole('tab', { name: '录音' }).click()
    await sleep(700)
    await screenshot(page, `theme-${key}`)
    await finish(o)
  }
})

test('picking a theme from the header menu applies, stores and sets the window look', async () => {
  const o = await open_page(env, { fake: { recordings: [row('a')] } })
  const { page, fake } = o
  await page.getByRole('button', { name: '切换主题' }).click()
  const menu = page.getByRole('menu', { name: '配色主题' })
  await menu.waitFor()
  assert.deepEqual(await menu.locator('.theme-menu-label').allTextContents(), ['黑金拾音', '深林秘境', '沧海夜明', '鎏金雅白', '青花瓷韵', '烟紫琉璃'])
  assert.equal(await menu.locator('.theme-menu-item.active .theme-menu-label').textContent(), '黑金拾音')
  await sleep(300)
  await screenshot(page, 'theme-menu-open')
  await page.getByRole('menuitemradio', { name: '鎏金雅白' }).click()
  await expect_count(menu, 0)
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'ivory')
  assert.equal(await page.evaluate(() => localStorage.getItem('app-theme')), 'ivory')
  assert.deepEqual(fake.calls('shell:window.set_theme').at(-1).args, { theme: 'light' })
  assert.equal((await colors(page, ['bg'])).bg, rgb('#f4f1e9'))

  await page.getByRole('button', { name: '切换主题' }).click()
  await page.getByRole('menuitemradio', { name: '黑金拾音' }).click()
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-theme')), false)
  assert.equal(await page.evaluate(() => localStorage.getItem('app-theme')), 'blackgold')
  assert.deepEqual(fake.calls('shell:window.set_theme').at(-1).args, { theme: 'dark' })

  // An open menu takes the next click anywhere: it only closes the menu.
  const play = await page.locator('.btn-play-status').boundingBox()
  await page.getByRole('button', { name: '切换主题' }).click()
  await menu.waitFor()
  await sleep(300) // the menu's entrance ends before the outside click
  await page.mouse.click(play.x + play.width / 2, play.y + play.height / 2)
  await expect_count(menu, 0)
  assert.equal(await page.locator('audio').count(), 0, 'nothing plays')
  await finish(o)
})

test('a stored text that names no theme shows the default and stays stored', async () => {
  const o = await open_page(env, { theme: 'neon', fake: {} })
  const { page, fake } = o
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-theme')), false)
  assert.deepEqual(fake.calls('shell:window.set_theme')[0].args, { theme: 'dark' })
  await page.getByRole('button', { name: '切换主题' }).click()
  assert.equal(await page.locator('.theme-menu-item.active .theme-menu-label').textContent(), '黑金拾音')
  assert.equal(await page.locator('.theme-menu-check').count(), 1)
  assert.equal(await page.evaluate(() => localStorage.getItem('app-theme')), 'neon')
  await finish(o)
})

test('the record area has one column up to 900 px wide and two above', async () => {
  for (const [width, columns] of [[899, 1], [900, 1], [901, 2]]) {
    const o = await open_page(env, { width, height: 700, fake: {} })
    const { page } = o
    // The panels slide in on start; measure where they come to rest.
    await page.evaluate(() =>
      Promise.all([...document.querySelectorAll('.control-grid > .panel')].flatMap((el) => el.getAnimations().map((a) => a.finished))))
    const cols = await page.locator('.control-grid').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length)
    assert.equal(cols, columns, `${width} px`)
    const [a, b] = await page.locator('.control-grid > .panel').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top))
    assert.equal(b > a, columns === 1, `${width} px: status card below the source panel`)
    if (width === 899) {
      await sleep(700)
      await screenshot(page, 'layout-narrow-899')
    }
    await finish(o)
  }
})

test('reduced motion cuts animations and transitions to .01 ms, once, and stops the motion clock', async () => {
  const durations = (page) =>
    page.evaluate(() => {
      const s = (sel) => getComputedStyle(document.querySelector(sel))
      return {
        panel: s('.control-grid > .panel').animationDuration,
        meter: s('.ppm').transitionDuration,
        button: s('.btn').transitionDuration.split(',')[0],
        motion_step: getComputedStyle(document.documentElement).getPropertyValue('--motion-step').trim(),
        motion_clock: window.__motion.time() > 0,
      }
    })
  const normal = await open_page(env, { fake: {} })
  assert.deepEqual(await durations(normal.page), { panel: '0.4s', meter: '0.3s', button: '0.12s', motion_step: '.1s', motion_clock: true })
  await finish(normal)
  const reduced = await open_page(env, { fake: {}, reduced_motion: true })
  const d = await durations(reduced.page)
  for (const key of ['panel', 'meter', 'button']) assert.ok(parseFloat(d[key]) <= 0.00001, `${key}: ${d[key]}`)
  // The motion clock does not step: the loops rest.
  assert.equal(d.motion_step, '0ms')
  assert.equal(d.motion_clock, false)
  await finish(reduced)
})
