// Library table: refresh, row menu, rename in place, download and delete with a sum question.
import { nextTick } from 'vue'
import { is_active_status } from '../logic/format.js'
import { core_calls } from '../shell/contract.js'

const AUDIO_EXT = /\.(wav|mp3)$/i

export function file_stem(file_name) {
  return String(file_name).replace(AUDIO_EXT, '')
}

function addend() {
  return 1 + Math.floor(Math.random() * 9)
}

export function library_actions(page) {
  const { state, shell } = page
  const core = core_calls(shell)
  const a = {}

  a.is_playable = (row) => row.exists === true && !is_active_status(row.status) && !page.is_row_busy(row)

  a.refresh_library = async () => {
    if (state.refreshing) return
    state.refreshing = true
    try {
      if (await page.load_recordings()) page.say(`已刷新，共 ${state.recording_list.length} 个音频`)
    } finally {
      state.refreshing = false
    }
  }

  a.toggle_action_menu = (id) => {
    state.open_menu_id = state.open_menu_id === id ? null : id
  }

  a.begin_rename = async (row) => {
    if (row.status === 'recording') return
    state.rename_id = row.id
    state.rename_text = file_stem(row.fileName)
    await nextTick()
    const input = document.querySelector('.rename-input')
    if (input) {
      input.focus()
      input.select()
    }
  }

  a.cancel_rename = () => {
    state.rename_id = null
    state.rename_text = ''
  }

  a.commit_rename = async (row) => {
    if (state.rename_id !== row.id) return
    const name = state.rename_text.trim()
    if (name === '') {
      page.say('文件名不能为空')
      return
    }
    if (name === file_stem(row.fileName) || name === row.fileName) {
      a.cancel_rename()
      return
    }
    try {
      await core.rename_recording({ id: row.id, newName: name })
    } catch (e) {
      page.say(`重命名失败: ${e}`)
      return
    }
    if (row.id === state.playing_id) page.stop_playback()
    page.say('已重命名')
    a.cancel_rename()
    await page.load_recordings()
  }

  a.download_recording = async (row) => {
    try {
      await core.export_recording({ id: row.id })
      page.say('已导出')
    } catch (e) {
      page.say(`下载失败: ${e}`)
    }
  }

  a.open_delete_dialog = (row) => {
    if (row.status === 'recording') return
    state.delete_target = row
    state.delete_addends = [addend(), addend()]
    state.delete_answer = ''
    state.delete_error = ''
    state.delete_open = true
  }

  a.close_delete_dialog = () => {
    state.delete_open = false
    state.delete_target = null
    state.delete_answer = ''
    state.delete_error = ''
    state.deleting = false
  }

  a.confirm_delete = async () => {
    const target = state.delete_target
    if (!target) return
    const text = String(state.delete_answer).trim()
    const answer = Number(text)
    const [x, y] = state.delete_addends
    if (!Number.isFinite(answer) || answer !== x + y) {
      state.delete_error = '验证码错误，请重新计算'
      state.delete_addends = [addend(), addend()]
      state.delete_answer = ''
      return
    }
    state.deleting = true
    state.delete_error = ''
    try {
      await core.delete_recording({ id: target.id })
    } catch (e) {
      // Only when the dialog still shows this target: a closed dialog has nothing to tell.
      if (state.delete_target === target) {
        state.delete_error = `删除失败: ${e}`
        state.deleting = false
      }
      return
    }
    if (target.id === state.playing_id) page.stop_playback()
    page.say('已删除')
    if (state.delete_target === target) a.close_delete_dialog()
    await page.load_recordings()
  }

  return a
}
