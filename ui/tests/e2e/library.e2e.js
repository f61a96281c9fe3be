// Library table: row states, rename in place, download, delete with its sum question, refresh, menus.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, sleep, expect_footer, screenshot, expect_count } from './harness.js'
import { FakeBackend, row } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const row_of = (page, file_name) => page.locator('.library-table tbody tr', { has: page.getByRole('button', { name: file_name, exact: true }) })

test('row states decide the play button, the name button and the menu button', async () => {
  const fake = new FakeBackend({
    recordings: [
      row('rec', 'wav', { status: 'recording' }),
      row('pau', 'wav', { status: 'paused' }),
      row('conv', 'mp3', { status: 'converting' }),
      row('gone', 'wav', { exists: false }),
      row('play', 'wav', { durationSecs: 60 }),
      row('done', 'mp3', { durationSecs: 3723 }),
    ],
  })
  const o = await open_page(env, { fake })
  const { page } = o
  await row_of(page, 'play.wav').locator('.btn-play-status').click()
  await page.locator('tr.row-playing').waitFor()
  const expected = {
    'rec.wav': { play: false, name: false, more: false, cls: 'btn-status-recording', aria: '录音中', title: '录音中' },
    'pau.wav': { play: false, name: false, more: false, cls: 'btn-status-paused', aria: '暂停中', title: '已暂停' },
    'conv.mp3': { play: false, name: false, more: false, cls: 'btn-status-converting', aria: '处理中', title: '处理中' },
    'gone.wav': { play: false, name: true, more: true, cls: 'btn-missing', aria: '缺失', title: '文件缺失' },
    'play.wav': { play: true, name: true, more: true, cls: 'btn-playing', aria: '停止', title: '点击停止播放' },
    'done.mp3': { play: true, name: true, more: true, cls: null, aria: '播放', title: '播放' },
  }
  for (const [name, e] of Object.entries(expected)) {
    const r = row_of(page, name)
    const play = r.locator('.btn-play-status')
    assert.equal(await play.isEnabled(), e.play, `${name} play enabled`)
    assert.equal(await r.getByRole('button', { name, exact: true }).isEnabled(), e.name, `${name} name enabled`)
    assert.equal(await r.locator('.btn-more').isEnabled(), e.more, `${name} menu enabled`)
    if (e.cls) assert.ok((await play.getAttribute('class')).includes(e.cls), `${name} has ${e.cls}`)
    assert.equal(await play.getAttribute('aria-label'), e.aria, `${name} label`)
    assert.equal(await play.getAttribute('title'), e.title, `${name} tooltip`)
  }
  assert.equal(await row_of(page, 'done.mp3').locator('.cell-dur').textContent(), '01:02:03')
  assert.equal(await page.locator('.library-count').textContent(), '6')
  assert.equal(await page.locator('.library-panel').getAttribute('aria-label'), '音频库，共 6 首')
  assert.equal(await row_of(page, 'done.mp3').getByRole('button', { name: 'done.mp3' }).getAttribute('title'), '/rec/done.mp3\n双击重命名')
  await screenshot(page, 'library-row-states')
  await finish(o)
})

test('an empty library shows the empty-folder row and the count 0', async () => {
  const o = await open_page(env, { fake: {} })
  assert.equal(await o.page.locator('.table-empty').textContent(), '文件夹里还没有音频，录一段或放进录音目录即可')
  assert.equal(await o.page.locator('.library-count').textContent(), '0')
  await finish(o)
})

