// The record view's looping motion: the timer's glow, the state pill's dot and its ring, and the
// start button's sheen. One clock of the page draws them: at each of its steps it writes each
// loop's value at that moment, the smooth curve's value (logic/stepped_motion.js), into the style
// of the elements that show it. Without a GPU every frame the web engine draws costs it a few
// milliseconds however small the change, and a running CSS animation keeps it drawing at its full
// frame rate. So the loops change only in frames that are drawn anyway where they can: while the
// level meter follows the status poll, the clock steps with each of the poll's answers
// (draw_with_motion), in the meter's frame; otherwise it steps on its own every `--motion-step`
// (100 ms). A value that does not change is not written again. Each element's loop advances only
// while the clock runs and the element is shown: the loops stand still while the window is
// hidden, an element outside the layout (the record view's while the library is shown) and a
// disabled start button hold theirs, and a step of 0 (reduced motion) leaves every element at its
// resting style.
import { cubic_bezier, ease_in_out, value_at } from '../logic/stepped_motion.js'

// The two halves of ease-in-out, for the glow's quarter cycles.
const ease_in_half = cubic_bezier(0.42, 0, 0.71, 0.5)
const ease_out_half = cubic_bezier(0.29, 0.5, 0.58, 1)
const opacity = (el, [o]) => el.style.setProperty('opacity', String(o))

// name, the elements, cycle (ms), stops ([offset, [numbers], easing of the segment that follows]),
// how a value is drawn, and (holds) when an element holds its loop where it stands.
export const loops = [
  // The glow swells from a small to a wide halo and back every 2 s: three halos of fixed size,
  // each fading into the next as the swell passes it.
  { name: 'timer-glow-small', selector: '.timer-glow.small', cycle_ms: 2000, apply: opacity,
    stops: [[0, [1], ease_in_half], [0.25, [0], ease_out_half], [0.75, [0], ease_out_half], [1, [1]]] },
  { name: 'timer-glow-medium', selector: '.timer-glow.medium', cycle_ms: 2000, apply: opacity,
    stops: [[0, [0], ease_in_half], [0.25, [1], ease_out_half], [0.5, [0], ease_in_half], [0.75, [1], ease_out_half], [1, [0]]] },
  { name: 'timer-glow-wide', selector: '.timer-glow.wide', cycle_ms: 2000, apply: opacity,
    stops: [[0, [0], ease_out_half], [0.25, [0], ease_out_half], [0.5, [1], ease_in_half], [0.75, [0], ease_in_half], [1, [0]]] },
  // The dot dims while a ring grows out of it and fades, every 1.5 s.
  { name: 'pulse-dot', selector: '.pulse-dot', cycle_ms: 1500, apply: opacity,
    stops: [[0, [1], ease_in_out], [0.5, [0.55], ease_in_out], [1, [1]]] },
  { name: 'pulse-ring', selector: '.pulse-dot', cycle_ms: 1500,
    apply: (el, [spread, alpha]) => el.style.setProperty('--ring', `0 0 0 ${spread}px rgba(var(--danger-rgb), ${alpha})`),
    stops: [[0, [0, 0.5], ease_in_out], [0.5, [5, 0], ease_in_out], [1, [0, 0.5]]] },
  // The sheen sweeps across the start button in the first 30 % of its 3 s and rests outside it.
  { name: 'sheen', selector: '.btn-primary', cycle_ms: 3000, holds: (el) => el.disabled,
    apply: (el, [x]) => el.style.setProperty('--sheen-x', `${x}%`),
    stops: [[0, [-120], ease_in_out], [0.3, [220], () => 0], [1, [220]]] },
]
const drawn_properties = ['opacity', '--ring', '--sheen-x']

const round = (v) => Math.round(v * 1e4) / 1e4

// An element without a box shows nothing: a write to it would still cost the engine a rendering
// update.
const in_layout = (el) => el.getClientRects().length > 0
const shows = (loop, el) => in_layout(el) && !loop.holds?.(el)
// While no element of a loop is in the layout, the clock's own steps come only every tenth step
// (the poll's answers still step it, in their own task, and a view that shows the elements again
// steps it at once through draw_with_motion): waking and writing every step, it cost the library
// view about a fifth of its CPU.
const unseen_steps = 10

// A loop's numbers `time_ms` into it.
export function loop_value(loop, time_ms) {
  return value_at(loop.stops, (time_ms % loop.cycle_ms) / loop.cycle_ms).map(round)
}

let clock = null

