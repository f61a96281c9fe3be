// Start-up, the status poll, the finishing events, teardown, the header switch and the footer.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, sleep, footer, expect_footer, screenshot, expect_count } from './harness.js'
import { FakeBackend, row, DEFAULT_DEVICES } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const EVENTS = [
  'mp3-convert-done', 'recording-saved', 'mp3-convert-error', 'recording-stop-error', 'split-progress', 'split-done',
  'split-error', 'segment-analyze-done', 'segment-analyze-error', 'edit-done', 'edit-error', 'segment-remove-done',
  'recognize-done', 'recognize-error',
]
const SIX_LOADS = ['list_audio_devices', 'list_recordings', 'get_recorder_status', 'get_record_format', 'get_deepseek_settings', 'shell:app.version']

test('start-up order: theme, six loads together, monitor, then the fourteen subscriptions in order', async () => {
  const o = await open_page(env, { fake: { recordings: [row('a')] } })
  const cmds = o.fake.log.map((c) => c.cmd)
  assert.equal(cmds[0], 'shell:window.set_theme')
  assert.deepEqual(o.fake.log[0].args, { theme: 'dark' })
  // All six loads are sent before any of them is answered-dependent work (the monitor) starts.
  const first_monitor = cmds.indexOf('start_level_monitor')
  for (const load of SIX_LOADS) assert.ok(cmds.indexOf(load) >= 0 && cmds.indexOf(load) < first_monitor, load)
  const last_load = Math.max(...SIX_LOADS.map((l) => cmds.indexOf(l)))
  const first_listen = cmds.indexOf('shell:event.listen')
  assert.ok(first_listen > last_load)
  assert.deepEqual(o.fake.calls('start_level_monitor')[0].args, { deviceId: 'out-2', deviceKind: 'output' })
  assert.deepEqual(o.fake.listened, EVENTS)
  await finish(o)
})

test('start-up waits for all six loads before choosing the first view', async () => {
  const fake = new FakeBackend({ recordings: [row('a')] })
  const release = fake.hold('get_deepseek_settings')
  const o = await open_page(env, { fake, wait_ready: false })
  await sleep(300)
  assert.equal(fake.listened.length, 0)
  assert.equal(await o.page.locator('.app.listen-mode').count(), 0)
  release()
  await wait_for(() => fake.listened.length === 14, 'subscriptions')
  assert.equal(await o.page.locator('.app.listen-mode').count(), 1)
  await finish(o)
})

test('first view by recorder state and library', async () => {
  const cases = [
    { name: 'idle, empty library', fake: {}, listen: false },
    { name: 'idle, one recording', fake: { recordings: [row('a')] }, listen: true },
    { name: 'recording', fake: { recordings: [row('a')], recording: { device: DEFAULT_DEVICES[3] } }, listen: false },
  ]
  for (const c of cases) {
    const o = await open_page(env, { fake: c.fake })
    assert.equal(await o.page.locator('.app.listen-mode').count(), c.listen ? 1 : 0, c.name)
    assert.equal(await o.page.locator('.control-grid').isVisible(), !c.listen, c.name)
    if (c.fake.recording) {
      const listen_tab = o.page.getByRole('tab', { name: '听歌' })
      assert.equal(await listen_tab.isDisabled(), true)
      await screenshot(o.page, 'record-view-recording')
    }
    await finish(o)
  }
})

test('the poll runs only while recording or monitoring', async () => {
  // No default source of this kind: nothing is monitored, so an idle page stays quiet.
  const idle = await open_page(env, { fake: { devices: DEFAULT_DEVICES.filter((d) => d.kind !== 'output') } })
  const before_idle = idle.fake.calls('get_recorder_status').length
  await sleep(1000)
  assert.equal(idle.fake.calls('get_recorder_status').length, before_idle, 'no polls while idle')
  await finish(idle)

  const monitoring = await open_page(env, { fake: {} })
  const n0 = monitoring.fake.calls('get_recorder_status').length
  await sleep(1000)
  const polls = monitoring.fake.calls('get_recorder_status').length - n0
  assert.ok(polls >= 5 && polls <= 13, `about ten polls a second while monitoring, got ${polls}`)
  await finish(monitoring)
})

test('a recording that ends by itself reloads the library, then tells the message if any', async () => {
  for (const message of ['打开音频设备失败', '']) {
    const fake = new FakeBackend({ recordings: [row('a')], recording: { device: DEFAULT_DEVICES[3] } })
    const o = await open_page(env, { fake })
    await o.page.getByRole('button', { name: '停止并保存' }).waitFor()
    const lists = fake.calls('list_recordings').length
    await o.page.evaluate(() => {}) // let the first polls run
    const release = fake.hold('list_recordings')
    fake.end_by_itself(message)
    // Polls are not serialised: two outstanding polls that both see the end both reload.
    await wait_for(() => fake.calls('list_recordings').length >= lists + 1, 'reload after the end')
    assert.notEqual(await footer(o.page), `录音异常结束: ${message}`)
    release()
    if (message) await expect_footer(o.page, `录音异常结束: ${message}`)
    else {
      await sleep(300)
      assert.ok(!(await footer(o.page)).startsWith('录音异常结束'))
    }
    assert.equal(await o.page.getByRole('tab', { name: '听歌' }).isDisabled(), false, 'listen tab enabled again')
    await finish(o)
  }
})

