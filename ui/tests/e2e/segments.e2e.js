// Segment dialog: analysis, preview, keep, delete with its confirmation, trim, split with its
// progress, and the error returns.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, sleep, expect_footer, footer, screenshot, expect_count } from './harness.js'
import { FakeBackend, row } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const row_of = (page, file_name) => page.locator('.library-table tbody tr', { has: page.getByRole('button', { name: file_name, exact: true }) })
const dialog = (page) => page.locator('.segment-modal')

function analysis(id, segments, total = 8) {
  const list = segments.map(([s, e], index) => ({ index, startSecs: s, endSecs: e, durationSecs: e - s }))
  let suggestedIndex = 0
  list.forEach((s, i) => { if (s.durationSecs >= list[suggestedIndex].durationSecs) suggestedIndex = i })
  return { recordingId: id, filePath: `/rec/${id}.wav`, totalSecs: total, segments: list, suggestedIndex }
}
const M3 = [[0, 2], [3, 5], [6, 8]]

// Opens the dialog of `id` from its row menu and answers the analysis with `segments`.
async function open_dialog(o, id, segments = M3) {
  const { page, fake } = o
  await row_of(page, `${id}.wav`).locator('.btn-more').click()
  await page.getByRole('menuitem', { name: '选段处理' }).click()
  await wait_for(() => fake.calls('analyze_recording_segments').length > 0, 'analysis asked')
  if (segments) {
    await fake.emit('segment-analyze-done', analysis(id, segments))
    await expect_count(dialog(page).locator('.segment-item'), segments.length, 'segment rows')
  }
}

// Records the confirmation boxes and answers them with the next answers given.
function confirmations(page, answers) {
  const asked = []
  page.on('dialog', async (d) => {
    asked.push(d.message())
    if (answers.shift()) await d.accept()
    else await d.dismiss()
  })
  return asked
}

