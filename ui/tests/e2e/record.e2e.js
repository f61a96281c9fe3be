// Record panel: sources and the level monitor, quality, start/pause/resume/stop, the meter.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { setup_env, open_page, finish, wait_for, sleep, expect_footer, screenshot } from './harness.js'
import { FakeBackend, DEFAULT_DEVICES } from './fake_backend.js'

let env
before(async () => (env = await setup_env()))
after(() => env.close())

const since = (fake, n) => fake.app_calls().slice(n).filter((c) => c.cmd !== 'get_recorder_status')

test('switching the source kind moves the monitor to the default source of the new kind', async () => {
  const o = await open_page(env, { fake: {} })
  const { page, fake } = o
  const select = page.locator('.field-grow select')
  assert.equal(await select.inputValue(), 'out-2')
  assert.deepEqual(await select.locator('option').allTextContents(), ['HDMI 输出', '扬声器（默认）'].map((t) => ` ${t} `.trim()).map((t) => t))

  let n = fake.app_calls().length
  await page.getByRole('button', { name: '输入设备' }).click()
  await wait_for(() => fake.calls('start_level_monitor').some((c) => c.args.deviceId === 'in-2'), 'monitor of the input')
  const seq = since(fake, n).map((c) => c.cmd)
  assert.deepEqual(seq.slice(0, 2).sort(), ['list_audio_devices', 'stop_level_monitor'])
  assert.deepEqual(fake.calls('start_level_monitor').at(-1).args, { deviceId: 'in-2', deviceKind: 'input' })
  assert.equal(await page.locator('.field-label').first().textContent(), '选择设备')

  n = fake.app_calls().length
  await page.getByRole('button', { name: '输入设备' }).click()
  await sleep(200)
  assert.deepEqual(since(fake, n), [], 'the active tab sends nothing')

  // Choosing another source moves the monitor; back on output the default is chosen again.
  await select.selectOption('in-1')
  await wait_for(() => fake.calls('start_level_monitor').at(-1).args.deviceId === 'in-1', 'monitor follows the choice')
  await page.getByRole('button', { name: '输出设备' }).click()
  await wait_for(() => fake.calls('start_level_monitor').at(-1).args.deviceId === 'out-2', 'default output again')
  await finish(o)
})

test('an application kind without sessions: one option, nothing to start, monitor stopped', async () => {
  const fake = new FakeBackend({ devices: DEFAULT_DEVICES.filter((d) => d.kind !== 'app') })
  const o = await open_page(env, { fake })
  const { page } = o
  await page.getByRole('button', { name: '应用' }).click()
  await wait_for(() => fake.calls('list_audio_devices').length === 2, 'reload of the sources')
  await sleep(200)
  const select = page.locator('.field-grow select')
  assert.deepEqual((await select.locator('option').allTextContents()).map((t) => t.trim()), ['暂无应用会话，请先让应用出声后刷新'])
  assert.equal(await select.isDisabled(), true)
  assert.equal(await page.locator('.field-label').first().textContent(), '选择应用')
  const start = page.getByRole('button', { name: '开始录音' })
  assert.equal(await start.isDisabled(), true)
  assert.equal(await start.getAttribute('title'), '请先选择录音来源')
  assert.equal(fake.app_calls().filter((c) => c.cmd.endsWith('level_monitor')).at(-1).cmd, 'stop_level_monitor')
  const meter = page.locator('.ppm')
  assert.equal(await meter.getAttribute('title'), '请先选择录音来源')
  await wait_for(async () => !(await meter.getAttribute('class')).includes('active'), 'dimmed meter')
  await screenshot(page, 'record-app-kind-empty')
  await finish(o)
})

