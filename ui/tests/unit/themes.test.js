import { describe, test, expect } from 'vitest'
import fs from 'node:fs'
import { load_stored_theme, apply_stored_theme_attribute, window_scheme, theme_table } from '../../src/logic/themes.js'

const storage = (value) => ({ getItem: (k) => (k === 'app-theme' ? value : null) })
const broken = { getItem: () => { throw new Error('denied') } }
function fake_root() {
  const attrs = {}
  return { attrs, setAttribute: (k, v) => (attrs[k] = v), removeAttribute: (k) => delete attrs[k] }
}

describe('stored theme', () => {
  test.each([
    ['ivory', 'ivory', 'ivory', 'light'],
    ['forest', 'forest', 'forest', 'dark'],
    ['blackgold', 'blackgold', undefined, 'dark'],
    ['neon', 'blackgold', undefined, 'dark'],
    [null, 'blackgold', undefined, 'dark'],
    ['IVORY', 'blackgold', undefined, 'dark'],
  ])('stored %s → theme %s, attribute %s, window %s', (stored, theme, attribute, scheme) => {
    const root = fake_root()
    apply_stored_theme_attribute(storage(stored), root)
    expect(load_stored_theme(storage(stored))).toBe(theme)
    expect(root.attrs['data-theme']).toBe(attribute)
    expect(window_scheme(theme)).toBe(scheme)
  })

  test('unreadable storage gives the default and sets nothing', () => {
    const root = fake_root()
    apply_stored_theme_attribute(broken, root)
    expect(load_stored_theme(broken)).toBe('blackgold')
    expect(root.attrs).toEqual({})
  })
})

describe('design tokens', () => {
  const css = fs.readFileSync(new URL('../../src/styles/tokens.css', import.meta.url), 'utf8')
  const block = (selector) => {
    const at = css.indexOf(`${selector} {`)
    const body = css.slice(at, css.indexOf('}', at))
    return Object.fromEntries([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2]]))
  }

  test('the root defines 79 tokens; dark themes override 65, light ones 72', () => {
    const root = block(':root')
    expect(Object.keys(root)).toHaveLength(79)
    for (const t of theme_table.slice(1)) {
      const own = block(`[data-theme="${t.key}"]`)
      expect(Object.keys(own), t.key).toHaveLength(t.scheme === 'light' ? 72 : 65)
      for (const key of Object.keys(own)) expect(root, `${t.key} --${key}`).toHaveProperty(key)
      for (const kept of ['radius', 'radius-sm', 'radius-lg', 'gold', 'transition-fast', 'transition-normal', 'transition-slow'])
        expect(own).not.toHaveProperty(kept)
    }
  })
})
