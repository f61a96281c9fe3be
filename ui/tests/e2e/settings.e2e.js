// The settings dialog, the silent and manual update checks, the version chip, download with
// progress, install and restart, against the scripted backend.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, footer, expect_footer, screenshot } from './harness.js'
import { FakeBackend, row, DEFAULT_DEVICES } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const UPDATE = { version: '0.1.4', body: '\n  修复若干问题\n', chunks: [300, 300, 300, 300], content_length: 1000, chunk_ms: 60 }
const chip = (page) => page.locator('.version-chip.is-available')
const dialog = (page) => page.locator('.settings-modal')
const main_button = (page) => page.locator('.update-action-row .btn-primary')

test('the silent check shows the chip without a message; the chip opens the update tab', async () => {
  const fake = new FakeBackend({ update: UPDATE })
  const o = await open_page(env, { fake })
  const footer_before = await footer(o.page)
  await chip(o.page).waitFor({ timeout: 4000 })
  const loads_done = Math.max(...['list_recordings', 'shell:app.version'].map((c) => fake.calls(c)[0].t))
  const check = fake.calls('shell:updater.check')
  assert.equal(check.length, 1)
  assert.deepEqual(check[0].args, { timeout: 15000 })
  assert.ok(check[0].t - loads_done >= 1450, `checked ${check[0].t - loads_done} ms after the loads`)
  assert.equal((await chip(o.page).textContent()).trim(), '更新 v0.1.4')
  assert.equal(await chip(o.page).getAttribute('title'), '发现新版本 v0.1.4，点击查看')
  assert.equal(await chip(o.page).getAttribute('aria-label'), '有新版本可更新')
  assert.equal(await footer(o.page), footer_before)

  await chip(o.page).click()
  assert.equal(await o.page.locator('.settings-tab.active').textContent(), '版本更新')
  assert.equal((await o.page.locator('.update-badge').textContent()).trim(), '可更新')
  assert.equal(await o.page.locator('.update-notes').textContent(), '修复若干问题')
  assert.equal((await main_button(o.page).textContent()).trim(), '更新到 v0.1.4')
  assert.match((await o.page.locator('.update-meta').textContent()).replace(/\s+/g, ''), /^当前版本v0\.1\.3最新版本v0\.1\.4可更新上次检测\d\d:\d\d:\d\d$/)
  await screenshot(o.page, 'settings-update-available')
  await finish(o)
})

test('download shows a rising percentage, then installs and restarts', async () => {
  const fake = new FakeBackend({ update: UPDATE })
  const o = await open_page(env, { fake })
  await chip(o.page).click()
  // Every label the button shows, recorded in the page itself so that no short-lived one is missed.
  await o.page.evaluate(() => {
    const button = document.querySelector('.update-action-row .btn-primary')
    window.__labels = [button.textContent.trim()]
    new MutationObserver(() => {
      const label = button.textContent.trim()
      if (window.__labels.at(-1) !== label) window.__labels.push(label)
    }).observe(button, { childList: true, characterData: true, subtree: true })
  })
  await main_button(o.page).click()
  await wait_for(() => fake.calls('shell:process.restart').length === 1, 'restart', 5000)
  const seen = await o.page.evaluate(() => window.__labels)
  const percents = seen.filter((l) => l.startsWith('下载中')).map((l) => Number(l.match(/(\d+)%/)[1]))
  assert.ok(percents.length >= 3, `labels seen: ${seen}`)
  for (let i = 1; i < percents.length; i++) assert.ok(percents[i] > percents[i - 1], `rising: ${percents}`)
  assert.equal(Math.max(...percents), 100, 'more bytes than announced show 100 %')
  assert.deepEqual(fake.calls('shell:updater.install').map((c) => c.args), [{ rid: 1 }])
  await expect_footer(o.page, '正在安装更新，程序即将重启…')
  await finish(o)
})

