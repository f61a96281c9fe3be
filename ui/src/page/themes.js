// Theme choice: the header menu, the window's light or dark look and the stored key.
import { apply_theme_attribute, store_theme, window_scheme } from '../logic/themes.js'

export function theme_actions(page) {
  const { state, shell } = page
  const a = {}

  a.set_window_theme = (key) => {
    try {
      Promise.resolve(shell.setTheme(window_scheme(key))).catch(() => {})
    } catch {
      // The page's colours apply regardless.
    }
  }

  a.apply_theme = (key) => {
    state.current_theme = key
    apply_theme_attribute(page.root, key)
    a.set_window_theme(key)
    store_theme(page.storage, key)
  }

  a.toggle_theme_menu = () => {
    state.theme_menu_open = !state.theme_menu_open
  }

  a.close_theme_menu = () => {
    state.theme_menu_open = false
  }

  a.choose_theme_from_menu = (key) => {
    a.apply_theme(key)
    state.theme_menu_open = false
  }

  return a
}