test('finishing events reload the library first and then name the file', async () => {
  const fake = new FakeBackend({ recordings: [row('a')] })
  const o = await open_page(env, { fake })
  const cases = [
    ['mp3-convert-done', row('b', 'mp3'), '已转换为 MP3：b.mp3'],
    ['recording-saved', row('c'), '录音已保存：c.wav'],
    ['mp3-convert-error', { error: '转 MP3 失败: x（请确认 ffmpeg 支持 libmp3lame）', id: 'd' }, 'MP3 转换失败（已保留 WAV）：转 MP3 失败: x（请确认 ffmpeg 支持 libmp3lame）'],
    ['recording-stop-error', { error: '录音文件不存在', id: 'e' }, '停止/保存失败：录音文件不存在'],
  ]
  for (const [name, payload, text] of cases) {
    const release = fake.hold('list_recordings')
    if (payload.fileName) fake.recordings.unshift(payload)
    const n = fake.calls('list_recordings').length
    await fake.emit(name, payload)
    await wait_for(() => fake.calls('list_recordings').length === n + 1, `${name} reload`)
    await sleep(100)
    assert.notEqual(await footer(o.page), text, `${name}: no message before the reload answers`)
    release()
    await expect_footer(o.page, text)
    if (payload.fileName) await o.page.getByRole('button', { name: payload.fileName }).waitFor()
  }
  // A failed reload: its own message first, then the handler's replaces it.
  fake.fail('list_recordings', '读取目录失败')
  await fake.emit('recording-saved', row('f'))
  await expect_footer(o.page, '录音已保存：f.wav')
  await finish(o)
})

test('the view teardown stops the monitor and ends the subscriptions', async () => {
  const o = await open_page(env, { fake: {} })
  const stops = o.fake.calls('stop_level_monitor').length
  await o.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')))
  await wait_for(() => o.fake.calls('stop_level_monitor').length === stops + 1, 'stop_level_monitor at teardown')
  const polls = o.fake.calls('get_recorder_status').length
  await sleep(400)
  assert.equal(o.fake.calls('get_recorder_status').length, polls, 'no polls after teardown')
  // Events after teardown reach nothing.
  await o.fake.emit('recording-saved', row('z'))
  await sleep(200)
  assert.equal(o.fake.calls('list_recordings').length, 1)
  await finish(o)
})

test('mode switch refuses listen while recording; a start forces record mode', async () => {
  const fake = new FakeBackend({ recordings: [row('a')] })
  const o = await open_page(env, { fake })
  assert.equal(await o.page.locator('.app.listen-mode').count(), 1)
  assert.equal(await footer(o.page), '应用来源录制指定进程音频；切换来源类型会自动刷新列表。录音保存为 WAV。')
  // Start a recording from the record view, then make sure listen stays refused.
  await o.page.getByRole('tab', { name: '录音' }).click()
  await o.page.getByRole('button', { name: '开始录音' }).click()
  await o.page.locator('.status-state', { hasText: '录音中' }).waitFor()
  const listen = o.page.getByRole('tab', { name: '听歌' })
  assert.equal(await listen.isDisabled(), true)
  await listen.click({ force: true })
  assert.equal(await o.page.locator('.app.listen-mode').count(), 0)
  await o.page.getByRole('button', { name: '停止并保存' }).click()
  await o.page.locator('.status-state', { hasText: '空闲' }).waitFor()
  await wait_for(async () => !(await listen.isDisabled()), 'listen tab enabled after the stop')
  await listen.click()
  await expect_count(o.page.locator('.app.listen-mode'), 1)
  // A recording started elsewhere (seen by the poll of a page in listen mode) forces record mode.
  fake.start_session(DEFAULT_DEVICES[3], 'wav')
  await wait_for(async () => (await o.page.locator('.status-state', { hasText: '录音中' }).count()) === 1, 'poll sees the recording')
  assert.equal(await o.page.locator('.app.listen-mode').count(), 0)
  await finish(o)
})

test('texts from outside are shown as text', async () => {
  const evil = '<img src=x onerror="window.__x=1">'
  const o = await open_page(env, { fake: { recordings: [row(evil)] } })
  await o.page.getByText(`${evil}.wav`).waitFor()
  await o.fake.emit('recording-stop-error', { error: evil, id: 'a' })
  await expect_footer(o.page, `停止/保存失败：${evil}`)
  assert.equal(await o.page.evaluate(() => window.__x), undefined)
  assert.equal(await o.page.locator('img').count(), 0)
  await finish(o)
})

test('the page paints and starts while the web-font service never answers', async () => {
  const o = await open_page(env, {
    // Registered after the harness's own font route, so it wins: the requests are held unanswered.
    before: (page) => page.route(/fonts\.(googleapis|gstatic)\.com/, () => {}),
    wait_until: 'domcontentloaded',  // the held stylesheet keeps the load event back, not the view
  })
  await o.page.locator('.control-grid .btn-primary', { hasText: '开始录音' }).waitFor({ state: 'visible', timeout: 5000 })
  const painted = await o.page.evaluate(() =>
    performance.getEntriesByType('paint').some((p) => p.name === 'first-contentful-paint'),
  )
  assert.ok(painted, 'no first contentful paint')
  const sheet = await o.page.evaluate(() => document.querySelector('link[href*="fonts.googleapis.com/css2"]')?.href)
  assert.match(sheet, /family=Cinzel.*family=Noto\+Sans\+SC.*display=swap/)
  await finish(o)
})