test('while recording: the check goes ahead, the install is refused until the recorder is idle', async () => {
  const fake = new FakeBackend({ recordings: [row('a')], recording: { device: DEFAULT_DEVICES[3] } })
  const o = await open_page(env, { fake })
  await wait_for(() => fake.calls('shell:updater.check').length === 1, 'silent check', 4000)
  fake.update = UPDATE
  await o.page.getByRole('button', { name: '设置' }).last().click()
  await main_button(o.page).click()
  await expect_footer(o.page, '发现新版本 v0.1.4')
  assert.equal(await main_button(o.page).isDisabled(), true)
  assert.equal(await o.page.locator('.update-hint').textContent(), '录音进行中，结束后再更新')
  await screenshot(o.page, 'settings-update-recording')

  await o.page.locator('.modal-actions').getByRole('button', { name: '关闭' }).click()
  await o.page.getByRole('button', { name: '停止并保存' }).click()
  await o.page.getByRole('button', { name: '设置' }).first().click()
  await wait_for(async () => !(await main_button(o.page).isDisabled()), 'button enabled once idle')
  assert.equal(await o.page.locator('.update-hint').count(), 0)
  assert.equal(fake.calls('shell:updater.check').length, 2, 'no new check')
  await finish(o)
})

test('the dialog: openers, tabs, backdrop, recognition settings and the theme cards', async () => {
  const fake = new FakeBackend({})
  const o = await open_page(env, { fake })
  const p = o.page
  await p.locator('.brand-mark').click()
  assert.equal(await p.locator('.settings-tab.active').textContent(), '版本更新')
  await p.locator('.modal-overlay').click({ position: { x: 5, y: 5 } })
  assert.equal(await dialog(p).isVisible(), true, 'a backdrop click leaves it open')

  await p.getByRole('tab', { name: '歌词识曲' }).click()
  await p.locator('#deepseek-api-key').fill('  sk-typed-not-saved  ')
  await p.locator('.modal-actions').getByRole('button', { name: '关闭' }).click()
  await p.locator('.header-actions .btn-header-icon[title="设置"]').click()
  assert.equal(await p.locator('.settings-tab.active').textContent(), '版本更新')
  await p.getByRole('tab', { name: '歌词识曲' }).click()
  assert.equal(await p.locator('#deepseek-api-key').inputValue(), '  sk-typed-not-saved  ')
  assert.equal(fake.calls('set_deepseek_settings').length, 0)

  fake.fail('set_deepseek_settings', '写入 settings.json 失败: Read-only file system')
  await p.locator('.settings-toggle').click()
  await p.getByRole('button', { name: '保存识曲设置' }).click()
  await p.locator('.modal-error').waitFor()
  assert.equal(await p.locator('.modal-error').textContent(), '写入 settings.json 失败: Read-only file system')

  fake.answer('set_deepseek_settings', ({ enabled, apiKey }) => ({ enabled, apiKey, configured: apiKey !== '' }))
  await p.getByRole('button', { name: '保存识曲设置' }).click()
  await expect_footer(p, '已启用歌词识曲（DeepSeek）')
  assert.deepEqual(fake.calls('set_deepseek_settings').at(-1).args, { enabled: true, apiKey: 'sk-typed-not-saved' })
  assert.equal(await p.locator('#deepseek-api-key').inputValue(), 'sk-typed-not-saved')
  assert.equal(await p.locator('.modal-error').count(), 0)
  assert.ok(!(await footer(p)).includes('sk-'), 'the key never reaches the status line')

  await p.getByRole('tab', { name: '外观' }).click()
  await p.getByRole('radio', { name: /鎏金雅白/ }).click()
  assert.equal(await p.evaluate(() => document.documentElement.getAttribute('data-theme')), 'ivory')
  assert.equal(await p.evaluate(() => localStorage.getItem('app-theme')), 'ivory')
  assert.equal(await p.locator('.theme-card.active .theme-name').textContent(), '鎏金雅白')
  assert.equal(await dialog(p).isVisible(), true)
  await screenshot(p, 'settings-appearance')
  await finish(o)
})

test('a failed download is reported and offered again from the start', async () => {
  const fake = new FakeBackend({ update: UPDATE })
  const o = await open_page(env, { fake })
  await chip(o.page).click()
  fake.fail('shell:updater.download', 'the update package does not match its signature')
  await main_button(o.page).click()
  await expect_footer(o.page, '更新安装失败')
  assert.equal((await o.page.locator('.update-error').textContent()).trim(), '更新失败：the update package does not match its signature')
  assert.equal((await main_button(o.page).textContent()).trim(), '更新到 v0.1.4')
  await main_button(o.page).click()
  await wait_for(() => fake.calls('shell:process.restart').length === 1, 'second try installs')
  assert.equal(fake.calls('shell:updater.download').length, 2)
  await finish(o)
})
