// A scripted stand-in for the program's core, reached by the page through the shell module's
// injectable transport. It is strict: an unknown command or a call whose argument keys or types
// differ from the program's is refused and recorded as a violation, and so is an event that
// the program does not send.
import fs from 'node:fs'

// The commands, their argument keys and kinds, and the events come from the contract the page
// and the program share; every command there has a handler here (cmd_<name>, ':' and '.' as '_').
const contract = JSON.parse(fs.readFileSync(new URL('../../../contract/page_core.json', import.meta.url), 'utf8'))

export const COMMANDS = Object.fromEntries(Object.entries(contract.commands).map(([name, c]) => [name, c.args]))
export const EVENTS = contract.events

export function handler_name(cmd) {
  return `cmd_${cmd.replace(/[:.]/g, '_')}`
}

function type_of(v) {
  if (Array.isArray(v)) return 'array'
  if (Number.isInteger(v) && v >= 0) return 'integer'
  return typeof v
}

// A contract kind as the program takes it: 'integer' is an unsigned integer, a trailing '?'
// lets the value be missing or null.
function fits(kind, present, value) {
  const optional = kind.endsWith('?')
  const base = optional ? kind.slice(0, -1) : kind
  if (!present || value === null) return optional
  const type = type_of(value)
  return type === base || (base === 'number' && type === 'integer')
}

export function check_args(cmd, args) {
  const schema = COMMANDS[cmd]
  if (!schema) return `command ${cmd} not found`
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return `command ${cmd}: arguments are not an object`
  for (const key of Object.keys(args)) if (!(key in schema)) return `command ${cmd}: unexpected key ${key}`
  for (const [key, kind] of Object.entries(schema)) {
    if (!(key in args) && !kind.endsWith('?'))
      return `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`
    if (!fits(kind, key in args, args[key]))
      return `invalid args \`${key}\` for command \`${cmd}\`: expected ${kind}, got ${type_of(args[key])}`
  }
  return null
}

export const DEFAULT_DEVICES = [
  { id: 'in-1', name: '麦克风 A', kind: 'input', isDefault: false },
  { id: 'in-2', name: '麦克风 B', kind: 'input', isDefault: true },
  { id: 'out-1', name: 'HDMI 输出', kind: 'output', isDefault: false },
  { id: 'out-2', name: '扬声器', kind: 'output', isDefault: true },
  { id: 'app:101', name: 'Music Player', kind: 'app', isDefault: false },
  { id: 'app:202', name: 'Browser（会话）', kind: 'app', isDefault: false },
]

export function row(id, ext = 'wav', extra = {}) {
  return {
    id,
    fileName: `${id}.${ext}`,
    filePath: `/rec/${id}.${ext}`,
    deviceName: '',
    deviceKind: '',
    durationSecs: 1,
    fileSize: 88244,
    status: 'done',
    createdAt: 1700000000,
    updatedAt: 1700000000,
    exists: true,
    ...extra,
  }
}

function deferred() {
  let resolve
  const promise = new Promise((r) => (resolve = r))
  return { promise, resolve }
}

const FORMAT_RULE = { mp3_320: 'mp3_320', mp3_256: 'mp3_256', mp3_192: 'mp3_192' }

export class FakeBackend {
  constructor(options = {}) {
    this.t0 = Date.now()
    this.log = [] // {t, cmd, args}
    this.violations = []
    this.listened = [] // event names in subscription order
    this.devices = options.devices ?? DEFAULT_DEVICES.map((d) => ({ ...d }))
    this.recordings = options.recordings ?? []
    this.srt = options.srt ?? {} // id -> text
    this.record_format = options.record_format ?? 'wav'
    this.version = options.version ?? '0.1.3'
    this.deepseek = { enabled: false, apiKey: '', configured: false }
    this.update = options.update ?? null
    this.levels = { peakL: 0, peakR: 0, holdL: 0, holdR: 0 }
    this.recorder = { state: 'idle', session: null, monitor: null, message: '', frames_secs: 0, started: 0 }
    if (options.recording) this.start_session(options.recording.device, options.recording.format ?? 'wav')
    this.holds = new Map() // cmd -> [{ release }]
    this.hold_next = new Map() // cmd -> count of calls to hold
    this.fail_next = new Map() // cmd -> [text]
    this.overrides = new Map() // cmd -> fn(args) for a scripted answer
    this.page = null
  }

  now() {
    return Date.now() - this.t0
  }

  calls(cmd) {
    return this.log.filter((c) => c.cmd === cmd)
  }

  app_calls() {
    return this.log.filter((c) => !c.cmd.startsWith('shell:'))
  }

  // The next call of cmd waits until the returned function is called.
  hold(cmd) {
    const gate = deferred()
    const list = this.holds.get(cmd) ?? []
    list.push(gate)
    this.holds.set(cmd, list)
    return gate.resolve
  }

  fail(cmd, text) {
    const list = this.fail_next.get(cmd) ?? []
    list.push(text)
    this.fail_next.set(cmd, list)
  }

