// Which row plays next, in the two play modes. random() returns a number in [0, 1).

function pick(rows, random) {
  return rows[Math.floor(random() * rows.length)]
}

// The row that follows automatically after current_id ends, or null.
export function next_track(playlist, mode, current_id, random = Math.random) {
  if (playlist.length === 0) return null
  if (mode === 'sequence') {
    if (current_id == null) return playlist[0]
    const at = playlist.findIndex((r) => r.id === current_id)
    if (at < 0) return playlist[0]
    return playlist[at + 1] ?? null
  }
  if (playlist.length === 1) return playlist[0].id === current_id ? null : playlist[0]
  const candidates = playlist.filter((r) => r.id !== current_id)
  return candidates.length === 0 ? null : pick(candidates, random)
}

// The row for the previous (-1) or next (+1) button, or null.
export function step_track(playlist, mode, playing_id, direction, random = Math.random) {
  const n = playlist.length
  if (n === 0) return null
  if (mode === 'shuffle' && direction === 1) {
    const r = next_track(playlist, mode, playing_id, random)
    if (r) return r
  }
  const at = playing_id == null ? -1 : playlist.findIndex((r) => r.id === playing_id)
  if (at < 0) return direction === 1 ? playlist[0] : playlist[n - 1]
  return playlist[(at + direction + n) % n]
}

// The row a mode button starts with.
export function first_track(playlist, mode, playing_id, random = Math.random) {
  if (mode === 'sequence') return playlist.find((r) => r.id === playing_id) ?? playlist[0]
  return pick(playlist, random)
}