test('analysis: the row menu opens the dialog, the list shows the longest selected', async () => {
  const fake = new FakeBackend({ recordings: [row('long', 'wav', { durationSecs: 8 }), row('other')] })
  const o = await open_page(env, { fake })
  const { page } = o
  await row_of(page, 'long.wav').locator('.btn-more').click()
  const entry = page.getByRole('menuitem', { name: '选段处理' })
  assert.equal(await entry.getAttribute('title'), '按静音选段 / 拆分 / 删段')
  await entry.click()
  await dialog(page).waitFor()
  assert.equal(await dialog(page).locator('h3').textContent(), '按静音选段')
  assert.equal(await dialog(page).locator('.modal-desc').textContent(),
    '「long.wav」· 按静音分段。可试听/删除某一段；「只留此段 / 拆分 / 去首尾」均保持原格式无损剪切。')
  assert.equal((await dialog(page).locator('.ffmpeg-wait-inline').textContent()).trim(), '正在分析静音分段…')
  assert.equal((await dialog(page).locator('.modal-wait-overlay').textContent()).trim(), '正在分析静音分段…')
  assert.deepEqual(fake.calls('analyze_recording_segments').map((c) => c.args), [{ id: 'long' }])
  assert.equal(await row_of(page, 'long.wav').locator('.btn-play-status').getAttribute('aria-label'), '分析中')

  // An analysis of another recording is not this dialog's.
  await fake.emit('segment-analyze-done', analysis('other', [[0, 1]]))
  await fake.emit('segment-analyze-done', analysis('long', [[0, 2], [3, 5], [6, 7.5]]))
  const items = dialog(page).locator('.segment-item')
  await expect_count(items, 3, 'segment rows')
  assert.equal(await items.nth(1).getAttribute('class'), 'segment-item active suggested')
  assert.equal((await items.nth(1).locator('.segment-title').textContent()).trim(), '第 2 段最长')
  assert.equal((await items.nth(2).locator('.segment-time').textContent()).trim(), '00:06.0 – 00:07.5 · 00:01')
  assert.equal(await dialog(page).locator('.modal-wait-overlay').count(), 0)
  await items.nth(0).click()
  assert.equal(await items.nth(0).getAttribute('class'), 'segment-item active')
  assert.equal(await items.nth(1).getAttribute('class'), 'segment-item suggested')
  await screenshot(page, 'segment-dialog')
  await dialog(page).getByRole('button', { name: '取消' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await finish(o)
})

test('analysis failures: the error line and only the cancel button', async () => {
  const fake = new FakeBackend({ recordings: [row('a'), row('b')] })
  const o = await open_page(env, { fake })
  const { page } = o
  await open_dialog(o, 'a', null)
  await fake.emit('segment-analyze-error', { error: '未检测到有效声音段（可能整段过静或过短）', id: 'a' })
  await dialog(page).locator('.modal-error').waitFor()
  assert.equal(await dialog(page).locator('.modal-error').textContent(), '未检测到有效声音段（可能整段过静或过短）')
  for (const name of ['去首尾', '全部拆分', '只留此段']) assert.equal(await dialog(page).getByRole('button', { name }).isEnabled(), false, name)
  await page.mouse.click(5, 5)  // the backdrop
  await dialog(page).waitFor({ state: 'detached' })

  fake.fail('analyze_recording_segments', '该文件正在编辑中，请稍候')
  await open_dialog(o, 'b', null)
  await dialog(page).locator('.modal-error').waitFor()
  assert.equal(await dialog(page).locator('.modal-error').textContent(), '该文件正在编辑中，请稍候')
  assert.equal(await dialog(page).locator('.modal-wait-overlay').count(), 0)
  await finish(o)
})

test('preview plays the range; keep waits for the released player, then stays covered', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 8 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  await open_dialog(o, 'a')
  const items = dialog(page).locator('.segment-item')
  await items.nth(1).getByRole('button', { name: '试听' }).click()
  await expect_footer(page, '试听第 2 段（00:02）')
  const src = await page.locator('audio').getAttribute('src')
  assert.ok(src.endsWith('/files/rec/a.wav#t=3,5'), src)
  assert.ok(!src.includes('?'), src)
  assert.equal(await items.nth(2).getAttribute('class'), 'segment-item active suggested', 'the preview keeps the selection')

  let at_call = null
  fake.answer('apply_recording_segment', async () => {
    at_call = { audio: await page.locator('audio').count(), t: Date.now() }
    return null
  })
  const clicked = Date.now()
  await dialog(page).getByRole('button', { name: '只留此段' }).click()
  await wait_for(() => at_call !== null, 'keep sent')
  assert.equal(at_call.audio, 0, 'the audio element has left the page')
  assert.ok(at_call.t - clicked >= 120, `waited ${at_call.t - clicked} ms`)
  assert.deepEqual(fake.calls('apply_recording_segment').map((c) => c.args), [{ id: 'a', startSecs: 6, endSecs: 8 }])
  await expect_footer(page, '正在后台保留第 3 段…')
  assert.equal((await dialog(page).locator('.modal-wait-overlay').textContent()).trim(), '正在保留第 3 段…')
  assert.equal((await dialog(page).locator('.btn-primary').textContent()).trim(), '处理中…')
  assert.equal(await dialog(page).getByRole('button', { name: '取消' }).isEnabled(), false)
  await page.mouse.click(5, 5)
  assert.equal(await dialog(page).count(), 1, 'a backdrop click does nothing while it works')

  const lists = fake.calls('list_recordings').length
  await fake.emit('edit-done', { id: 'a', item: row('a'), message: '已保留所选片段（原格式无损裁切）' })
  await dialog(page).waitFor({ state: 'detached' })
  await expect_footer(page, '已保留所选片段（原格式无损裁切）')
  assert.equal(fake.calls('list_recordings').length, lists + 1)
  await finish(o)
})

test('keep refused: every mark is cleared and the dialog shows the text', async () => {
  const fake = new FakeBackend({ recordings: [row('a')] })
  const o = await open_page(env, { fake })
  const { page } = o
  await open_dialog(o, 'a')
  fake.fail('apply_recording_segment', '该文件正在编辑中，请稍候')
  await dialog(page).getByRole('button', { name: '只留此段' }).click()
  await dialog(page).locator('.modal-error').waitFor()
  assert.equal(await dialog(page).locator('.modal-error').textContent(), '该文件正在编辑中，请稍候')
  assert.equal(await dialog(page).locator('.modal-wait-overlay').count(), 0)
  assert.equal(await dialog(page).getByRole('button', { name: '只留此段' }).isEnabled(), true)
  await finish(o)
})

test('delete asks first, sends the whole list and shows the list that comes back', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 8 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  const asked = confirmations(page, [false, true])
  await open_dialog(o, 'a')
  const items = dialog(page).locator('.segment-item')
  assert.equal(await items.nth(1).getByRole('button', { name: '删除' }).getAttribute('title'), '从文件中删掉这一段，保留其余')
  await items.nth(1).getByRole('button', { name: '删除' }).click()
  await sleep(200)
  assert.equal(fake.calls('remove_recording_segment').length, 0, 'cancel sends nothing')
  assert.equal(await items.nth(2).getAttribute('class'), 'segment-item active suggested', 'nor changes the selection')
  const clicked = Date.now()
  await items.nth(1).getByRole('button', { name: '删除' }).click()
  await wait_for(() => fake.calls('remove_recording_segment').length === 1, 'removal sent')
  assert.ok(Date.now() - clicked >= 120)
  assert.deepEqual(asked, ['从文件中删除第 2 段（00:02）？其余段落会保留并重新分析。', '从文件中删除第 2 段（00:02）？其余段落会保留并重新分析。'])
  assert.deepEqual(fake.calls('remove_recording_segment')[0].args, {
    id: 'a', startSecs: 3, endSecs: 5, segments: analysis('a', M3).segments, totalSecs: 8,
  })
  await expect_footer(page, '正在删除第 2 段…')
  assert.equal((await dialog(page).locator('.modal-wait-overlay').textContent()).trim(), '正在删除第 2 段…')

  const after = analysis('a', [[0, 2], [4, 6]], 6)
  await fake.emit('segment-remove-done', after)
  await expect_footer(page, '已删除一段，剩余 2 段')
  await expect_count(items, 2, 'rows after the removal')
  assert.equal(await items.nth(1).getAttribute('class'), 'segment-item active suggested')
  assert.equal(await dialog(page).locator('.modal-wait-overlay').count(), 0)
  // Down to one segment: nothing more to delete or split.
  await fake.emit('segment-remove-done', analysis('a', [[0, 2]], 2))
  await expect_count(items, 1, 'one row')
  assert.equal(await items.nth(0).getByRole('button', { name: '删除' }).isEnabled(), false)
  assert.equal(await dialog(page).getByRole('button', { name: '全部拆分' }).isEnabled(), false)
  assert.equal(await dialog(page).getByRole('button', { name: '只留此段' }).isEnabled(), true)
  assert.equal(await dialog(page).getByRole('button', { name: '去首尾' }).isEnabled(), true)
  await finish(o)
})

