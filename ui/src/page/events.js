// The fourteen native events the page subscribes to, in subscription order.
import { show_recognize_result } from './recognition.js'

export function event_handlers(page) {
  const { state } = page
  const reload = () => page.load_recordings()
  const is_dialog_target = (id) => state.segment_target != null && state.segment_target.id === id
  const close_segment_dialog = () => {
    state.segment_dialog_open = false
    state.segment_target = null
    state.segment_analysis = null
  }
  const show_analysis = (analysis) => {
    state.segment_analysis = analysis
    state.selected_segment_index = analysis.suggestedIndex
  }

  return [
    ['mp3-convert-done', async (p) => { await reload(); page.say(`已转换为 MP3：${p.fileName}`) }],
    ['recording-saved', async (p) => { await reload(); page.say(`录音已保存：${p.fileName}`) }],
    ['mp3-convert-error', async (p) => { await reload(); page.say(`MP3 转换失败（已保留 WAV）：${p.error}`) }],
    ['recording-stop-error', async (p) => { await reload(); page.say(`停止/保存失败：${p.error}`) }],
    ['split-progress', (p) => {
      state.busy_text = `正在拆分 ${p.current}/${p.total}…`
      page.say(state.busy_text)
    }],
    ['split-done', async (p) => {
      page.clear_busy()
      close_segment_dialog()
      await reload()
      page.say(`已拆分为 ${p.length} 条任务`)
    }],
    ['split-error', async (p) => {
      page.clear_busy(p.id)
      await reload()
      page.say(`拆分失败：${p.error}`)
    }],
    ['segment-analyze-done', (p) => {
      if (!is_dialog_target(p.recordingId)) return
      show_analysis(p)
      state.analysing = false
      state.analysing_id = null
    }],
    ['segment-analyze-error', (p) => {
      if (!is_dialog_target(p.id)) return
      state.segment_error = p.error
      state.analysing = false
      state.analysing_id = null
    }],
    ['edit-done', async (p) => {
      page.clear_busy(p.id)
      if (is_dialog_target(p.id)) close_segment_dialog()
      await reload()
      page.say(p.message)
    }],
    ['edit-error', async (p) => {
      page.clear_busy(p.id)
      await reload()
      if (is_dialog_target(p.id)) {
        state.segment_error = p.error
        state.segment_dialog_open = true
      }
      page.say(`处理失败：${p.error}`)
      if (state.recognizing_id === p.id) state.recognizing_id = null
    }],
    ['segment-remove-done', async (p) => {
      page.clear_busy(p.recordingId)
      await reload()
      if (is_dialog_target(p.recordingId)) {
        show_analysis(p)
        state.segment_error = ''
        state.segment_preview_url = ''
      }
      page.say(`已删除一段，剩余 ${p.segments.length} 段`)
    }],
    ['recognize-done', async (p) => {
      state.recognizing_id = null
      await reload()
      show_recognize_result(page, true, `已识别并命名：${p.title}`)
    }],
    ['recognize-error', async (p) => {
      if (state.recognizing_id === p.id) state.recognizing_id = null
      await reload()
      show_recognize_result(page, false, `识曲失败：${p.error}`)
    }],
  ]
}