test('start with MP3(256kbps), pause, resume and stop, with the exact arguments and messages', async () => {
  const fake = new FakeBackend({})
  const o = await open_page(env, { fake })
  const { page } = o
  await page.locator('.field-quality select').selectOption('mp3_256')
  await wait_for(() => fake.calls('set_record_format').length === 1, 'format saved')
  assert.deepEqual(fake.calls('set_record_format')[0].args, { format: 'mp3_256' })

  const release = fake.hold('start_recording')
  const start = page.getByRole('button', { name: '开始录音' })
  await start.click()
  await wait_for(() => fake.calls('start_recording').length === 1, 'start sent')
  assert.equal(await start.isDisabled(), true)
  assert.equal(await start.getAttribute('title'), '请稍候…')
  // The monitor's status polls run on their own timer and may fall in between.
  const order = fake.app_calls().map((c) => c.cmd).filter((c) => c !== 'get_recorder_status')
  assert.equal(order[order.lastIndexOf('start_recording') - 1], 'stop_level_monitor')
  assert.deepEqual(fake.calls('start_recording')[0].args, {
    deviceId: 'out-2', deviceName: '扬声器', deviceKind: 'output', recordFormat: 'mp3_256',
  })
  release()
  await expect_footer(page, '正在录音：扬声器（MP3(256kbps)）')
  await page.locator('.timer.recording').waitFor()
  assert.equal(await page.locator('.status-state').textContent(), '录音中')
  assert.equal(await page.locator('.status-line .value').textContent(), '扬声器')
  assert.equal(await page.locator('.kind-tab').first().isDisabled(), true)
  assert.equal(await page.locator('.field-quality select').isDisabled(), true)
  fake.levels = { peakL: 0.5, peakR: 0.3, holdL: 0.7, holdR: 0.4 }
  await page.locator('.ppm.active.has-sound').waitFor()
  await sleep(1200)
  await screenshot(page, 'record-view-recording-meter')

  await page.getByRole('button', { name: '暂停' }).click()
  await expect_footer(page, '录音已暂停')
  await page.locator('.timer.paused').waitFor()
  const frozen = await page.locator('.timer').textContent()
  await sleep(1200)
  assert.equal(await page.locator('.timer').textContent(), frozen, 'the timer stands still while paused')
  await screenshot(page, 'record-view-paused')
  await page.getByRole('button', { name: '继续' }).click()
  await expect_footer(page, '继续录音')
  await page.getByRole('button', { name: '暂停' }).click()
  await expect_footer(page, '录音已暂停')

  // Stop straight from paused.
  const lists = fake.calls('list_recordings').length
  const monitors = fake.calls('start_level_monitor').length
  await page.getByRole('button', { name: '停止并保存' }).click()
  await expect_footer(page, `已停止，后台转 MP3 中：${fake.finishing.row.fileName}`)
  await wait_for(() => fake.calls('start_level_monitor').length > monitors, 'monitor restarted')
  assert.ok(fake.calls('list_recordings').length > lists)
  assert.equal(await page.locator('.status-state').textContent(), '空闲')
  assert.equal(await page.locator('.timer').textContent(), '00:00')
  await finish(o)
})

test('a refused start tells why, restarts the monitor and frees the buttons', async () => {
  const fake = new FakeBackend({})
  const o = await open_page(env, { fake })
  const { page } = o
  fake.fail('start_recording', '已有录音正在进行')
  const monitors = fake.calls('start_level_monitor').length
  await page.getByRole('button', { name: '开始录音' }).click()
  await expect_footer(page, '开始录音失败: 已有录音正在进行')
  await wait_for(() => fake.calls('start_level_monitor').length > monitors, 'monitor restarted')
  assert.equal(await page.getByRole('button', { name: '开始录音' }).isDisabled(), false)

  fake.fail('list_audio_devices', '枚举音频设备失败')
  await page.getByRole('button', { name: '输入设备' }).click()
  await expect_footer(page, '枚举音频设备失败: 枚举音频设备失败')
  fake.fail('set_record_format', 'Permission denied')
  await page.locator('.field-quality select').selectOption('mp3_192')
  await expect_footer(page, '保存录音质量失败: Permission denied')
  assert.equal(await page.locator('.field-quality select').inputValue(), 'mp3_192')
  await finish(o)
})

