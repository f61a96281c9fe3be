import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { reactive, computed } from 'vue'
import { settings_actions, check_for_update, format_check_time } from '../../src/page/settings.js'

// A fake update handle: download() plays the given notifications, install() and close() record.
function fake_update({ version = '0.1.4', body = '  修复若干问题\n', events = [], download_error, install_error } = {}) {
  const calls = []
  return {
    version,
    body,
    calls,
    async download(on_event) {
      calls.push('download')
      for (const e of events) {
        if (typeof e === 'function') await e()
        else on_event(e)
      }
      if (download_error) throw download_error
    },
    async install() {
      calls.push('install')
      if (install_error) throw install_error
    },
    close() {
      calls.push('close')
      return Promise.resolve()
    },
  }
}

function make_page(shell_overrides = {}) {
  const state = reactive({
    status_message: '',
    app_version: '0.1.3',
    update_status: 'idle',
    latest_version: '',
    recorder_status: { state: 'idle' },
    settings_open: false,
    settings_tab: 'deepseek',
    deepseek_enabled: false,
    deepseek_api_key: '',
  })
  const shell = {
    checkUpdate: vi.fn(async () => null),
    relaunch: vi.fn(async () => {}),
    invoke: vi.fn(async () => null),
    ...shell_overrides,
  }
  const page = { state, shell, is_idle: computed(() => state.recorder_status.state === 'idle') }
  page.say = (text) => {
    state.status_message = text
  }
  Object.assign(page, settings_actions(page))
  return page
}

const started = (n) => ({ event: 'Started', data: { contentLength: n } })
const chunk = (n) => ({ event: 'Progress', data: { chunkLength: n } })

afterEach(() => {
  vi.restoreAllMocks()
})

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('update check', () => {
  it('the silent check finds an update without touching the status line', async () => {
    const update = fake_update()
    const page = make_page({ checkUpdate: vi.fn(async () => update) })
    page.state.status_message = 'earlier message'
    await page.updates.run_update_check(false)
    expect(page.shell.checkUpdate).toHaveBeenCalledWith({ timeout: 15000 })
    const s = page.state
    expect([s.update_status, s.latest_version, s.release_notes]).toEqual(['available', '0.1.4', '修复若干问题'])
    expect(s.status_message).toBe('earlier message')
    expect(page.update_badge.value).toEqual({ text: '可更新', class: 'is-new' })
    expect(page.update_button_label.value).toBe('更新到 v0.1.4')
    expect(s.last_check_time).toMatch(/^\d{2}:\d{2}:\d{2}$/)
  })

  it('manual checks report latest, found and failed, and the held handle follows the rules', async () => {
    const first = fake_update()
    const results = [async () => first, async () => Promise.reject(new Error('网络不可用')), async () => null]
    const page = make_page({ checkUpdate: vi.fn(() => results.shift()()) })
    const s = page.state

    await page.run_update_action()
    expect(s.status_message).toBe('发现新版本 v0.1.4')

    // From `available` the button installs; only a check started elsewhere runs.
    await page.run_update_check(true)
    expect([s.update_status, s.update_check_error, s.latest_version, s.release_notes]).toEqual(['error', '网络不可用', '', ''])
    expect(s.status_message).toBe('检查更新失败：网络不可用')
    expect(page.update_badge.value).toEqual({ text: '检测失败', class: 'is-warn' })
    expect(first.calls).toEqual([]) // a failed check keeps the handle

    await page.run_update_action()
    expect([s.update_status, s.latest_version]).toEqual(['latest', '0.1.3'])
    expect(s.status_message).toBe('已是最新版本 v0.1.3')
    expect(first.calls).toEqual(['close'])
  })

  it('rejections that are not errors are shown as text, and a check runs only once at a time', async () => {
    let release
    const shell = { checkUpdate: vi.fn(() => new Promise((_, reject) => (release = () => reject('feed unreachable')))) }
    const running = check_for_update(shell)
    expect(await check_for_update(shell)).toEqual({ status: 'error', message: '正在检查中，请稍候' })
    release()
    expect(await running).toEqual({ status: 'error', message: 'feed unreachable' })
    expect(shell.checkUpdate).toHaveBeenCalledTimes(1)
  })

  it('a check is ignored while checking or installing', async () => {
    const page = make_page()
    page.state.update_status = 'checking'
    await page.run_update_check(true)
    page.state.update_status = 'latest'
    page.state.update_installing = true
    await page.run_update_check(true)
    expect(page.shell.checkUpdate).not.toHaveBeenCalled()
  })

  it('formats the check time on a 24-hour clock', () => {
    expect(format_check_time(new Date(2026, 0, 2, 21, 5, 9))).toBe('21:05:09')
    expect(format_check_time(new Date(2026, 0, 2, 0, 0, 1))).toBe('00:00:01')
  })
})

