import { describe, expect, test, vi } from 'vitest'
import { cubic_bezier, ease_in_out, value_at } from '../../src/logic/stepped_motion.js'
import { draw_with_motion, install_motion, loop_value, loops } from '../../src/styles/motion.js'

// A window with the elements each selector finds, each element keeping its style properties and
// how often each was written; the style sheet's step is `step`.
function fake_window(found, step = '.1s') {
  const listeners = {}
  const win = {
    step,
    document: {
      hidden: false,
      documentElement: {},
      querySelectorAll: (selector) => found[selector] ?? [],
      addEventListener: (name, fn) => (listeners[name] = fn),
    },
    getComputedStyle: () => ({ getPropertyValue: () => win.step }),
    matchMedia: () => ({ addEventListener: (name, fn) => (listeners['reduced-motion'] = fn) }),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    performance: { now: () => Date.now() },
    fire: (name) => listeners[name](),
  }
  return win
}
function fake_element() {
  const props = {}
  const writes = {}
  const el = {
    props,
    writes,
    in_layout: true,
    getClientRects: () => (el.in_layout ? [{}] : []),
    style: {
      setProperty: (k, v) => {
        props[k] = v
        writes[k] = (writes[k] ?? 0) + 1
      },
      removeProperty: (k) => delete props[k],
    },
  }
  return el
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

  test('every loop but the sheen closes where it begins, and the three halos make one glow', () => {
    for (const loop of loops) {
      expect(loop_value(loop, 1000)[0], loop.name).toBeCloseTo(value_at(loop.stops, (1000 % loop.cycle_ms) / loop.cycle_ms)[0], 4)
      if (loop.name !== 'sheen') expect(loop_value(loop, loop.cycle_ms), loop.name).toEqual(loop_value(loop, 0))
    }
    // At every moment the halos' opacities add up to 1.
    const halos = loops.filter((l) => l.name.startsWith('timer-glow-'))
    for (let t = 0; t <= 2000; t += 25)
      expect(halos.reduce((sum, l) => sum + loop_value(l, t)[0], 0), `at ${t} ms`).toBeCloseTo(1, 3)
  })

  test('the clock steps every element on its own, writes only changes, and stands still while hidden or out of sight', () => {
    vi.useFakeTimers()
    const dot = fake_element()
    const button = fake_element()
    const win = fake_window({ '.pulse-dot': [dot], '.btn-primary': [button] })
    const clock = install_motion(win)
    const at = (ms) => loop_value(loops.find((l) => l.name === 'pulse-dot'), ms)[0]
    vi.advanceTimersByTime(0)
    expect(dot.props.opacity).toBe(String(at(0)))
    vi.advanceTimersByTime(500)
    expect(clock.time()).toBe(500)
    expect(dot.props.opacity).toBe(String(at(500)))
    expect(dot.props['--ring']).toMatch(/^0 0 0 [\d.]+px rgba\(var\(--danger-rgb\), [\d.]+\)$/)
    // The sheen rests outside the button from 30 % of its 3 s on: nothing is written during the
    // rest, and the next sweep starts at the cycle's end.
    vi.advanceTimersByTime(1000) // drawn up to 1500 ms into the loop
    const writes = button.writes['--sheen-x']
    vi.advanceTimersByTime(1400) // up to 2900 ms
    expect(button.props['--sheen-x']).toBe('220%')
    expect(button.writes['--sheen-x']).toBe(writes)
    vi.advanceTimersByTime(100)
    expect(button.props['--sheen-x']).toBe('-120%')
    expect(button.writes['--sheen-x']).toBe(writes + 1)
    // A disabled start button holds its sheen where it stands, and goes on from there.
    vi.advanceTimersByTime(200)
    const sheen = button.props['--sheen-x']
    button.disabled = true
    vi.advanceTimersByTime(500)
    expect(button.props['--sheen-x']).toBe(sheen)
    button.disabled = false
    vi.advanceTimersByTime(100)
    expect(button.props['--sheen-x']).toBe(`${loop_value(loops.find((l) => l.name === 'sheen'), 300)[0]}%`)
    // Outside the layout (the library shown instead of the record view) it writes nothing and
    // holds its sheen too.
    button.in_layout = false
    const writes_shown = button.writes['--sheen-x']
    vi.advanceTimersByTime(500)
    expect(button.writes['--sheen-x']).toBe(writes_shown)
    button.in_layout = true
    vi.advanceTimersByTime(100)
    expect(button.props['--sheen-x']).toBe(`${loop_value(loops.find((l) => l.name === 'sheen'), 400)[0]}%`)
    // Hidden, nothing advances; shown again, it goes on from where it stood.
    win.document.hidden = true
    const stood = clock.time()
    vi.advanceTimersByTime(1000)
    expect(clock.time()).toBeLessThanOrEqual(stood + 100)
    const hidden_at = clock.time()
    win.document.hidden = false
    win.fire('visibilitychange')
    vi.advanceTimersByTime(200)
    expect(clock.time()).toBe(hidden_at + 200)
    vi.useRealTimers()
  })

  test("a change drawn anyway takes the clock's step with it; a step of 0 leaves the elements at rest", () => {
    vi.useFakeTimers()
    const dot = fake_element()
    const win = fake_window({ '.pulse-dot': [dot] })
    const clock = install_motion(win)
    vi.advanceTimersByTime(0)
    // Answers every 100 ms, each a little after the clock's own step would be due: the loops
    // advance with each answer by the time since the last step, and the clock draws no step of
    // its own between them.
    vi.advanceTimersByTime(40)
    draw_with_motion()
    expect(clock.time()).toBe(40)
    let writes = dot.writes.opacity
    for (let n = 1; n <= 5; n++) {
      vi.advanceTimersByTime(110)
      draw_with_motion()
    }
    expect(clock.time()).toBe(590)
    expect(dot.props.opacity).toBe(String(loop_value(loops.find((l) => l.name === 'pulse-dot'), 590)[0]))
    expect(dot.writes.opacity).toBe(writes + 5)
    // When the answers stop, the clock steps on its own again a step and a half after the last.
    writes = dot.writes.opacity
    vi.advanceTimersByTime(149)
    expect(dot.writes.opacity).toBe(writes)
    vi.advanceTimersByTime(1)
    expect(clock.time()).toBe(740)
    // Held, the loop shows the time asked for, and stays there.
    expect(clock.hold(['pulse-dot'], 750)).toBe(1)
    vi.advanceTimersByTime(500)
    expect(dot.props.opacity).toBe(String(loop_value(loops.find((l) => l.name === 'pulse-dot'), 750)[0]))
    clock.release()
    win.step = '0ms'
    vi.advanceTimersByTime(100)
    expect(dot.props).toEqual({})
    draw_with_motion()
    expect(dot.props).toEqual({})
    vi.useRealTimers()
  })

  test('with no element of a loop in the layout the clock looks every tenth step; a view that shows one steps it at once', () => {
    vi.useFakeTimers()
    const button = fake_element()
    let looks = 0
    const win = fake_window({ '.btn-primary': [button] })
    const find = win.document.querySelectorAll
    win.document.querySelectorAll = (selector) => {
      if (selector === '.btn-primary') looks++
      return find(selector)
    }
    const clock = install_motion(win)
    vi.advanceTimersByTime(0)
    vi.advanceTimersByTime(200)
    button.in_layout = false // the library is shown: the sheen holds 200 ms into its cycle
    vi.advanceTimersByTime(100)
    looks = 0
    const writes = button.writes['--sheen-x']
    vi.advanceTimersByTime(3000)
    expect(looks).toBe(3)
    expect(button.writes['--sheen-x']).toBe(writes)
    // Back in the record view the sheen goes on where it stood, without waiting for the next look.
    button.in_layout = true
    const stood = clock.time()
    vi.advanceTimersByTime(40)
    draw_with_motion()
    expect(button.props['--sheen-x']).toBe(`${loop_value(loops.find((l) => l.name === 'sheen'), 240)[0]}%`)
    vi.advanceTimersByTime(150)
    expect(clock.time()).toBe(stood + 40 + 150)
    vi.useRealTimers()
  })

  // Without either, the answers' steps would keep putting off the clock's own step, the only
  // one that reads the step.
  test.each([
    ['a wish for less motion', (win) => win.fire('reduced-motion')],
    ['a style sheet that stops the clock, then restart()', (win, clock) => clock.restart()],
  ])('%s rests the elements at once, even while the answers keep coming', (_, tell) => {
    vi.useFakeTimers()
    const dot = fake_element()
    const win = fake_window({ '.pulse-dot': [dot] })
    const clock = install_motion(win)
    vi.advanceTimersByTime(150)
    draw_with_motion()
    expect(dot.props.opacity).toBeDefined()
    win.step = '0ms'
    tell(win, clock)
    for (let n = 0; n < 5; n++) {
      vi.advanceTimersByTime(100)
      draw_with_motion()
    }
    expect(dot.props).toEqual({})
    vi.useRealTimers()
  })
})
