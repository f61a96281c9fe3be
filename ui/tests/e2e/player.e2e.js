// Player dock: play modes, automatic advance, load errors, the lyric line and subtitle races.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, sleep, expect_footer, footer, screenshot, expect_count } from './harness.js'
import { FakeBackend, row } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const audio_src = (page) => page.locator('audio').getAttribute('src').catch(() => null)

test('sequence plays the list top to bottom, each load with its own address, then ends', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 0.6 }), row('b', 'wav', { durationSecs: 0.6 }), row('c', 'wav', { durationSecs: 0.6 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  const sources = []
  await page.exposeFunction('__note_src', (src) => sources.push(src))
  await page.evaluate(() => {
    new MutationObserver(() => {
      const a = document.querySelector('audio')
      if (a) window.__note_src(a.getAttribute('src'))
    }).observe(document.body, { subtree: true, childList: true })
  })
  await page.getByRole('button', { name: '顺序播放', exact: true }).click()
  await expect_footer(page, '顺序播放已结束', 15000)
  assert.equal(await page.locator('audio').count(), 0)
  assert.equal(await page.locator('.player-dock.idle').count(), 1)
  const files = [...new Set(sources)].map((s) => new URL(s).pathname)
  assert.deepEqual(files, ['/files/rec/a.wav', '/files/rec/b.wav', '/files/rec/c.wav'])
  for (const s of new Set(sources)) assert.match(new URL(s).search, /^\?t=\d{13}$/)
  assert.equal(await page.getByRole('button', { name: '顺序播放（已选）' }).getAttribute('aria-pressed'), 'true')
  await finish(o)
})

test('shuffle with one playable row: its end stops; next reloads it; previous wraps', async () => {
  const fake = new FakeBackend({ recordings: [row('rec', 'wav', { status: 'recording' }), row('only', 'wav', { durationSecs: 0.6 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  await page.getByRole('button', { name: '随机播放（已选）' }).click()
  assert.equal(await footer(page), '正在播放：only.wav · 随机')
  await expect_footer(page, '播放结束')
  await page.getByRole('button', { name: '下一首' }).click()
  await expect_footer(page, '正在播放：only.wav · 随机')
  const first = await audio_src(page)
  await page.getByRole('button', { name: '上一首' }).click()
  await wait_for(async () => (await audio_src(page)) !== first, 'reloaded with a new address')
  assert.equal(await page.locator('.player-title').textContent(), 'only.wav')
  await finish(o)
})

test('mode buttons: empty playlist, stop on the current mode, sequence restarts the playing row', async () => {
  const empty = await open_page(env, { fake: { recordings: [row('rec', 'wav', { status: 'converting' })] } })
  await empty.page.getByRole('button', { name: '顺序播放', exact: true }).click()
  await expect_footer(empty.page, '音频库为空，无法播放')
  await empty.page.getByRole('button', { name: '下一首' }).click()
  await expect_footer(empty.page, '没有可播放的音频')
  await empty.page.getByRole('button', { name: '停止播放' }).click()
  assert.equal(await footer(empty.page), '没有可播放的音频', 'stop with nothing loaded does nothing')
  await finish(empty)

  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 30 }), row('b', 'wav', { durationSecs: 30 })] })
  const o = await open_page(env, { fake })
  const { page } = o
  await page.getByRole('tab', { name: '录音' }).click()
  await page.getByRole('button', { name: '随机播放（已选）' }).click()
  await expect_count(page.locator('.app.listen-mode'), 1, 'starting a mode switches to listen')
  assert.equal(await page.getByRole('button', { name: '随机播放（已选）' }).getAttribute('title'), '随机播放中，点击停止')
  const playing = (await page.locator('.player-title').textContent()).trim()
  const first_src = await audio_src(page)
  await page.getByRole('button', { name: '顺序播放', exact: true }).click()
  await expect_footer(page, `正在播放：${playing} · 顺序`)
  assert.notEqual(await audio_src(page), first_src, 'the same row starts again')
  assert.equal(await page.locator('.player-title').textContent(), playing)
  await page.getByRole('button', { name: '顺序播放（已选）' }).click()
  await expect_footer(page, '已停止播放')
  assert.equal(await page.getByRole('button', { name: '顺序播放（已选）' }).getAttribute('title'), '顺序播放（点击开始）')
  // Play, pause through the transport, then stop.
  await page.getByRole('button', { name: '播放', exact: true }).first().click()
  await page.locator('audio').waitFor({ state: 'attached' })
  await wait_for(async () => (await page.locator('.btn-play-toggle').getAttribute('aria-label')) === '暂停', 'playing')
  await page.locator('.btn-play-toggle').click()
  await wait_for(async () => (await page.locator('.btn-play-toggle').getAttribute('aria-label')) === '播放', 'paused')
  await page.getByRole('button', { name: '停止播放' }).click()
  await expect_footer(page, '已停止播放')
  assert.equal(await page.locator('.player-title').textContent(), '未播放')
  await finish(o)
})