test('trim hides the dialog under the window overlay; its failure brings the dialog back', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 8 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  await open_dialog(o, 'a')
  await dialog(page).locator('.segment-item').nth(0).getByRole('button', { name: '试听' }).click()
  await page.locator('audio').waitFor({ state: 'attached' })
  let audio_at_call = null
  fake.answer('trim_recording_silence', async () => {
    audio_at_call = await page.locator('audio').count()
    return null
  })
  await dialog(page).getByRole('button', { name: '去首尾' }).click()
  await expect_footer(page, '正在后台去除首尾空白…')
  assert.equal(audio_at_call, 0, 'the player was stopped')
  assert.deepEqual(fake.calls('trim_recording_silence').map((c) => c.args), [{ id: 'a' }])
  await dialog(page).waitFor({ state: 'detached' })
  assert.equal((await page.locator('.ffmpeg-wait-overlay .ffmpeg-wait-text').textContent()).trim(), '正在去除首尾空白…')

  await fake.emit('edit-error', { error: '有效声音过短，无法去首尾', id: 'a' })
  await dialog(page).waitFor()
  assert.equal(await dialog(page).locator('.modal-error').textContent(), '有效声音过短，无法去首尾')
  await expect_count(dialog(page).locator('.segment-item'), 3, 'the previous list')
  await expect_footer(page, '处理失败：有效声音过短，无法去首尾')
  assert.equal(await page.locator('.ffmpeg-wait-overlay').count(), 0)

  // Refused at once: the dialog stays with the text.
  fake.fail('trim_recording_silence', '正在录音中，无法处理当前任务')
  await dialog(page).getByRole('button', { name: '去首尾' }).click()
  await wait_for(async () => (await dialog(page).locator('.modal-error').textContent()) === '正在录音中，无法处理当前任务', 'refusal shown')
  assert.equal(await dialog(page).count(), 1)

  // A trim that finds nothing to cut still closes with its message.
  await dialog(page).getByRole('button', { name: '去首尾' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await fake.emit('edit-done', { id: 'a', item: row('a'), message: '已去除多余首尾空白（原格式无损裁切）' })
  await expect_footer(page, '已去除多余首尾空白（原格式无损裁切）')
  assert.equal(await page.locator('.ffmpeg-wait-overlay').count(), 0)
  assert.equal(await dialog(page).count(), 0)
  await finish(o)
})

test('split asks first, follows its progress, and a failure does not bring the dialog back', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 8 }), row('b', 'wav', { durationSecs: 8 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  const asked = confirmations(page, [true, true])
  await open_dialog(o, 'a')
  const sent = Date.now()
  await dialog(page).getByRole('button', { name: '全部拆分' }).click()
  await wait_for(() => fake.calls('split_recording_segments').length === 1, 'split sent')
  assert.ok(Date.now() - sent >= 120)
  assert.deepEqual(asked, ['将按静音拆成 3 条任务，并删除原长音频「a.wav」。是否继续？'])
  assert.deepEqual(fake.calls('split_recording_segments')[0].args, {
    id: 'a', segments: [{ startSecs: 0, endSecs: 2 }, { startSecs: 3, endSecs: 5 }, { startSecs: 6, endSecs: 8 }],
  })
  await expect_footer(page, '正在后台拆分 3 段…')
  await dialog(page).waitFor({ state: 'detached' })
  const overlay_text = page.locator('.ffmpeg-wait-overlay .ffmpeg-wait-text')
  assert.equal((await overlay_text.textContent()).trim(), '正在拆分 3 段…')
  for (let n = 1; n <= 3; n++) {
    await fake.emit('split-progress', { current: n, id: 'a', total: 3 })
    await expect_footer(page, `正在拆分 ${n}/3…`)
    assert.equal((await overlay_text.textContent()).trim(), `正在拆分 ${n}/3…`)
  }
  fake.recordings = [row('a-p1-000001'), row('a-p2-000002'), row('a-p3-000003'), row('b', 'wav', { durationSecs: 8 })]
  await fake.emit('split-done', fake.recordings.slice(0, 3))
  await expect_footer(page, '已拆分为 3 条任务')
  await expect_count(page.locator('.library-table tbody tr'), 4, 'rows after the split')
  assert.equal(await page.locator('.ffmpeg-wait-overlay').count(), 0)

  await open_dialog(o, 'b', [[0, 2], [3, 8]])
  await dialog(page).getByRole('button', { name: '全部拆分' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await fake.emit('split-progress', { current: 1, id: 'b', total: 2 })
  await fake.emit('split-error', { error: '拆分第 2 段失败: 选中片段过短', id: 'b' })
  await expect_footer(page, '拆分失败：拆分第 2 段失败: 选中片段过短')
  assert.equal(await page.locator('.ffmpeg-wait-overlay').count(), 0)
  await sleep(100)
  assert.equal(await dialog(page).count(), 0, 'the dialog stays hidden')
  await finish(o)
})