test('rename in place: unchanged names send nothing, a new name is sent once, failures keep the field', async () => {
  const fake = new FakeBackend({ recordings: [row('Song', 'WAV'), row('other')] })
  fake.recordings[0].fileName = 'Song.WAV'
  const o = await open_page(env, { fake })
  const { page } = o
  const open_field = async (name) => {
    await page.getByRole('button', { name, exact: true }).dblclick()
    const input = page.locator('.rename-input')
    await input.waitFor()
    return input
  }
  let input = await open_field('Song.WAV')
  assert.equal(await input.inputValue(), 'Song')
  assert.equal(await page.locator('.rename-ext').textContent(), '.wav')
  assert.equal(await input.evaluate((e) => e === document.activeElement && e.selectionStart === 0 && e.selectionEnd === 4), true)
  await input.press('Enter')
  await page.locator('.rename-input').waitFor({ state: 'detached' })
  input = await open_field('Song.WAV')
  await input.fill('Song.WAV')
  await input.press('Enter')
  await page.locator('.rename-input').waitFor({ state: 'detached' })
  assert.equal(fake.calls('rename_recording').length, 0)

  input = await open_field('Song.WAV')
  await input.fill('   ')
  await input.press('Enter')
  await expect_footer(page, '文件名不能为空')
  await input.press('Escape')
  await page.locator('.rename-input').waitFor({ state: 'detached' })

  input = await open_field('Song.WAV')
  await input.fill('other')
  await input.press('Enter')
  await expect_footer(page, '重命名失败: 同名文件已存在')
  assert.equal(await page.locator('.rename-input').inputValue(), 'other')
  await input.fill('live.2024')
  await screenshot(page, 'library-rename-field')
  const lists = fake.calls('list_recordings').length
  await input.press('Enter')
  await expect_footer(page, '已重命名')
  await page.getByRole('button', { name: 'live.wav', exact: true }).waitFor()
  assert.deepEqual(fake.calls('rename_recording').map((c) => c.args), [
    { id: 'Song', newName: 'other' },
    { id: 'Song', newName: 'live.2024' },
  ])
  assert.equal(fake.calls('list_recordings').length, lists + 1)
  await finish(o)
})

test('renaming or deleting the playing row stops the player', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 60 }), row('b', 'wav', { durationSecs: 60 })] })
  fake.srt.a = '1\n00:00:00,000 --> 00:00:30,000\nla la\n'
  const o = await open_page(env, { fake })
  const { page } = o
  await row_of(page, 'a.wav').locator('.btn-play-status').click()
  await page.locator('.header-lyrics').waitFor()
  await page.getByRole('button', { name: 'a.wav', exact: true }).dblclick()
  await page.locator('.rename-input').fill('a2')
  await page.locator('.rename-input').press('Enter')
  await expect_footer(page, '已重命名')
  assert.equal(await page.locator('audio').count(), 0)
  assert.equal(await page.locator('.header-lyrics').count(), 0)
  assert.equal(await page.locator('.player-title').textContent(), '未播放')

  await row_of(page, 'b.wav').locator('.btn-play-status').click()
  await page.locator('audio').waitFor({ state: 'attached' })
  await row_of(page, 'b.wav').locator('.btn-more').click()
  await page.getByRole('menuitem', { name: '删除录音' }).click()
  const q = await page.locator('.captcha-q').textContent()
  const [x, y] = q.match(/\d+/g).map(Number)
  await page.locator('.delete-modal .modal-input').fill(String(x + y))
  await page.getByRole('button', { name: '确认删除' }).click()
  await expect_footer(page, '已删除')
  assert.equal(await page.locator('audio').count(), 0)
  await finish(o)
})

test('delete: a wrong sum draws new addends, a right one deletes; failures keep the dialog', async () => {
  const fake = new FakeBackend({ recordings: [row('a'), row('b')] })
  const o = await open_page(env, { fake })
  const { page } = o
  const open_dialog = async (name) => {
    await row_of(page, name).locator('.btn-more').click()
    await page.getByRole('menuitem', { name: '删除录音' }).click()
    await page.locator('.delete-modal').waitFor()
  }
  const sum = async () => (await page.locator('.captcha-q').textContent()).match(/\d+/g).map(Number).reduce((p, v) => p + v)
  await open_dialog('a.wav')
  assert.equal(await page.locator('.delete-modal .modal-desc').textContent(), '将永久删除录音「a.wav」。请完成算式验证后确认。')
  const input = page.locator('.delete-modal .modal-input')
  for (const wrong of [() => 'abc', () => '', async () => String((await sum()) + 1)]) {
    await input.fill(await wrong())
    await page.getByRole('button', { name: '确认删除' }).click()
    assert.equal(await page.locator('.delete-modal .modal-error').textContent(), '验证码错误，请重新计算')
    assert.equal(await input.inputValue(), '')
  }
  await screenshot(page, 'library-delete-dialog-error')
  assert.equal(fake.calls('delete_recording').length, 0)

  fake.fail('delete_recording', '正在转换为 MP3，请稍后再删除')
  await input.fill(` ${await sum()} `)
  await input.press('Enter')
  await page.locator('.delete-modal .modal-error', { hasText: '删除失败: 正在转换为 MP3，请稍后再删除' }).waitFor()
  assert.equal(await input.inputValue(), ` ${await sum()} `, 'answer kept for another try')
  await page.getByRole('button', { name: '确认删除' }).click()
  await expect_footer(page, '已删除')
  await page.locator('.delete-modal').waitFor({ state: 'detached' })
  assert.deepEqual(fake.calls('delete_recording').map((c) => c.args), [{ id: 'a' }, { id: 'a' }])
  assert.equal(await page.getByRole('button', { name: 'a.wav', exact: true }).count(), 0)

  // Closing through the backdrop while the deletion runs: the message and the reload still follow.
  await open_dialog('b.wav')
  await input.fill(String(await sum()))
  const release = fake.hold('delete_recording')
  await page.getByRole('button', { name: '确认删除' }).click()
  await page.getByRole('button', { name: '删除中...' }).waitFor()
  assert.equal(await input.isDisabled(), true)
  await page.locator('.modal-overlay').click({ position: { x: 5, y: 5 } })
  await page.locator('.delete-modal').waitFor({ state: 'detached' })
  release()
  await expect_footer(page, '已删除')
  await page.locator('.table-empty').waitFor()
  await finish(o)
})