describe('download and install', () => {
  async function found(page_args, update) {
    const page = make_page({ checkUpdate: vi.fn(async () => update), ...page_args })
    await page.run_update_check(false)
    return page
  }

  it('shows a rising percentage, clamps at 100, installs and restarts', async () => {
    const seen = []
    let page
    const snapshot = () => seen.push([page.state.update_percent, page.update_button_label.value])
    const update = fake_update({
      events: [started(1000), chunk(250), snapshot, chunk(500), snapshot, chunk(400), snapshot, chunk(5), snapshot],
    })
    page = await found({}, update)
    await page.run_update_action()
    expect(seen).toEqual([
      [25, '下载中 25%'],
      [75, '下载中 75%'],
      [100, '下载中 100%'],
      [100, '下载中 100%'],
    ])
    expect(update.calls).toEqual(['download', 'install'])
    expect(page.shell.relaunch).toHaveBeenCalledTimes(1)
    expect(page.state.status_message).toBe('正在安装更新，程序即将重启…')
    expect([page.state.update_downloading, page.state.update_installing]).toEqual([false, false])
  })

  it('rounds halves up and stays at 0 without a length', async () => {
    let page
    const seen = []
    const snapshot = () => seen.push(page.state.update_percent)
    page = await found({}, fake_update({ events: [started(200), chunk(1), snapshot] }))
    await page.run_update_action()
    page = await found({}, fake_update({ events: [started(null), chunk(4000), snapshot, { event: 'Finished' }] }))
    await page.run_update_action()
    expect(seen).toEqual([1, 0])
  })

  it('refuses while the recorder is not idle, before and after the download', async () => {
    const update = fake_update({ events: [started(10), chunk(10)] })
    const page = await found({}, update)
    page.state.recorder_status = { state: 'recording' }
    expect(page.update_button_blocked.value).toBe(true)
    page.install_update(update)
    expect(page.state.status_message).toBe('录音进行中，结束后再更新')
    expect(update.calls).toEqual([])

    // A recording started while the download runs.
    page.state.recorder_status = { state: 'idle' }
    expect(page.update_button_blocked.value).toBe(false)
    update.download = async (on_event) => {
      on_event(started(10))
      page.state.recorder_status = { state: 'paused' }
    }
    await page.install_update(update)
    expect(update.calls).toEqual([])
    expect(page.shell.relaunch).not.toHaveBeenCalled()
    expect(page.state.update_install_error).toBe('录音进行中，结束后再更新')
    expect(page.state.status_message).toBe('更新安装失败')
  })

  it('a failed download or install leaves the update offered again', async () => {
    const update = fake_update({ events: [started(10), chunk(5)], download_error: 'the update package does not match its signature' })
    const page = await found({}, update)
    await page.run_update_action()
    const s = page.state
    expect([s.update_status, s.update_downloading, s.update_installing]).toEqual(['available', false, false])
    expect(s.update_install_error).toBe('the update package does not match its signature')
    expect(s.status_message).toBe('更新安装失败')
    expect(console.error).toHaveBeenCalledWith('更新安装失败', 'the update package does not match its signature')
    expect(page.update_button_label.value).toBe('更新到 v0.1.4')

    update.download = async () => {}
    update.install = async () => Promise.reject(new Error('the update could not be installed: No space left on device'))
    await page.run_update_action()
    expect(s.update_install_error).toBe('the update could not be installed: No space left on device')
    expect(page.shell.relaunch).not.toHaveBeenCalled()
    expect(s.update_status).toBe('available')
  })

  it('unmount closes the held handle and ignores a failing close', async () => {
    const update = fake_update()
    update.close = () => {
      throw new Error('gone')
    }
    const page = await found({}, update)
    expect(() => page.updates.close_held_update()).not.toThrow()
    await page.run_update_action() // nothing held: the button checks again
    expect(page.shell.checkUpdate).toHaveBeenCalledTimes(2)
  })
})

describe('recognition settings', () => {
  it('saves the trimmed key and reports the switch', async () => {
    const page = make_page({ invoke: vi.fn(async (_, args) => ({ enabled: args.enabled, apiKey: args.apiKey, configured: true })) })
    const s = page.state
    s.deepseek_enabled = true
    s.deepseek_api_key = '\u3000 sk-secret-123 \n'
    await page.save_deepseek_settings()
    expect(page.shell.invoke).toHaveBeenCalledWith('set_deepseek_settings', { enabled: true, apiKey: 'sk-secret-123' })
    expect(s.deepseek_api_key).toBe('sk-secret-123')
    expect(s.status_message).toBe('已启用歌词识曲（DeepSeek）')
    s.deepseek_enabled = false
    await page.save_deepseek_settings()
    expect(s.status_message).toBe('已关闭歌词识曲')
    expect(console.error).not.toHaveBeenCalled()
  })

  it('shows the command error as it came and keeps what was typed', async () => {
    const page = make_page({ invoke: vi.fn(async () => Promise.reject('写入 settings.json 失败: Read-only file system')) })
    const s = page.state
    s.deepseek_api_key = ' sk-typed '
    s.status_message = 'before'
    const saving = page.save_deepseek_settings()
    expect(s.deepseek_saving).toBe(true)
    await saving
    expect([s.deepseek_saving, s.deepseek_error, s.deepseek_api_key]).toEqual([false, '写入 settings.json 失败: Read-only file system', ' sk-typed '])
    expect(s.status_message).toBe('before')

    page.close_settings()
    expect([s.settings_open, s.deepseek_error, s.deepseek_api_key]).toEqual([false, '', ' sk-typed '])
    s.deepseek_error = 'stale'
    page.open_settings()
    expect([s.settings_open, s.settings_tab, s.deepseek_error]).toEqual([true, 'update', ''])
    page.open_settings('deepseek')
    expect(s.settings_tab).toBe('deepseek')
  })
})
