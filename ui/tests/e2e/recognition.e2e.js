// Recognition from a row: the menu entry, the row's mark while the job runs, the result dialog.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, expect_footer, screenshot } from './harness.js'
import { FakeBackend, row } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const TOOLTIP = '读取同名字幕 SRT 前 6 句歌词，通过 DeepSeek 识别歌名并重命名（不含歌手，需联网）'
const row_of = (page, file_name) => page.locator('.library-table tbody tr', { has: page.getByRole('button', { name: file_name, exact: true }) })

async function open_menu(page, file_name) {
  await row_of(page, file_name).locator('.btn-more').click()
  return page.locator('.action-menu-panel .action-menu-item').first()
}

const dialog = (page) => page.locator('.recognize-result-modal')

test('the menu entry: label, tooltip and when it is disabled', async () => {
  const fake = new FakeBackend({ recordings: [row('ok'), row('gone', 'wav', { exists: false })] })
  const o = await open_page(env, { fake })
  const { page } = o
  let entry = await open_menu(page, 'ok.wav')
  assert.equal(await entry.textContent(), '识曲命名')
  assert.equal(await entry.getAttribute('title'), TOOLTIP)
  assert.equal(await entry.isEnabled(), true)
  await page.locator('.footer').click()
  entry = await open_menu(page, 'gone.wav')
  assert.equal(await entry.isEnabled(), false, 'a missing file')
  await page.evaluate(() => document.body.click())
  await finish(o)
})

