// Player dock: play modes, transport, the audio element's events and the lyric line.
import { computed } from 'vue'
import { is_active_status } from '../logic/format.js'
import { next_track, step_track, first_track } from '../logic/playlist.js'
import { parse_srt, current_lyric } from '../logic/lyrics.js'
import { core_calls } from '../shell/contract.js'

export function player_actions(page) {
  const { state, shell } = page
  const core = core_calls(shell)
  const a = {}

  // The dock's <audio> element while one exists (set by the dock component as page.audio_el).
  page.audio_el = null

  a.playlist = computed(() => state.recording_list.filter((r) => r.exists === true && !is_active_status(r.status)))
  a.playing_item = computed(() => state.recording_list.find((r) => r.id === state.playing_id) ?? null)
  a.seek_percent = computed(() =>
    state.player_duration <= 0 ? 0 : Math.min(100, (state.player_time / state.player_duration) * 100),
  )
  a.current_lyric = computed(() => current_lyric(state.lyric_cues, state.player_time))
  a.lyric_visible = computed(() => state.playing_id != null && state.lyric_cues.length > 0)

  const source_url = (row) => `${shell.convertFileSrc(row.filePath)}?t=${Date.now()}`

  a.play_row = (row, force = false) => {
    if (!force && row.id === state.playing_id) {
      a.stop_playback()
      page.say('已停止播放')
      return
    }
    state.playing_id = row.id
    state.player_time = 0
    state.player_duration = row.durationSecs > 0 ? row.durationSecs : 0
    state.player_paused = false
    state.player_src = source_url(row)
    page.say(`正在播放：${row.fileName}${state.play_mode === 'sequence' ? ' · 顺序' : ' · 随机'}`)
  }

  a.stop_playback = () => {
    const el = page.audio_el
    if (el) {
      el.pause()
      el.removeAttribute('src')
      el.load()
    }
    state.playing_id = null
    state.player_src = ''
    state.player_time = 0
    state.player_duration = 0
    state.player_paused = true
  }

  a.start_play_mode = (mode) => {
    const list = a.playlist.value
    if (list.length === 0) {
      page.say('音频库为空，无法播放')
      return
    }
    if (mode === state.play_mode && state.player_src !== '') {
      a.stop_playback()
      page.say('已停止播放')
      return
    }
    state.play_mode = mode
    if (page.is_idle.value) state.view_mode = 'listen'
    a.play_row(first_track(list, mode, state.playing_id), true)
  }

  a.toggle_playback = () => {
    const el = page.audio_el
    if (!el || state.player_src === '') {
      a.start_play_mode(state.play_mode)
      return
    }
    if (el.paused) el.play()?.catch?.(() => {})
    else el.pause()
  }

  a.stop_button = () => {
    if (state.player_src === '') return
    a.stop_playback()
    page.say('已停止播放')
  }

  const step = (direction) => {
    const row = step_track(a.playlist.value, state.play_mode, state.playing_id, direction)
    if (!row) page.say('没有可播放的音频')
    else a.play_row(row, true)
  }
  a.play_previous = () => step(-1)
  a.play_next = () => step(1)

  // Files that fail to load one after another would make shuffle cycle through load errors for
  // ever; once every playable row has failed in a row, playback ends as if the list had ended.
  let failed_loads = 0

  a.advance_playback = (failed = false) => {
    failed_loads = failed ? failed_loads + 1 : 0
    const next = failed_loads >= a.playlist.value.length ? null : next_track(a.playlist.value, state.play_mode, state.playing_id)
    if (next) {
      a.play_row(next, true)
      return
    }
    failed_loads = 0
    a.stop_playback()
    page.say(state.play_mode === 'sequence' ? '顺序播放已结束' : '播放结束')
  }

  a.seek_player = (value) => {
    const v = Number(value)
    if (!Number.isFinite(v) || !page.audio_el) return
    page.audio_el.currentTime = v
    state.player_time = v
  }

  const take_duration = (el) => {
    if (Number.isFinite(el.duration) && el.duration > 0) state.player_duration = el.duration
  }
  a.on_time_update = (el) => {
    state.player_time = el.currentTime || 0
    take_duration(el)
  }
  a.on_metadata = (el) => {
    failed_loads = 0
    take_duration(el)
    state.player_paused = el.paused
  }
  a.on_play_state = (el) => {
    state.player_paused = !el || el.paused
  }

  // The web view ends a temporal media fragment ("#t=start,end") only at its next time update,
  // up to a quarter of a second late and into what follows; a timer set for the fragment's end
  // pauses it on time. Called whenever playback starts, moves or changes speed.
  let fragment_timer = null
  a.keep_to_fragment = (el) => {
    clearTimeout(fragment_timer)
    const end = Number(/#t=[^,]*,([^,]+)$/.exec(el.getAttribute('src') ?? '')?.[1])
    if (!Number.isFinite(end) || el.paused) return
    const left = (end - el.currentTime) / (el.playbackRate || 1)
    if (left <= 0.004) el.pause()
    else fragment_timer = setTimeout(() => a.keep_to_fragment(el), Math.min(left * 1000, 250))
  }

  a.load_lyrics = async (id) => {
    const n = state.srt_request_seq + 1
    state.srt_request_seq = n
    state.lyric_cues = []
    if (id == null) return
    let text
    try {
      text = await core.read_recording_srt({ id })
    } catch {
      text = null
    }
    if (state.srt_request_seq !== n) return
    state.lyric_cues = text ? parse_srt(text) : []
  }

  return a
}