test('download reports an export, also a cancelled one, and the failure text', async () => {
  const fake = new FakeBackend({ recordings: [row('a')] })
  const o = await open_page(env, { fake })
  const { page } = o
  await row_of(page, 'a.wav').locator('.btn-more').click()
  await page.getByRole('menuitem', { name: '下载' }).click()
  await expect_footer(page, '已导出')
  assert.deepEqual(fake.calls('export_recording')[0].args, { id: 'a' })
  fake.fail('export_recording', '录音文件不存在')
  await row_of(page, 'a.wav').locator('.btn-more').click()
  await page.getByRole('menuitem', { name: '下载' }).click()
  await expect_footer(page, '下载失败: 录音文件不存在')
  await finish(o)
})

test('refresh runs once at a time and reports the count', async () => {
  const fake = new FakeBackend({ recordings: [row('a'), row('b')] })
  const o = await open_page(env, { fake })
  const { page } = o
  const lists = fake.calls('list_recordings').length
  const release = fake.hold('list_recordings')
  const button = page.getByRole('button', { name: '刷新', exact: true })
  await button.click()
  const busy = page.getByRole('button', { name: '刷新中' })
  await busy.waitFor()
  assert.equal(await busy.getAttribute('title'), '刷新中…')
  await busy.click({ force: true })
  await sleep(150)
  assert.equal(fake.calls('list_recordings').length, lists + 1)
  fake.recordings.push(row('c'))
  release()
  await expect_footer(page, '已刷新，共 3 个音频')
  assert.equal(await button.getAttribute('title'), '重新扫描录音文件夹')
  fake.fail('list_recordings', '读取目录失败')
  await button.click()
  await expect_footer(page, '加载历史失败: 读取目录失败')
  assert.equal(await page.locator('.library-count').textContent(), '3')
  await finish(o)
})

test('one action menu at a time; a click outside closes it, a click inside an operations cell does not', async () => {
  const o = await open_page(env, { fake: { recordings: [row('a'), row('b')] } })
  const { page } = o
  await row_of(page, 'b.wav').locator('.btn-more').click()
  await expect_count(page.locator('.action-menu-panel'), 1)
  assert.deepEqual(await page.locator('.action-menu-item').allTextContents(), ['识曲命名', '选段处理', '下载', '删除录音'])
  await screenshot(page, 'library-action-menu')
  await row_of(page, 'a.wav').locator('.btn-more').click()
  await expect_count(row_of(page, 'a.wav').locator('.action-menu-panel'), 1)
  await expect_count(page.locator('.action-menu-panel'), 1)
  await row_of(page, 'a.wav').locator('.row-ops').click({ position: { x: 2, y: 2 } })
  await sleep(150)
  await expect_count(page.locator('.action-menu-panel'), 1)
  await page.locator('.footer').click()
  await expect_count(page.locator('.action-menu-panel'), 0)
  await row_of(page, 'a.wav').locator('.btn-more').click()
  await row_of(page, 'a.wav').locator('.btn-more').click()
  await expect_count(page.locator('.action-menu-panel'), 0)
  await finish(o)
})