// Steps the clock now, in the frame of a change the page draws anyway (a new status).
export const draw_with_motion = () => clock?.step_now()

// Starts the clock. Its handle is also window.__motion, so that a test can hold loops at a moment
// of their cycle: hold(names, time_ms) (answers how many elements show them), release(), time()
// (how long the clock has stepped, in ms), and restart() (reads the step again: after a style
// sheet that changes it).
export function install_motion(win) {
  const doc = win.document
  const loop_time = loops.map(() => new WeakMap()) // element -> ms it has shown the loop
  const written = loops.map(() => new WeakMap()) // element -> the value last written
  const held_at = new Map() // loop name -> the time a test holds it at
  let clock_ms = 0
  let stepped_at = null // when the loops last advanced; null after a pause
  let step_of_tick = 0 // the step the clock's own last step read from the style sheet
  let timer = null

  // The page's build may write the step in seconds (".1s").
  const step_ms = () => {
    const step = win.getComputedStyle(doc.documentElement).getPropertyValue('--motion-step').trim()
    return (parseFloat(step) || 0) * (step.endsWith('ms') ? 1 : step.endsWith('s') ? 1000 : 0)
  }

  // Answers whether any element of a loop is in the layout.
  function draw(advance) {
    let any_in_layout = false
    loops.forEach((loop, i) => {
      for (const el of doc.querySelectorAll(loop.selector)) {
        if (!in_layout(el)) continue
        any_in_layout = true
        if (loop.holds?.(el)) continue
        const time = held_at.has(loop.name) ? held_at.get(loop.name) : (loop_time[i].get(el) ?? 0) + advance
        if (!held_at.has(loop.name)) loop_time[i].set(el, time)
        const value = loop_value(loop, time)
        const key = value.join(' ')
        if (written[i].get(el) === key) continue
        written[i].set(el, key)
        loop.apply(el, value)
      }
    })
    return any_in_layout
  }

  function rest() {
    for (const loop of loops)
      for (const el of doc.querySelectorAll(loop.selector))
        for (const property of drawn_properties) el.style.removeProperty(property)
    loops.forEach((_, i) => {
      loop_time[i] = new WeakMap()
      written[i] = new WeakMap()
    })
  }

  // The loops advance by the time since the last step (at most a step and a half: after a pause
  // they go on where they stood), and the clock's own next step waits `wait` ms; with no element
  // of a loop in the layout (the library shown), `unseen_steps` steps.
  function step(wait) {
    const now = win.performance.now()
    const advance = stepped_at === null ? 0 : Math.min(now - stepped_at, step_of_tick * 1.5)
    stepped_at = now
    clock_ms += advance
    const seen = draw(advance)
    win.clearTimeout(timer)
    timer = win.setTimeout(tick, seen ? wait : step_of_tick * unseen_steps)
  }

  function tick() {
    timer = null
    if (doc.hidden) {
      stepped_at = null
      return // visibilitychange starts it again
    }
    step_of_tick = step_ms()
    if (step_of_tick > 0) step(step_of_tick)
    else {
      stepped_at = null
      rest()
    }
  }

  const start = () => {
    if (timer === null && !doc.hidden) timer = win.setTimeout(tick, 0)
  }
  // The steps taken with the poll's answers keep putting the clock's own off, and only its own
  // step reads `--motion-step`: a new step takes effect only through this.
  const restart = () => {
    win.clearTimeout(timer)
    timer = null
    start()
  }
  doc.addEventListener('visibilitychange', start)
  win.matchMedia('(prefers-reduced-motion: reduce)').addEventListener?.('change', restart)
  start()

  const handle = {
    hold(names, time_ms) {
      for (const name of names) held_at.set(name, time_ms)
      if (step_ms() > 0) draw(0)
      const shown = (l) => [...doc.querySelectorAll(l.selector)].filter((el) => shows(l, el)).length
      return loops.filter((l) => names.includes(l.name)).reduce((n, l) => n + shown(l), 0)
    },
    release() {
      held_at.clear()
    },
    time: () => clock_ms,
    restart,
    // Only while the clock steps on its own, with the step its last own step read: no style read
    // on the meter's path (the boxes it looks at are still those of the last frame: the watcher
    // that calls it runs before the view writes the answer). Its own next step then waits a step
    // and a half, so that with the poll's answers coming every step it draws no frame of its own
    // just before one of them.
    step_now() {
      if (timer !== null && stepped_at !== null && !doc.hidden) step(step_of_tick * 1.5)
    },
  }
  clock = handle
  win.__motion = handle
  return handle
}
