// Segment dialog: the analysis along the silences, the preview of one segment and the four
// lossless edits (keep, delete, trim, split) with what each stops and waits for first.
import { nextTick } from 'vue'
import { format_duration, is_active_status } from '../logic/format.js'
import { core_calls } from '../shell/contract.js'

// 65.3 -> 01:05.3; minutes are not folded into hours.
export function format_segment_time(t) {
  const s = Math.max(0, t)
  const minutes = Math.floor(s / 60)
  const rest = s - minutes * 60
  return `${String(minutes).padStart(2, '0')}:${rest.toFixed(1).padStart(4, '0')}`
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export function segment_actions(page) {
  const { state, shell } = page
  const core = core_calls(shell)
  const a = {}

  // Stops the player and lets the web view let go of the file before the native side rewrites it.
  const release_file = async () => {
    page.stop_playback()
    await nextTick()
    await sleep(120)
  }

  a.open_segment_dialog = async (row) => {
    if (!row.exists || is_active_status(row.status) || page.is_row_busy(row)) return
    state.segment_target = row
    state.segment_analysis = null
    state.segment_error = ''
    state.selected_segment_index = 0
    state.segment_dialog_open = true
    state.analysing = true
    state.analysing_id = row.id
    if (state.playing_id === row.id) page.stop_playback()
    try {
      await core.analyze_recording_segments({ id: row.id })
    } catch (e) {
      state.segment_error = String(e)
      state.analysing = false
      state.analysing_id = null
    }
  }

  a.close_segment_dialog = () => {
    if (state.analysing || state.processing) return
    state.segment_dialog_open = false
    state.segment_target = null
    state.segment_analysis = null
    state.segment_error = ''
    state.analysing = false
  }

  a.preview_segment = (segment) => {
    const analysis = state.segment_analysis
    if (!analysis) return
    state.playing_id = analysis.recordingId
    state.player_src = `${shell.convertFileSrc(analysis.filePath)}#t=${segment.startSecs},${segment.endSecs}`
    page.say(`试听第 ${segment.index + 1} 段（${format_duration(segment.durationSecs)}）`)
  }

  // Sends an edit: marks busy, waits as asked, calls; a refusal clears every mark.
  const send_edit = async ({ busy, wait, send, args, answered, hide }) => {
    const target = state.segment_target
    page.mark_busy(target.id, busy)
    if (wait) await release_file()
    else page.stop_playback()
    try {
      await send({ id: target.id, ...args })
    } catch (e) {
      page.clear_busy()
      state.segment_error = String(e)
      if (hide) state.segment_dialog_open = true
      return
    }
    page.say(answered)
    if (hide) state.segment_dialog_open = false
  }

  a.keep_selected_segment = async () => {
    const analysis = state.segment_analysis
    if (!analysis || !state.segment_target) return
    const segment = analysis.segments[state.selected_segment_index]
    if (!segment) return
    const n = segment.index + 1
    await send_edit({
      busy: `正在保留第 ${n} 段…`,
      wait: true,
      send: core.apply_recording_segment,
      args: { startSecs: segment.startSecs, endSecs: segment.endSecs },
      answered: `正在后台保留第 ${n} 段…`,
    })
  }

  a.delete_segment = async (segment) => {
    const analysis = state.segment_analysis
    if (!analysis || !state.segment_target || analysis.segments.length < 2) return
    const n = segment.index + 1
    if (!window.confirm(`从文件中删除第 ${n} 段（${format_duration(segment.durationSecs)}）？其余段落会保留并重新分析。`)) return
    await send_edit({
      busy: `正在删除第 ${n} 段…`,
      wait: true,
      send: core.remove_recording_segment,
      args: { startSecs: segment.startSecs, endSecs: segment.endSecs, segments: analysis.segments, totalSecs: analysis.totalSecs },
      answered: `正在删除第 ${n} 段…`,
    })
  }

  a.trim_silence = async () => {
    if (!state.segment_target) return
    await send_edit({
      busy: '正在去除首尾空白…',
      wait: false,
      send: core.trim_recording_silence,
      args: {},
      answered: '正在后台去除首尾空白…',
      hide: true,
    })
  }

  a.split_all_segments = async () => {
    const analysis = state.segment_analysis
    const target = state.segment_target
    if (!analysis || !target || analysis.segments.length < 2) return
    const n = analysis.segments.length
    if (!window.confirm(`将按静音拆成 ${n} 条任务，并删除原长音频「${target.fileName}」。是否继续？`)) return
    await send_edit({
      busy: `正在拆分 ${n} 段…`,
      wait: true,
      send: core.split_recording_segments,
      args: { segments: analysis.segments.map((s) => ({ startSecs: s.startSecs, endSecs: s.endSecs })) },
      answered: `正在后台拆分 ${n} 段…`,
      hide: true,
    })
  }

  return a
}