test('the meter: bars clipped by level, hold marker above 0.5 %, sound threshold below the floor', async () => {
  const fake = new FakeBackend({})
  const o = await open_page(env, { fake })
  const { page } = o
  const cases = [
    { levels: { peakL: 0.1, peakR: 1, holdL: 0.005, holdR: 0.004 }, clip: ['41.6667', '0'], hold: ['4.12'], sound: true },
    { levels: { peakL: 0.002, peakR: 0, holdL: 0, holdR: 0 }, clip: ['100', '100'], hold: [], sound: true },
    { levels: { peakL: 0, peakR: 0.0005, holdL: 0, holdR: 0 }, clip: ['100', '100'], hold: [], sound: false },
  ]
  for (const c of cases) {
    fake.levels = c.levels
    const meter = page.locator('.ppm')
    await wait_for(async () => {
      const insets = await page.locator('.ppm-grad').evaluateAll((els) => els.map((e) => e.style.clipPath))
      const sound = (await meter.getAttribute('class')).includes('has-sound')
      return sound === c.sound && insets.every((v, i) => v.startsWith(`inset(0px ${c.clip[i]}`))
    }, `clip ${c.clip}`)
    const holds = await page.locator('.ppm-hold').evaluateAll((els) => els.map((e) => e.style.left))
    assert.deepEqual(holds.map((h) => parseFloat(h).toFixed(2)), c.hold)
    assert.equal(await meter.getAttribute('title'), c.sound ? '当前来源有声音' : '当前来源无声音')
  }
  await finish(o)
})

test('a new level moves the bar at once, and the motion clock steps in the same task; so with reduced motion', async () => {
  for (const reduced_motion of [false, true]) {
    const fake = new FakeBackend({})
    const o = await open_page(env, { fake, reduced_motion })
    const { page } = o
    fake.levels = { peakL: 0.1, peakR: 1, holdL: 0, holdR: 0 }
    await wait_for(async () => (await page.locator('.ppm-grad').first().evaluate((e) => e.style.clipPath)).startsWith('inset(0px 41.6667'), 'first level')
    // Every edge the left bar shows from here on, and the edge it shows once each step of the
    // motion clock that the page takes with a new status has been drawn.
    await page.locator('.ppm-grad').first().evaluate((e) => {
      window.__edges = []
      window.__stepped_with = []
      new MutationObserver(() => window.__edges.push(e.style.clipPath.split(' ')[1])).observe(e, { attributes: true })
      const step_now = window.__motion.step_now
      window.__motion.step_now = () => {
        step_now()
        queueMicrotask(() => window.__stepped_with.push(e.style.clipPath.split(' ')[1]))
      }
    })
    fake.levels = { peakL: 1, peakR: 1, holdL: 0, holdR: 0 }
    await wait_for(async () => (await page.evaluate(() => window.__edges.at(-1))) === '0%', 'full scale')
    await new Promise((r) => setTimeout(r, 300))
    assert.deepEqual(await page.evaluate(() => window.__edges), ['0%'], `reduced motion ${reduced_motion}`)
    assert.ok((await page.evaluate(() => window.__stepped_with)).includes('0%'), `reduced motion ${reduced_motion}`)
    await finish(o)
  }
})

test('the meter without a monitor is dimmed', async () => {
  const fake = new FakeBackend({})
  const o = await open_page(env, { fake })
  const { page } = o
  // Without a monitor the meter is dimmed.
  // The kind switch starts the monitor twice (the selection watcher and the listing); both fail.
  fake.fail('start_level_monitor', '启动音频客户端失败')
  fake.fail('start_level_monitor', '启动音频客户端失败')
  await page.getByRole('button', { name: '输入设备' }).click()
  await expect_footer(page, '来源电平监听失败: 启动音频客户端失败')
  await wait_for(async () => (await page.locator('.ppm').getAttribute('class')) === 'ppm', 'inactive meter')
  await wait_for(async () => (await page.locator('.ppm').evaluate((e) => getComputedStyle(e).opacity)) === '0.4', 'drawn at 40 %')
  await finish(o)
})
