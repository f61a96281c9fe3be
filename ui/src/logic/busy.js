// The busy model: which recording has background work, and the text of the wait overlays.
//
// The page keeps one map from recording id to what runs on it (an edit with its wait text, an
// analysis, a recognition); the names the view reads (processing_id, busy_text, processing,
// analysing_id, analysing, recognizing_id) are derived from it by busy_fields. The functions
// below read and write those names, so they work on any record that has them.

// The id of the recording that `job` ('edit', 'analysis', 'recognition') runs on, or null.
function job_id(busy, job) {
  for (const [id, jobs] of Object.entries(busy)) if (job in jobs) return id
  return null
}

// `job` runs on `id` alone from now on (with `value`); a null id: it runs nowhere.
function move_job(busy, job, id, value) {
  for (const [other, jobs] of Object.entries(busy)) {
    if (!(job in jobs)) continue
    delete jobs[job]
    if (Object.keys(jobs).length === 0) delete busy[other]
  }
  if (id == null) return
  busy[id] = { ...busy[id], [job]: value }
}

// The id a job runs on, read and set as one name; `start` is the job's value when it starts.
function job_id_field(job, start) {
  return {
    enumerable: true,
    get() {
      return job_id(this.busy, job)
    },
    set(id) {
      if (id !== job_id(this.busy, job)) move_job(this.busy, job, id, start)
    },
  }
}

// Whether a job runs; setting it false ends the job (a job starts through its id).
function job_flag_field(job) {
  return {
    enumerable: true,
    get() {
      return job_id(this.busy, job) !== null
    },
    set(on) {
      if (!on) move_job(this.busy, job, null)
    },
  }
}

// The busy map and the names derived from it, as property descriptors for the page state.
export function busy_fields() {
  return {
    busy: { value: {}, enumerable: true, writable: true },
    processing_id: job_id_field('edit', ''),
    processing: job_flag_field('edit'),
    busy_text: {
      enumerable: true,
      get() {
        const id = job_id(this.busy, 'edit')
        return id === null ? '' : this.busy[id].edit
      },
      set(text) {
        const id = job_id(this.busy, 'edit')
        if (id !== null) this.busy[id].edit = text
      },
    },
    analysing_id: job_id_field('analysis', true),
    analysing: job_flag_field('analysis'),
    recognizing_id: job_id_field('recognition', true),
  }
}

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
