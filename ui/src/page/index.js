// The page controller: state, derived values and every action of the view. Components only
// render what it holds and call its actions.
import { computed, watch } from 'vue'
import * as shell from '../shell/index.js'
import { core_calls } from '../shell/contract.js'
import { create_state } from './state.js'
import { clear_busy, mark_busy, is_row_busy, wait_text, window_wait_shown, dialog_wait_shown } from '../logic/busy.js'
import { recorder_actions } from './recorder.js'
import { library_actions } from './library.js'
import { player_actions } from './player.js'
import { theme_actions } from './themes.js'
import { settings_actions } from './settings.js'
import { recognition_actions } from './recognition.js'
import { segment_actions } from './segments.js'
import { event_handlers } from './events.js'
import { page_storage } from '../logic/themes.js'

export function create_page({ storage = page_storage, root = document.documentElement } = {}) {
  const state = create_state(storage)
  const page = { state, shell, storage, root }
  const core = core_calls(shell)

  page.is_idle = computed(() => state.recorder_status.state === 'idle')
  page.wait_text = computed(() => wait_text(state))
  page.window_wait_shown = computed(() => window_wait_shown(state))
  page.dialog_wait_shown = computed(() => dialog_wait_shown(state))
  page.is_row_busy = (row) => is_row_busy(state, row)
  page.mark_busy = (id, text) => mark_busy(state, id, text)
  page.clear_busy = (id) => clear_busy(state, id)
  page.say = (text) => {
    state.status_message = text
  }

  page.load_recordings = async () => {
    try {
      state.recording_list = await core.list_recordings()
      return true
    } catch (e) {
      page.say(`加载历史失败: ${e}`)
      return false
    }
  }

  page.poll_recorder_status = async () => {
    const before = state.recorder_status.state
    let status
    try {
      status = await core.get_recorder_status()
    } catch {
      return
    }
    // An unchanged answer leaves the state alone: a new object every 100 ms had the view re-rendered
    // each time while nothing changed.
    if (JSON.stringify(status) !== JSON.stringify(state.recorder_status)) state.recorder_status = status
    state.status_answers++
    if (before !== 'idle' && status.state === 'idle') {
      await page.load_recordings()
      if (status.message) page.say(`录音异常结束: ${status.message}`)
    }
  }

  page.load_deepseek_settings = async () => {
    try {
      const s = await core.get_deepseek_settings()
      state.deepseek_enabled = !!s.enabled
      state.deepseek_api_key = s.apiKey || ''
    } catch {
      state.deepseek_enabled = false
      state.deepseek_api_key = ''
    }
  }

  page.load_app_version = async () => {
    try {
      state.app_version = (await shell.getVersion()) ?? ''
    } catch {
      state.app_version = ''
    }
  }

  // The fields the user types into or picks; the view binds them through page.field(key).
  const form_fields = ['selected_device_id', 'deepseek_enabled', 'deepseek_api_key', 'selected_segment_index', 'rename_text', 'delete_answer']
  page.set_form_field = (key, value) => {
    if (!form_fields.includes(key)) throw new Error(`${key} is no form field`)
    state[key] = value
  }
  page.field = (key) => computed({ get: () => state[key], set: (value) => page.set_form_field(key, value) })

  page.close_action_menu = () => {
    state.open_menu_id = null
  }

  page.set_view_mode = (mode) => {
    if (mode === 'listen' && !page.is_idle.value) {
      page.say('录音中，无法切换到听歌模式')
      return
    }
    state.view_mode = mode === 'listen' ? 'listen' : 'record'
  }

  Object.assign(page, recorder_actions(page), library_actions(page), player_actions(page), theme_actions(page))
  Object.assign(page, settings_actions(page), recognition_actions(page), segment_actions(page))

  let poll_timer = null
  let silent_check_timer = null
  let unlisten_list = []
  let mounted = true
  const on_document_click = () => page.close_action_menu()

  page.start = async () => {
    page.set_window_theme(state.current_theme)
    document.addEventListener('click', on_document_click)
    await Promise.all([
      shell.initShell().catch(() => {}),
      page.load_devices(),
      page.load_recordings(),
      page.poll_recorder_status(),
      page.load_record_format(),
      page.load_deepseek_settings(),
      page.load_app_version(),
    ])
    if (!mounted) return
    silent_check_timer = setTimeout(() => {
      silent_check_timer = null
      page.run_update_check(false)
    }, 1500)
    if (page.is_idle.value) state.view_mode = state.recording_list.length > 0 ? 'listen' : 'record'
    else state.view_mode = 'record'
    await page.sync_level_monitor()
    if (!mounted) return
    poll_timer = setInterval(() => {
      if (!page.is_idle.value || state.recorder_status.monitoring) page.poll_recorder_status()
    }, 100)
    for (const [name, handler] of event_handlers(page)) {
      const unlisten = await shell.listen(name, (e) => handler(e.payload))
      if (!mounted) {
        unlisten()
        return
      }
      unlisten_list.push(unlisten)
    }
  }

  page.stop = () => {
    mounted = false
    document.removeEventListener('click', on_document_click)
    clearInterval(poll_timer)
    poll_timer = null
    if (silent_check_timer !== null) clearTimeout(silent_check_timer)
    silent_check_timer = null
    page.close_held_update()
    for (const unlisten of unlisten_list) unlisten()
    unlisten_list = []
    core.stop_level_monitor().catch(() => {})
  }

  // Watchers of the view.
  watch(
    () => [state.selected_device_id, state.source_kind, page.is_idle.value],
    () => page.sync_level_monitor(),
  )
  watch(
    () => state.recorder_status.state,
    (s) => {
      if (s === 'recording' || s === 'paused') state.view_mode = 'record'
    },
  )
  watch(
    () => state.playing_id,
    (id) => page.load_lyrics(id),
  )

  return page
}
