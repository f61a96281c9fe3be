// The page's one state record, shared by every region of the view. Every key exists from the start.
import { reactive } from 'vue'
import { load_stored_theme } from '../logic/themes.js'
import { busy_fields } from '../logic/busy.js'
import { settings_fields } from './settings.js'

export function idle_status() {
  return {
    state: 'idle',
    deviceId: null,
    deviceName: null,
    deviceKind: null,
    recordingId: null,
    filePath: null,
    elapsedSecs: 0,
    message: '',
    peakL: 0,
    peakR: 0,
    holdL: 0,
    holdR: 0,
    monitoring: false,
  }
}

export function create_state(storage) {
  const fields = {
    status_message: '',
    view_mode: 'record',
    recorder_status: idle_status(),
    // How many answers the status poll has had, changed or not: the looping motion steps with each.
    status_answers: 0,
    recording_list: [],
    devices: [],
    source_kind: 'output',
    selected_device_id: '',
    selected_record_format: 'wav',
    record_pending: false,
    playing_id: null,
    player_src: '',
    lyric_cues: [],
    open_menu_id: null,
    segment_dialog_open: false,
    segment_target: null,
    segment_analysis: null,
    selected_segment_index: 0,
    segment_preview_url: '',
    segment_error: '',
    recognize_result: null,
    settings_open: false,
    settings_tab: 'update',
    deepseek_enabled: false,
    deepseek_api_key: '',
    app_version: '',
    update_status: 'idle',
    latest_version: '',
    current_theme: load_stored_theme(storage),
    theme_menu_open: false,
    ...settings_fields(),

    // Player (private to the dock, kept here so every action sees one copy).
    play_mode: 'shuffle',
    player_time: 0,
    player_duration: 0,
    player_paused: true,
    srt_request_seq: 0,

    // Library (private to the library panel).
    refreshing: false,
    rename_id: null,
    rename_text: '',
    delete_open: false,
    delete_target: null,
    delete_addends: [0, 0],
    delete_answer: '',
    delete_error: '',
    deleting: false,
  }
  // The busy map and the names derived from it (accessors: a spread would copy their values).
  Object.defineProperties(fields, busy_fields())
  return reactive(fields)
}