  answer(cmd, fn) {
    this.overrides.set(cmd, fn)
  }

  async emit(name, payload) {
    if (!(name in EVENTS)) this.violations.push(`event ${name} is not in the contract`)
    await this.deliver(name, payload)
  }

  // Delivers on any name (the updater's download channel is the page's own).
  async deliver(name, payload) {
    await this.page.evaluate(([n, p]) => window.__shellEvent(n, p), [name, JSON.stringify(payload)])
  }

  status() {
    const r = this.recorder
    const s = r.session
    const active = s && r.state !== 'idle'
    if (active && r.state === 'recording') {
      r.frames_secs += (Date.now() - r.started) / 1000
      r.started = Date.now()
    }
    return {
      state: active ? r.state : 'idle',
      deviceId: active ? s.device.id : null,
      deviceName: active ? s.device.name : null,
      deviceKind: active ? s.device.kind : null,
      recordingId: active ? s.id : null,
      filePath: active ? s.row.filePath : null,
      elapsedSecs: active ? r.frames_secs : 0,
      message: r.message,
      ...(this.levels_script ? this.levels_script.shift() ?? this.levels : this.levels),
      monitoring: !active && r.monitor !== null,
    }
  }

  start_session(device, format) {
    const id = `20260101120000-${(this.recordings.length + 1).toString(16).padStart(8, '0')}`
    const r = row(id, 'wav', { status: 'recording', durationSecs: 0, deviceName: '', deviceKind: '' })
    this.recordings.unshift(r)
    Object.assign(this.recorder, {
      state: 'recording',
      session: { id, device, row: r, format },
      monitor: null,
      message: '',
      frames_secs: 0,
      started: Date.now(),
    })
  }

  // The recording ends by itself (capture failure): no event, the poll finds idle.
  end_by_itself(message) {
    const r = this.recorder
    if (r.session) r.session.row.status = 'done'
    r.session = null
    r.state = 'idle'
    r.message = message
  }

  async handle(message) {
    const { cmd, args } = message
    this.log.push({ t: this.now(), cmd, args })
    const problem = check_args(cmd, args)
    if (problem) {
      this.violations.push(problem)
      return JSON.stringify({ ok: false, error: problem })
    }
    const gates = this.holds.get(cmd)
    if (gates && gates.length) await gates.shift().promise
    const failures = this.fail_next.get(cmd)
    if (failures && failures.length) return JSON.stringify({ ok: false, error: failures.shift() })
    try {
      const fn = this.overrides.get(cmd) ?? this[handler_name(cmd)]
      const value = await fn.call(this, args)
      return JSON.stringify({ ok: true, value: value === undefined ? null : value })
    } catch (e) {
      return JSON.stringify({ ok: false, error: typeof e === 'string' ? e : String(e?.message ?? e) })
    }
  }

  'cmd_shell_event_listen'({ event }) {
    this.listened.push(event)
    return null
  }
  'cmd_shell_event_unlisten'() {
    return null
  }
  'cmd_shell_fs_base'() {
    return this.file_base
  }
  'cmd_shell_app_name'() {
    return 'Quorvel_Music'
  }
  'cmd_shell_app_version'() {
    return this.version
  }
  'cmd_shell_app_identifier'() {
    return 'com.quorvel.recorder'
  }
  'cmd_shell_window_set_theme'() {
    return null
  }
  // this.update: { version, body, chunks: [lengths], content_length (null: none), chunk_ms } or null.
  'cmd_shell_updater_check'() {
    if (!this.update) return null
    this.update_rid = (this.update_rid ?? 0) + 1
    return { rid: this.update_rid, version: this.update.version, currentVersion: this.version, body: this.update.body }
  }
  async 'cmd_shell_updater_download'({ channel }) {
    const u = this.update
    await this.deliver(channel, { event: 'Started', data: { contentLength: u.content_length ?? null } })
    for (const n of u.chunks ?? []) {
      await new Promise((r) => setTimeout(r, u.chunk_ms ?? 0))
      await this.deliver(channel, { event: 'Progress', data: { chunkLength: n } })
    }
    await this.deliver(channel, { event: 'Finished' })
    return null
  }
  async 'cmd_shell_updater_download_and_install'(args) {
    await this.cmd_shell_updater_download(args)
    return this.cmd_shell_updater_install(args)
  }
  'cmd_shell_updater_install'() {
    return null
  }
  'cmd_shell_process_restart'() {
    return null
  }
  'cmd_shell_resources_close'() {
    return null
  }

