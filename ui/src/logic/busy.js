// The busy model: which recording has background work, and the text of the wait overlays.

export function mark_busy(state, id, text) {
  state.processing_id = id
  state.busy_text = text
  state.processing = true
  state.segment_error = ''
}

// Without an id: clears every edit and analysis mark. With an id: only when the marks concern
// that recording. The recognition mark is never touched here.
export function clear_busy(state, id) {
  if (id !== undefined) {
    const dialog_busy =
      state.segment_target != null && state.segment_target.id === id && (state.analysing || state.processing)
    if (id !== state.processing_id && id !== state.analysing_id && !dialog_busy) return
  }
  state.processing_id = null
  state.busy_text = ''
  state.processing = false
  state.analysing = false
  state.analysing_id = null
}

export function is_row_busy(state, row) {
  return row.id === state.processing_id || row.id === state.recognizing_id || row.id === state.analysing_id
}

export function wait_text(state) {
  if (state.analysing) return '正在分析静音分段…'
  if (state.busy_text) return state.busy_text
  if (state.processing) return '正在处理音频，请稍候…'
  return '处理中…'
}

export function window_wait_shown(state) {
  return !state.segment_dialog_open && (state.processing || state.processing_id != null)
}

export function dialog_wait_shown(state) {
  return state.segment_dialog_open && (state.analysing || state.processing)
}
