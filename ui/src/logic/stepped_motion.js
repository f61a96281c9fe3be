// The smooth curves of the page's looping motion, which the motion clock (styles/motion.js)
// samples at each of its steps and holds until the next: without a GPU the web engine's cost is
// per drawn frame, about the same for a small change as for a large one, so a loop drawn in few
// frames costs little; at every step it looks exactly as the smooth one.

// The CSS cubic-bézier timing function (x1, y1, x2, y2) as a function of progress.
export function cubic_bezier(x1, y1, x2, y2) {
  const at = (t, a, b) => 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t
  return (x) => {
    if (x <= 0 || x >= 1) return x <= 0 ? 0 : 1
    let lo = 0
    let hi = 1
    for (let i = 0; i < 50; i++) {
      const t = (lo + hi) / 2
      if (at(t, x1, x2) < x) lo = t
      else hi = t
    }
    return at((lo + hi) / 2, y1, y2)
  }
}

export const ease_in_out = cubic_bezier(0.42, 0, 0.58, 1)

// The numbers of `stops` ([offset 0..1, [numbers], easing of the segment that follows]) at
// `offset`; the first stop is at 0 and the last at 1.
export function value_at(stops, offset) {
  for (let i = 0; i + 1 < stops.length; i++) {
    const [from, a, easing] = stops[i]
    const [to, b] = stops[i + 1]
    if (offset > to && i + 2 < stops.length) continue
    const u = to === from ? 0 : easing((offset - from) / (to - from))
    return a.map((v, k) => v + (b[k] - v) * u)
  }
  return stops[stops.length - 1][1]
}
