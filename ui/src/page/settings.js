// The settings dialog: recognition settings, and the update check, download, install and
// restart with the state the dialog and the header's version chip show.
import { computed } from 'vue'
import { core_calls } from '../shell/contract.js'

export const check_timeout_ms = 15000

// Shared by every page of this script: only one check runs at a time.
let update_check_running = false

function message_of(failure) {
  return failure instanceof Error ? failure.message : String(failure)
}

export async function check_for_update(shell) {
  if (update_check_running) return { status: 'error', message: '正在检查中，请稍候' }
  update_check_running = true
  try {
    const update = await shell.checkUpdate({ timeout: check_timeout_ms })
    return update ? { status: 'available', update } : { status: 'latest' }
  } catch (e) {
    return { status: 'error', message: message_of(e) }
  } finally {
    update_check_running = false
  }
}

// The local time of day, 24-hour clock with seconds, as zh-CN writes it.
export function format_check_time(moment) {
  return moment.toLocaleTimeString('zh-CN', { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' })
}

// Downloads with progress, installs and restarts. `may_install` is asked once the download has
// ended: a recording started meanwhile would be cut off by the restart.
export async function download_and_install_update(shell, handle, { on_percent, on_installing, may_install } = {}) {
  let received = 0
  let total = 0
  try {
    await handle.download((event) => {
      if (event.event === 'Started') {
        total = event.data?.contentLength || 0
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength
        if (total > 0 && on_percent) on_percent(Math.min(100, Math.round((received * 100) / total)))
      }
    })
    if (may_install && !may_install()) throw new Error(recording_blocks_update)
    if (on_installing) on_installing()
    await handle.install()
    await shell.relaunch()
    return { ok: true }
  } catch (e) {
    console.error('更新安装失败', e)
    return { ok: false, message: message_of(e) }
  }
}

const recording_blocks_update = '录音进行中，结束后再更新'

const badges = {
  idle: { text: '未检测', class: 'is-muted' },
  checking: { text: '检测中', class: 'is-muted' },
  latest: { text: '已是最新', class: 'is-muted' },
  available: { text: '可更新', class: 'is-new' },
  error: { text: '检测失败', class: 'is-warn' },
}

// The dialog's keys of the page state, with their values at start.
export function settings_fields() {
  return {
    deepseek_saving: false,
    deepseek_error: '',
    release_notes: '',
    update_check_error: '',
    update_install_error: '',
    last_check_time: '',
    update_downloading: false,
    update_installing: false,
    update_percent: 0,
  }
}

export function settings_actions(page) {
  const { state, shell } = page
  const core = core_calls(shell)
  let held_update = null
  const a = {}

  a.update_badge = computed(() => badges[state.update_status] ?? badges.idle)
  a.update_button_label = computed(() => {
    if (state.update_installing) return '正在安装…'
    if (state.update_downloading) return `下载中 ${state.update_percent}%`
    if (state.update_status === 'checking') return '检查中…'
    if (state.update_status === 'available') return `更新到 v${state.latest_version}`
    return '检查更新'
  })
  a.update_button_blocked = computed(
    () =>
      state.update_status === 'checking' ||
      state.update_downloading ||
      state.update_installing ||
      (state.update_status === 'available' && !page.is_idle.value),
  )

  a.open_settings = (tab) => {
    state.deepseek_error = ''
    state.settings_tab = tab ?? 'update'
    state.settings_open = true
  }

  a.show_settings_tab = (tab) => {
    state.settings_tab = tab
  }

  a.close_settings = () => {
    state.settings_open = false
    state.deepseek_error = ''
  }

  a.save_deepseek_settings = async () => {
    state.deepseek_saving = true
    state.deepseek_error = ''
    try {
      const saved = await core.set_deepseek_settings({
        enabled: state.deepseek_enabled,
        apiKey: state.deepseek_api_key.trim(),
      })
      state.deepseek_enabled = saved.enabled
      state.deepseek_api_key = saved.apiKey ?? ''
      page.say(saved.enabled ? '已启用歌词识曲（DeepSeek）' : '已关闭歌词识曲')
    } catch (e) {
      state.deepseek_error = String(e)
    } finally {
      state.deepseek_saving = false
    }
  }

  a.close_held_update = () => {
    const taken = held_update
    held_update = null
    if (!taken) return
    try {
      Promise.resolve(taken.close()).catch(() => {})
    } catch {
      // A failed close only forgets the handle.
    }
  }

  a.run_update_check = async (manual) => {
    if (state.update_status === 'checking' || state.update_downloading || state.update_installing) return
    state.update_status = 'checking'
    state.update_check_error = ''
    state.update_install_error = ''
    if (manual) page.say('正在检查更新…')
    const result = await check_for_update(shell)
    state.last_check_time = format_check_time(new Date())
    if (result.status === 'latest') {
      a.close_held_update()
      state.update_status = 'latest'
      state.latest_version = state.app_version
      state.release_notes = ''
      if (manual) page.say(`已是最新版本 v${state.app_version}`)
    } else if (result.status === 'available') {
      a.close_held_update()
      held_update = result.update
      state.update_status = 'available'
      state.latest_version = result.update.version
      state.release_notes = (result.update.body ?? '').trim()
      if (manual) page.say(`发现新版本 v${result.update.version}`)
    } else {
      state.update_status = 'error'
      state.update_check_error = result.message
      state.latest_version = ''
      state.release_notes = ''
      if (manual) page.say(`检查更新失败：${result.message}`)
    }
  }

  a.install_update = async (handle) => {
    if (!page.is_idle.value) {
      page.say(recording_blocks_update)
      return
    }
    state.update_downloading = true
    state.update_percent = 0
    state.update_install_error = ''
    page.say(`正在下载更新 v${handle.version}…`)
    const answer = await download_and_install_update(shell, handle, {
      on_percent: (percent) => {
        state.update_percent = percent
      },
      may_install: () => page.is_idle.value,
      on_installing: () => {
        state.update_downloading = false
        state.update_installing = true
        page.say('正在安装更新，程序即将重启…')
      },
    })
    if (!answer.ok) {
      state.update_downloading = false
      state.update_installing = false
      state.update_install_error = answer.message
      page.say('更新安装失败')
      return
    }
    state.update_installing = false
  }

  a.run_update_action = () => {
    if (a.update_button_blocked.value) return
    if (state.update_status === 'available' && held_update) return a.install_update(held_update)
    return a.run_update_check(true)
  }

  // The page's start arms the silent check and its unmount releases the held update.
  a.updates = { run_update_check: a.run_update_check, close_held_update: a.close_held_update }
  return a
}
