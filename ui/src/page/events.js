// The native events the page subscribes to, in the contract's order.
import { show_recognize_result } from './recognition.js'
import { EVENT, EVENTS } from '../shell/contract.js'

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

  const handlers = {
    [EVENT.mp3_convert_done]: async (p) => { await reload(); page.say(`已转换为 MP3：${p.fileName}`) },
    [EVENT.recording_saved]: async (p) => { await reload(); page.say(`录音已保存：${p.fileName}`) },
    [EVENT.mp3_convert_error]: async (p) => { await reload(); page.say(`MP3 转换失败（已保留 WAV）：${p.error}`) },
    [EVENT.recording_stop_error]: async (p) => { await reload(); page.say(`停止/保存失败：${p.error}`) },
    [EVENT.split_progress]: (p) => {
      state.busy_text = `正在拆分 ${p.current}/${p.total}…`
      page.say(state.busy_text)
    },
    [EVENT.split_done]: async (p) => {
      page.clear_busy()
      close_segment_dialog()
      await reload()
      page.say(`已拆分为 ${p.length} 条任务`)
    },
    [EVENT.split_error]: async (p, id) => {
      page.clear_busy(id)
      await reload()
      page.say(`拆分失败：${p.error}`)
    },
    [EVENT.segment_analyze_done]: (p, id) => {
      if (!is_dialog_target(id)) return
      show_analysis(p)
      state.analysing = false
      state.analysing_id = null
    },
    [EVENT.segment_analyze_error]: (p, id) => {
      if (!is_dialog_target(id)) return
      state.segment_error = p.error
      state.analysing = false
      state.analysing_id = null
    },
    [EVENT.edit_done]: async (p, id) => {
      page.clear_busy(id)
      if (is_dialog_target(id)) close_segment_dialog()
      await reload()
      page.say(p.message)
    },
    [EVENT.edit_error]: async (p, id) => {
      page.clear_busy(id)
      await reload()
      if (is_dialog_target(id)) {
        state.segment_error = p.error
        state.segment_dialog_open = true
      }
      page.say(`处理失败：${p.error}`)
      if (state.recognizing_id === id) state.recognizing_id = null
    },
    [EVENT.segment_remove_done]: async (p, id) => {
      page.clear_busy(id)
      await reload()
      if (is_dialog_target(id)) {
        show_analysis(p)
        state.segment_error = ''
        state.segment_preview_url = ''
      }
      page.say(`已删除一段，剩余 ${p.segments.length} 段`)
    },
    [EVENT.recognize_done]: async (p) => {
      state.recognizing_id = null
      await reload()
      show_recognize_result(page, true, `已识别并命名：${p.title}`)
    },
    [EVENT.recognize_error]: async (p, id) => {
      if (state.recognizing_id === id) state.recognizing_id = null
      await reload()
      show_recognize_result(page, false, `识曲失败：${p.error}`)
    },
  }
  for (const name of Object.keys(handlers)) if (!(name in EVENTS)) throw new Error(`no such event: ${name}`)
  // Each handler gets the payload and the recording id from the key the contract names.
  return Object.keys(EVENTS).map((name) => {
    const handler = handlers[name]
    if (!handler) throw new Error(`no handler for the event ${name}`)
    const key = EVENTS[name].idKey
    return [name, (p) => handler(p, key ? p?.[key] : undefined)]
  })
}
