import { describe, test, expect } from 'vitest'
import { clear_busy, mark_busy, wait_text, window_wait_shown, dialog_wait_shown, is_row_busy } from '../../src/logic/busy.js'

function busy_state(overrides = {}) {
  return {
    processing_id: 'p',
    busy_text: '正在拆分 1/3…',
    processing: true,
    analysing_id: 'a',
    analysing: true,
    recognizing_id: 'r',
    segment_target: { id: 't' },
    segment_dialog_open: false,
    segment_error: 'old',
    ...overrides,
  }
}

describe('clear_busy', () => {
  test.each([
    ['no id clears every edit mark', undefined, {}, true],
    ['the processing id', 'p', {}, true],
    ['the analysing id', 'a', {}, true],
    ['the busy dialog recording', 't', {}, true],
    ['the dialog recording while nothing runs', 't', { analysing: false, processing: false, processing_id: 'p', analysing_id: null }, false],
    ['another id', 'x', {}, false],
    ['the recognising id alone', 'r', {}, false],
  ])('%s', (_name, id, overrides, cleared) => {
    const s = busy_state(overrides)
    const before = { ...s }
    clear_busy(s, id)
    if (cleared)
      expect(s).toMatchObject({ processing_id: null, busy_text: '', processing: false, analysing: false, analysing_id: null })
    else expect(s).toEqual(before)
    expect(s.recognizing_id).toBe('r')
  })

  test('mark_busy sets the marks and clears the dialog error', () => {
    const s = busy_state({ processing_id: null, processing: false })
    mark_busy(s, 'q', '正在去除首尾空白…')
    expect(s).toMatchObject({ processing_id: 'q', busy_text: '正在去除首尾空白…', processing: true, segment_error: '' })
  })
})

describe('wait_text and the overlays', () => {
  test.each([
    [{ analysing: true, busy_text: 'x', processing: true }, '正在分析静音分段…'],
    [{ analysing: false, busy_text: '正在拆分 2/3…', processing: true }, '正在拆分 2/3…'],
    [{ analysing: false, busy_text: '', processing: true }, '正在处理音频，请稍候…'],
    [{ analysing: false, busy_text: '', processing: false }, '处理中…'],
  ])('%j → %s', (s, text) => expect(wait_text(s)).toBe(text))

  test.each([
    [{ segment_dialog_open: false, processing: true, processing_id: null, analysing: false }, true, false],
    [{ segment_dialog_open: false, processing: false, processing_id: 'p', analysing: false }, true, false],
    [{ segment_dialog_open: false, processing: false, processing_id: null, analysing: true }, false, false],
    [{ segment_dialog_open: true, processing: true, processing_id: 'p', analysing: false }, false, true],
    [{ segment_dialog_open: true, processing: false, processing_id: null, analysing: true }, false, true],
    [{ segment_dialog_open: true, processing: false, processing_id: 'p', analysing: false }, false, false],
  ])('%j → window %s, dialog %s', (s, win, dialog) => {
    expect(window_wait_shown(s)).toBe(win)
    expect(dialog_wait_shown(s)).toBe(dialog)
  })

  test('a row is busy through any of the three marks', () => {
    const s = busy_state()
    expect(['p', 'a', 'r', 'x'].map((id) => is_row_busy(s, { id }))).toEqual([true, true, true, false])
  })
})

describe('the page state keeps one busy map', () => {
  test('the marks are views of the map, and the view follows it', async () => {
    const { create_state } = await import('../../src/page/state.js')
    const { computed } = await import('vue')
    const s = create_state({ getItem: () => null })
    const waits = computed(() => window_wait_shown(s))
    expect(s.busy).toEqual({})
    mark_busy(s, 'a', '正在保留第 1 段…')
    s.recognizing_id = 'b'
    expect(s.busy).toEqual({ a: { edit: '正在保留第 1 段…' }, b: { recognition: true } })
    expect(waits.value).toBe(true)
    s.busy_text = '正在拆分 1/2…'
    expect(wait_text(s)).toBe('正在拆分 1/2…')
    clear_busy(s, 'a')
    expect(s.busy).toEqual({ b: { recognition: true } })
    expect(waits.value).toBe(false)
    expect([s.processing_id, s.busy_text, s.processing, s.recognizing_id]).toEqual([null, '', false, 'b'])
  })
})
