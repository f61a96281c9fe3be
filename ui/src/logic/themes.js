// The six colour themes and the stored choice.

export const theme_table = [
  { key: 'blackgold', label: '黑金拾音', note: '暗金质感 · 默认主题', scheme: 'dark' },
  { key: 'forest', label: '深林秘境', note: '夜绿底色 · 翡翠强调', scheme: 'dark' },
  { key: 'ocean', label: '沧海夜明', note: '午夜藏蓝 · 冰蓝流光', scheme: 'dark' },
  { key: 'ivory', label: '鎏金雅白', note: '象牙暖白 · 青铜鎏金', scheme: 'light' },
  { key: 'porcelain', label: '青花瓷韵', note: '瓷白清雅 · 钴蓝点睛', scheme: 'light' },
  { key: 'amethyst', label: '烟紫琉璃', note: '淡紫雾感 · 紫晶华贵', scheme: 'light' },
]

export const default_theme = 'blackgold'
export const theme_storage_key = 'app-theme'
export const light_theme_keys = ['ivory', 'porcelain', 'amethyst']

// Local storage, read lazily: merely touching window.localStorage can throw in a locked-down view.
export const page_storage = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
}

function is_theme_key(text) {
  return theme_table.some((t) => t.key === text)
}

function read_stored(storage) {
  try {
    return storage.getItem(theme_storage_key)
  } catch {
    return null
  }
}

export function load_stored_theme(storage) {
  const stored = read_stored(storage)
  return is_theme_key(stored) ? stored : default_theme
}

// Before the view exists, so that the first drawing already shows the stored theme.
export function apply_stored_theme_attribute(storage, root) {
  const stored = read_stored(storage)
  if (is_theme_key(stored) && stored !== default_theme) root.setAttribute('data-theme', stored)
}

export function apply_theme_attribute(root, key) {
  if (key === default_theme) root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', key)
}

export function store_theme(storage, key) {
  try {
    storage.setItem(theme_storage_key, key)
  } catch {
    // Not remembered; the theme still holds for this page load.
  }
}

export function window_scheme(key) {
  return light_theme_keys.includes(key) ? 'light' : 'dark'
}
