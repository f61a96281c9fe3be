// Small formatting helpers shared by the record panel, the library and the player.

// Whole seconds as MM:SS, or HH:MM:SS once there is at least one hour.
export function format_duration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0))
  const hours = Math.floor(s / 3600)
  const minutes = Math.floor((s % 3600) / 60)
  const secs = s % 60
  const two = (n) => String(n).padStart(2, '0')
  return hours > 0 ? `${two(hours)}:${two(minutes)}:${two(secs)}` : `${two(minutes)}:${two(secs)}`
}

const ACTIVE_STATUSES = new Set(['recording', 'paused', 'saving', 'converting'])

// A row whose file is still being written or finished.
export function is_active_status(status) {
  return ACTIVE_STATUSES.has(status)
}

export const meter_floor_db = -48
export const meter_scale_marks = [-40, -30, -20, -12, -6, 0]

export function level_to_db(x) {
  const level = Number(x) || 0
  if (level <= 0.000001) return meter_floor_db
  return Math.max(meter_floor_db, 20 * Math.log10(level))
}

export function db_to_percent(d) {
  const p = ((d - meter_floor_db) / -meter_floor_db) * 100
  return Math.min(100, Math.max(0, p))
}

export function level_to_percent(x) {
  return db_to_percent(level_to_db(x))
}

export const record_format_options = [
  { value: 'wav', label: 'WAV(CD音质)' },
  { value: 'mp3_320', label: 'MP3(320kbps)' },
  { value: 'mp3_256', label: 'MP3(256kbps)' },
  { value: 'mp3_192', label: 'MP3(192kbps)' },
]

export function record_format_label(value) {
  return record_format_options.find((o) => o.value === value)?.label ?? 'WAV(CD音质)'
}

export function is_record_format(value) {
  return record_format_options.some((o) => o.value === value)
}
