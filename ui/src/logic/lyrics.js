// Subtitle (SRT) cues and the line that belongs to a playing time.

export function srt_time_to_secs(hours, minutes, seconds, digits) {
  const ms = Number((String(digits) + '000').slice(0, 3))
  return Number(hours) * 3600 + Number(minutes) * 60 + Number(seconds) + ms / 1000
}

const TIME = String.raw`(\d{1,2}):(\d{2}):(\d{2})[,.](\d{1,3})`
const TIMING = new RegExp(`${TIME}\\s*-->\\s*${TIME}`)

export function parse_srt(text) {
  const cues = []
  const blocks = String(text).replace(/\r\n/g, '\n').split(/\n\s*\n/)
  for (const block of blocks) {
    const lines = block
      .trim()
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l !== '')
    if (lines.length < 2) continue
    const timing_at = /^[0-9]+$/.test(lines[0]) ? 1 : 0
    const m = TIMING.exec(lines[timing_at] ?? '')
    if (!m) continue
    const start = srt_time_to_secs(m[1], m[2], m[3], m[4])
    const end = srt_time_to_secs(m[5], m[6], m[7], m[8])
    const cue_text = lines
      .slice(timing_at + 1)
      .join(' ')
      .replace(/<[^>]+>/g, '')
      .trim()
    if (cue_text === '') continue
    cues.push({ start, end, text: cue_text })
  }
  return cues
}

// The cue at time t with the progress through it (0…1).
export function current_lyric(cues, t) {
  if (!cues || cues.length === 0) return { text: '', progress: 0 }
  const inside = cues.find((c) => c.start <= t && t < c.end)
  if (inside) {
    const p = (t - inside.start) / Math.max(0.001, inside.end - inside.start)
    return { text: inside.text, progress: Math.min(1, Math.max(0, p)) }
  }
  let last = null
  for (const c of cues) if (c.start <= t) last = c
  return last ? { text: last.text, progress: 1 } : { text: '', progress: 0 }
}
