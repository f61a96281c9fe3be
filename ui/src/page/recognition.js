// Song recognition from a library row: the row's mark while the native job runs, and the
// result dialog that reports its outcome.
import { is_active_status } from '../logic/format.js'
import { core_calls } from '../shell/contract.js'

// Opens (or refills) the result dialog and writes its text to the footer.
export function show_recognize_result(page, ok, text) {
  page.state.recognize_result = { ok, text }
  page.say(text)
}

export function recognition_actions(page) {
  const { state, shell } = page
  const core = core_calls(shell)
  const a = {}

  a.recognize_recording = async (row) => {
    if (row.exists !== true || is_active_status(row.status) || state.recognizing_id === row.id) return
    state.recognizing_id = row.id
    state.recognize_result = null
    page.say(`正在识曲：${row.fileName}`)
    if (state.playing_id === row.id) page.stop_playback()
    try {
      await core.recognize_and_rename_recording({ id: row.id })
    } catch (e) {
      state.recognizing_id = null
      show_recognize_result(page, false, `识曲失败：${e}`)
    }
  }

  a.close_recognize_result = () => {
    state.recognize_result = null
  }

  return a
}