  cmd_get_record_format() {
    return this.record_format
  }
  cmd_set_record_format({ format }) {
    this.record_format = FORMAT_RULE[format.trim().toLowerCase()] ?? 'wav'
    return this.record_format
  }
  cmd_get_deepseek_settings() {
    return this.deepseek
  }
  cmd_set_deepseek_settings({ enabled, apiKey }) {
    this.deepseek = { enabled, apiKey, configured: apiKey !== '' }
    return this.deepseek
  }
  cmd_list_audio_devices() {
    return this.devices
  }
  cmd_start_level_monitor({ deviceId, deviceKind }) {
    const r = this.recorder
    if (!r.session) r.monitor = { deviceId, deviceKind }
    return this.status()
  }
  cmd_stop_level_monitor() {
    this.recorder.monitor = null
    if (!this.recorder.session) this.levels = { peakL: 0, peakR: 0, holdL: 0, holdR: 0 }
    return this.status()
  }
  async cmd_start_recording({ deviceId, deviceName, deviceKind, recordFormat }) {
    if (this.recorder.session) throw '已有录音正在进行'
    this.start_session({ id: deviceId, name: deviceName, kind: deviceKind }, recordFormat)
    return this.status()
  }
  cmd_pause_recording() {
    if (!this.recorder.session) throw '暂无录音任务'
    this.status()
    this.recorder.state = 'paused'
    this.recorder.session.row.status = 'paused'
    return this.status()
  }
  cmd_resume_recording() {
    if (!this.recorder.session) throw '暂无录音任务'
    this.recorder.state = 'recording'
    this.recorder.started = Date.now()
    this.recorder.session.row.status = 'recording'
    return this.status()
  }
  cmd_stop_recording() {
    const r = this.recorder
    if (!r.session) throw '当前没有进行中的录音'
    const s = r.session
    this.status()
    r.session = null
    r.state = 'idle'
    this.levels = { peakL: 0, peakR: 0, holdL: 0, holdR: 0 }
    s.row.status = 'converting'
    s.row.durationSecs = r.frames_secs
    this.finishing = s
    const mp3 = s.format.startsWith('mp3')
    return { ...s.row, deviceName: s.device.name, deviceKind: s.device.kind, status: mp3 ? 'converting' : 'saving' }
  }
  cmd_get_recorder_status() {
    return this.status()
  }
  cmd_list_recordings() {
    return this.recordings.map((r) => ({ ...r }))
  }
  find(id) {
    const r = this.recordings.find((x) => x.id === id)
    if (!r) throw '文件不存在'
    return r
  }
  cmd_delete_recording({ id }) {
    const r = this.find(id)
    if (r.status === 'converting') throw '正在转换为 MP3，请稍后再删除'
    this.recordings = this.recordings.filter((x) => x !== r)
    return null
  }
  cmd_rename_recording({ id, newName }) {
    const r = this.find(id)
    const name = newName.trim()
    if (name === '') throw '文件名不能为空'
    if (/[|<>"/?\\*:]/.test(name)) throw '文件名包含非法字符'
    const ext = r.fileName.toLowerCase().endsWith('.mp3') ? 'mp3' : 'wav'
    const dot = name.lastIndexOf('.')
    const stem = dot > 0 ? name.slice(0, dot) : name
    if (this.recordings.some((x) => x !== r && x.id === stem)) throw '同名文件已存在'
    Object.assign(r, { id: stem, fileName: `${stem}.${ext}`, filePath: `/rec/${stem}.${ext}` })
    return { ...r }
  }
  cmd_export_recording({ id }) {
    this.find(id)
    return null
  }
  cmd_read_recording_srt({ id }) {
    return this.srt[id] ?? null
  }
  // Editing: the commands answer at once; a test emits the job's events itself (fake.emit), so
  // it decides their order and timing. The own refusals and the lookup are the program's.
  edit_target(id) {
    const r = this.find(id)
    if (r.status === 'recording' || r.status === 'paused') throw '正在录音中，无法处理当前任务'
    return r
  }
  cmd_analyze_recording_segments({ id }) {
    this.edit_target(id)
    return null
  }
  cmd_apply_recording_segment({ id }) {
    this.edit_target(id)
    return null
  }
  cmd_remove_recording_segment({ id, segments }) {
    for (const s of segments) {
      for (const key of ['index', 'startSecs', 'endSecs', 'durationSecs'])
        if (typeof s[key] !== 'number') throw `invalid args \`segments\` for command \`remove_recording_segment\`: missing field \`${key}\``
    }
    if (segments.length < 2) throw '只剩一段，无法删除。若要丢弃请关闭后删除整条录音。'
    this.edit_target(id)
    return null
  }
  cmd_trim_recording_silence({ id }) {
    this.edit_target(id)
    return null
  }
  cmd_split_recording_segments({ id, segments }) {
    for (const s of segments) {
      if (typeof s.startSecs !== 'number' || typeof s.endSecs !== 'number')
        throw 'invalid args `segments` for command `split_recording_segments`: missing field `startSecs`'
    }
    if (segments.length < 2) throw '只检测到 1 段，无法拆分。请确认各首歌之间有明显静音停顿。'
    this.edit_target(id)
    return null
  }

  // The background job is the test's: it renames the row and emits the outcome itself.
  cmd_recognize_and_rename_recording({ id }) {
    this.find(id)
    return null
  }
}
