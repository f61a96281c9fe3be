import { describe, expect, test } from 'vitest'
import { cubic_bezier, ease_in_out, stepped_keyframes, value_at } from '../../src/logic/stepped_motion.js'
import { motion_rules } from '../../src/styles/motion.js'

// "name" → [[offset %, declarations], ...] of every @keyframes rule in `css`.
function parse_keyframes(css) {
  const rules = {}
  for (const [, name, body] of css.matchAll(/@keyframes ([\w-]+) \{([^]*?)\n\}/g))
    rules[name] = [...body.matchAll(/([\d.]+)% \{ ([^;]*);/g)].map(([, at, declarations]) => [Number(at), declarations])
  return rules
}

describe('stepped motion', () => {
  test.each([
    [0, 0], [0.25, 0.1291], [0.5, 0.5], [0.75, 0.8709], [1, 1],
  ])('ease-in-out at %s is %s, as CSS has it', (x, y) => expect(ease_in_out(x)).toBeCloseTo(y, 3))

  test('a linear curve is the identity, and the segments follow each stop', () => {
    const linear = cubic_bezier(0, 0, 1, 1)
    expect(linear(0.3)).toBeCloseTo(0.3, 6)
    const stops = [[0, [0, 10], linear], [0.5, [1, 20], linear], [1, [0, 10]]]
    expect(value_at(stops, 0)).toEqual([0, 10])
    expect(value_at(stops, 0.25)[0]).toBeCloseTo(0.5, 6)
    expect(value_at(stops, 0.5)).toEqual([1, 20])
    expect(value_at(stops, 0.75)[1]).toBeCloseTo(15, 6)
    expect(value_at(stops, 1)).toEqual([0, 10])
  })

  test('every step holds a sample of the smooth curve; steps that change nothing are left out', () => {
    const stops = [[0, [1], ease_in_out], [0.25, [0], ease_in_out], [0.75, [0], ease_in_out], [1, [1]]]
    const frames = parse_keyframes(stepped_keyframes('x', stops, 2000, 50, ([o]) => `opacity: ${o}`)).x
    expect(frames[0]).toEqual([0, 'opacity: 1'])
    expect(frames.at(-1)).toEqual([100, 'opacity: 1'])
    for (const [at, declarations] of frames) {
      expect((at * 20) % 50).toBeCloseTo(0, 6) // on the 50 ms grid of a 2 s cycle
      expect(Number(declarations.split(': ')[1])).toBeCloseTo(value_at(stops, at / 100)[0], 4)
    }
    // The rest from 25 % to 75 % is one step, held from its first sample on.
    expect(frames.filter(([at]) => at >= 25 && at <= 75)).toEqual([[25, 'opacity: 0']])
    expect(stepped_keyframes('x', stops, 2000, 50, () => 'a').split('step-end').length - 1).toBe(2)
  })

  test("the page's loops each close where they begin, on the 50 ms grid", () => {
    const rules = parse_keyframes(motion_rules())
    expect(Object.keys(rules).sort()).toEqual(
      ['pulse-dot', 'pulse-ring', 'sheen', 'timer-glow-medium', 'timer-glow-small', 'timer-glow-wide'])
    for (const [name, frames] of Object.entries(rules)) {
      expect(frames[0][0], name).toBe(0)
      expect(frames.at(-1)[0], name).toBe(100)
      if (name !== 'sheen') expect(frames.at(-1)[1], name).toBe(frames[0][1])
    }
    // The three halos together are one glow: at every step their opacities add up to 1.
    const opacity = (frames, at) => Number(frames.filter(([o]) => o <= at).at(-1)[1].split(': ')[1])
    for (let at = 0; at <= 100; at += 2.5) {
      const sum = ['small', 'medium', 'wide'].reduce((s, size) => s + opacity(rules[`timer-glow-${size}`], at), 0)
      expect(sum, `at ${at} %`).toBeCloseTo(1, 3)
    }
  })
})
