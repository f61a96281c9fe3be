// The record view's looping animations (their rules are in base.css and RecordPanel.vue), as
// stepped keyframes: 20 steps a second, on one grid, so that the glow and the dot, which start
// together, change in the same frames.
import { cubic_bezier, ease_in_out, stepped_keyframes } from '../logic/stepped_motion.js'

const step_ms = 50
// The two halves of ease-in-out, for the glow's quarter cycles.
const ease_in_half = cubic_bezier(0.42, 0, 0.71, 0.5)
const ease_out_half = cubic_bezier(0.29, 0.5, 0.58, 1)
const opacity = ([o]) => `opacity: ${o}`

// The glow swells from a small to a wide halo and back every 2 s: three halos of fixed size,
// each fading into the next as the swell passes it.
const glow = {
  'timer-glow-small': [[0, [1], ease_in_half], [0.25, [0], ease_out_half], [0.75, [0], ease_out_half], [1, [1]]],
  'timer-glow-medium': [
    [0, [0], ease_in_half], [0.25, [1], ease_out_half], [0.5, [0], ease_in_half], [0.75, [1], ease_out_half], [1, [0]],
  ],
  'timer-glow-wide': [[0, [0], ease_out_half], [0.25, [0], ease_out_half], [0.5, [1], ease_in_half], [0.75, [0], ease_in_half], [1, [0]]],
}

export function motion_rules() {
  const rules = Object.entries(glow).map(([name, stops]) => stepped_keyframes(name, stops, 2000, step_ms, opacity))
  // The dot dims while a ring grows out of it and fades, every 1.5 s.
  rules.push(stepped_keyframes('pulse-dot', [[0, [1], ease_in_out], [0.5, [0.55], ease_in_out], [1, [1]]], 1500, step_ms, opacity))
  rules.push(stepped_keyframes('pulse-ring', [[0, [0, 0.5], ease_in_out], [0.5, [5, 0], ease_in_out], [1, [0, 0.5]]],
    1500, step_ms, ([spread, alpha]) => `box-shadow: 0 0 0 ${spread}px rgba(var(--danger-rgb), ${alpha})`))
  // The sheen sweeps across the start button in the first 30 % of its 3 s and rests outside it.
  rules.push(stepped_keyframes('sheen', [[0, [-120], ease_in_out], [0.3, [220], () => 0], [1, [220]]], 3000, step_ms,
    ([x]) => `transform: translateX(${x}%)`))
  return rules.join('\n')
}

export function install_motion(doc) {
  const style = doc.createElement('style')
  style.id = 'stepped-motion'
  style.textContent = motion_rules()
  doc.head.append(style)
}