test('a file that fails to load advances; when every file fails, playback ends', async () => {
  const fake = new FakeBackend({ recordings: [row('bad', 'wav', { durationSecs: 0.6 }), row('good', 'wav', { durationSecs: 0.6 })] })
  fake.missing_files = new Set(['/rec/bad.wav'])
  const o = await open_page(env, { fake })
  const { page } = o
  await page.getByRole('button', { name: '顺序播放', exact: true }).click()
  await expect_footer(page, '顺序播放已结束')
  assert.ok(env.server.file_requests.includes('/rec/good.wav'), 'the next row was loaded after the error')

  fake.missing_files.add('/rec/good.wav')
  env.server.file_requests = []
  await page.getByRole('button', { name: '随机播放', exact: true }).click()
  await expect_footer(page, '播放结束')
  await sleep(500)
  assert.ok(env.server.file_requests.length <= 2, `no endless retry loop, ${env.server.file_requests.length} loads`)
  await finish(o)
})

test('the lyric line follows the playing time', async () => {
  const fake = new FakeBackend({ recordings: [row('song', 'wav', { durationSecs: 20 })] })
  fake.srt.song = '1\r\n00:00:00,000 --> 00:00:10,000\r\n<i>第一句</i> 歌词\r\n\r\n00:00:10,000 --> 00:00:20,000\r\n第二句\r\n'
  const o = await open_page(env, { fake })
  const { page } = o
  await page.getByRole('button', { name: 'song.wav', exact: true }).waitFor()
  await page.locator('.btn-play-status').click()
  const line = page.locator('.header-lyric-line')
  await line.waitFor()
  assert.equal(await line.textContent(), '第一句 歌词')
  assert.equal(await page.locator('.header-lyrics').getAttribute('title'), '第一句 歌词')
  await page.locator('.player-seek-range').evaluate((el) => {
    el.value = '12.5'
    el.dispatchEvent(new Event('input', { bubbles: true }))
  })
  await wait_for(async () => (await line.textContent()) === '第二句', 'second line')
  const progress = Number(await line.evaluate((el) => el.style.getPropertyValue('--lyric-progress')))
  assert.ok(progress >= 0.25 && progress < 0.9, `progress ${progress}`)
  await sleep(600)
  await screenshot(page, 'player-lyric-line')
  await page.getByRole('button', { name: '停止播放' }).click()
  await expect_count(page.locator('.header-lyrics'), 0)
  assert.deepEqual(fake.calls('read_recording_srt').map((c) => c.args), [{ id: 'song' }])
  await finish(o)
})

test('a late subtitle of an earlier row is dropped; a row without subtitle shows no lyric slot', async () => {
  const fake = new FakeBackend({ recordings: [row('a', 'wav', { durationSecs: 30 }), row('b', 'wav', { durationSecs: 30 })] })
  fake.srt.a = '00:00:00,000 --> 00:00:30,000\nA 的歌词'
  fake.srt.b = '00:00:00,000 --> 00:00:30,000\nB 的歌词'
  const o = await open_page(env, { fake })
  const { page } = o
  const release_a = fake.hold('read_recording_srt')
  await page.getByRole('row', { name: /a\.wav/ }).locator('.btn-play-status').click()
  await wait_for(() => fake.calls('read_recording_srt').length === 1, 'a asked')
  await page.getByRole('row', { name: /b\.wav/ }).locator('.btn-play-status').click()
  await page.locator('.header-lyric-line', { hasText: 'B 的歌词' }).waitFor()
  release_a()
  await sleep(300)
  assert.equal(await page.locator('.header-lyric-line').textContent(), 'B 的歌词')

  delete fake.srt.a
  await page.getByRole('row', { name: /a\.wav/ }).locator('.btn-play-status').click()
  await wait_for(() => fake.calls('read_recording_srt').length === 3, 'a asked again')
  await sleep(200)
  assert.equal(await page.locator('.header-lyrics').count(), 0)
  await finish(o)
})