test('a recognition marks its row, stops its player, and success shows the title as text', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 60 }), row('b', 'wav', { durationSecs: 60 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  await row_of(page, 'a.wav').locator('.btn-play-status').click()
  await page.locator('audio').waitFor({ state: 'attached' })

  await (await open_menu(page, 'a.wav')).click()
  await expect_footer(page, '正在识曲：a.wav')
  assert.deepEqual(fake.calls('recognize_and_rename_recording').map((c) => c.args), [{ id: 'a' }])
  assert.equal(await page.locator('audio').count(), 0, 'the recognised row stopped playing')
  const play = row_of(page, 'a.wav').locator('.btn-play-status')
  assert.equal(await play.isEnabled(), false)
  assert.equal(await play.getAttribute('aria-label'), '识曲中')
  assert.equal(await play.locator('.wait-spinner-xs').count(), 1)
  const entry = await open_menu(page, 'a.wav')
  assert.equal(await entry.textContent(), '识别中…')
  assert.equal(await entry.isEnabled(), false)
  assert.equal(await page.getByRole('menuitem', { name: '选段处理' }).isEnabled(), false)
  assert.equal(await page.getByRole('menuitem', { name: '下载' }).isEnabled(), true)
  assert.equal(await page.getByRole('menuitem', { name: '删除录音' }).isEnabled(), true)
  await screenshot(page, 'recognition-row-busy')
  await page.evaluate(() => document.body.click())

  // The job renames the recording and reports the title as recognised.
  Object.assign(fake.recordings[0], { id: 'x y', fileName: 'x y.wav', filePath: '/rec/x y.wav' })
  const lists = fake.calls('list_recordings').length
  await fake.emit('recognize-done', { item: { ...fake.recordings[0] }, title: '<b>x</b>/y', artist: '' })
  await dialog(page).waitFor()
  assert.equal(await dialog(page).locator('h3').textContent(), '识曲成功')
  assert.equal(await dialog(page).locator('.modal-desc').textContent(), '已识别并命名：<b>x</b>/y')
  assert.equal(await dialog(page).locator('b').count(), 0, 'markup in a title is shown as text')
  assert.equal(await dialog(page).locator('.modal-error-text').count(), 0)
  await expect_footer(page, '已识别并命名：<b>x</b>/y')
  assert.equal(fake.calls('list_recordings').length, lists + 1)
  await page.getByRole('button', { name: 'x y.wav', exact: true }).waitFor()
  assert.equal(await row_of(page, 'x y.wav').locator('.btn-play-status').isEnabled(), true, 'the mark is gone')
  await screenshot(page, 'recognition-success')

  // A click inside the dialog keeps it; "知道了" closes it.
  await dialog(page).locator('h3').click()
  assert.equal(await dialog(page).count(), 1)
  await page.getByRole('button', { name: '知道了' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await finish(o)
})

test('a refused command shows the failure at once and leaves no row marked', async () => {
  const fake = new FakeBackend({ recordings: [row('a'), row('b', 'wav', { durationSecs: 60 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  await row_of(page, 'b.wav').locator('.btn-play-status').click()
  await page.locator('audio').waitFor({ state: 'attached' })
  fake.fail('recognize_and_rename_recording', '该文件正在识曲中，请稍候\n第二行')
  await (await open_menu(page, 'a.wav')).click()
  await dialog(page).waitFor()
  assert.equal(await dialog(page).locator('h3').textContent(), '识曲失败')
  const desc = dialog(page).locator('.modal-desc.modal-error-text')
  assert.equal(await desc.textContent(), '识曲失败：该文件正在识曲中，请稍候\n第二行')
  assert.equal(await desc.evaluate((e) => getComputedStyle(e).whiteSpace), 'pre-wrap')
  await expect_footer(page, '识曲失败：该文件正在识曲中，请稍候\n第二行')
  assert.equal(await page.locator('audio').count(), 1, 'another row keeps playing')
  assert.equal(await row_of(page, 'a.wav').locator('.btn-play-status').getAttribute('aria-label'), '播放')
  await screenshot(page, 'recognition-refused')
  // A click on the backdrop itself closes the dialog.
  await page.mouse.click(5, 5)
  await dialog(page).waitFor({ state: 'detached' })
  await finish(o)
})

test('outcomes of earlier runs: an error for another row keeps the mark, done clears it', async () => {
  const fake = new FakeBackend({ recordings: [row('a'), row('b')] })
  const o = await open_page(env, { fake })
  const { page } = o
  await (await open_menu(page, 'a.wav')).click()
  await (await open_menu(page, 'b.wav')).click()
  await expect_footer(page, '正在识曲：b.wav')
  assert.equal(await row_of(page, 'a.wav').locator('.btn-play-status').isEnabled(), true, 'the mark moved to b')

  await fake.emit('recognize-error', { error: '字幕文件中没有可用歌词内容', id: 'a' })
  await expect_footer(page, '识曲失败：字幕文件中没有可用歌词内容')
  assert.equal(await dialog(page).locator('h3').textContent(), '识曲失败')
  assert.equal(await row_of(page, 'b.wav').locator('.btn-play-status').getAttribute('aria-label'), '识曲中')

  await page.getByRole('button', { name: '知道了' }).click()
  await (await open_menu(page, 'a.wav')).click()
  await expect_footer(page, '正在识曲：a.wav')

  await fake.emit('recognize-done', { item: row('b'), title: 'B', artist: '' })
  await expect_footer(page, '已识别并命名：B')
  await wait_for(async () => (await row_of(page, 'a.wav').locator('.btn-play-status').getAttribute('aria-label')) === '播放',
    'done clears the mark of the other row')
  await finish(o)
})

test('the result dialog lies above the delete confirmation', async () => {
  const fake = new FakeBackend({ recordings: [row('a')] })
  const o = await open_page(env, { fake })
  const { page } = o
  await row_of(page, 'a.wav').locator('.btn-more').click()
  await page.getByRole('menuitem', { name: '删除录音' }).click()
  await page.locator('.delete-modal').waitFor()
  await fake.emit('recognize-error', { error: 'e', id: 'a' })
  await dialog(page).waitFor()
  const top = () => page.evaluate(() => {
    const el = document.elementFromPoint(innerWidth / 2, innerHeight / 2)
    return el?.closest('.modal')?.className ?? ''
  })
  assert.match(await top(), /recognize-result-modal/)
  await page.getByRole('button', { name: '知道了' }).click()
  assert.match(await top(), /delete-modal/)
  await finish(o)
})
