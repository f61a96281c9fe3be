import { describe, test, expect } from 'vitest'
import { event_handlers } from '../../src/page/events.js'
import { clear_busy } from '../../src/logic/busy.js'
import { create_state } from '../../src/page/state.js'

// A page with the state the handlers touch; it records reloads and messages in order.
function fake_page(overrides = {}) {
  const log = []
  const state = Object.assign(create_state({ getItem: () => null }), overrides)
  const page = {
    state,
    log,
    load_recordings: async () => {
      log.push('reload')
      return true
    },
    say: (text) => {
      log.push(`say ${text}`)
      state.status_message = text
    },
    clear_busy: (id) => clear_busy(state, id),
  }
  return page
}

async function fire(page, name, payload) {
  const handler = new Map(event_handlers(page)).get(name)
  await handler(payload)
}

const analysis = (id) => ({ recordingId: id, filePath: `/rec/${id}.wav`, totalSecs: 9, segments: [{}, {}, {}], suggestedIndex: 2 })

describe('event handlers', () => {
  test('subscription order', () => {
    expect(event_handlers(fake_page()).map(([name]) => name)).toEqual([
      'mp3-convert-done', 'recording-saved', 'mp3-convert-error', 'recording-stop-error', 'split-progress', 'split-done',
      'split-error', 'segment-analyze-done', 'segment-analyze-error', 'edit-done', 'edit-error', 'segment-remove-done',
      'recognize-done', 'recognize-error',
    ])
  })

  test.each([
    ['mp3-convert-done', { fileName: 'a.mp3' }, '已转换为 MP3：a.mp3'],
    ['recording-saved', { fileName: 'a.wav' }, '录音已保存：a.wav'],
    ['mp3-convert-error', { error: 'x', id: 'a' }, 'MP3 转换失败（已保留 WAV）：x'],
    ['recording-stop-error', { error: 'y', id: 'a' }, '停止/保存失败：y'],
    ['split-error', { error: '拆分第 2 段失败: z', id: 'a' }, '拆分失败：拆分第 2 段失败: z'],
    ['edit-done', { id: 'a', item: {}, message: '已保留所选片段（原格式无损裁切）' }, '已保留所选片段（原格式无损裁切）'],
    ['edit-error', { error: 'e', id: 'a' }, '处理失败：e'],
    ['split-done', [{}, {}, {}], '已拆分为 3 条任务'],
    ['segment-remove-done', analysis('a'), '已删除一段，剩余 3 段'],
    ['recognize-done', { item: {}, title: 'T', artist: '' }, '已识别并命名：T'],
    ['recognize-error', { error: 'r', id: 'a' }, '识曲失败：r'],
  ])('%s reloads first, then tells', async (name, payload, text) => {
    const page = fake_page()
    await fire(page, name, payload)
    expect(page.log).toEqual(['reload', `say ${text}`])
  })

  test('split progress updates the wait text and the footer without a reload', async () => {
    const page = fake_page({ processing_id: 'a', processing: true })
    await fire(page, 'split-progress', { current: 2, id: 'a', total: 3 })
    expect(page.state.busy_text).toBe('正在拆分 2/3…')
    expect(page.log).toEqual(['say 正在拆分 2/3…'])
  })

  test('analysis outcomes count only for the dialog recording', async () => {
    const page = fake_page({ segment_target: { id: 'a' }, segment_dialog_open: true, analysing: true, analysing_id: 'a' })
    await fire(page, 'segment-analyze-done', analysis('b'))
    await fire(page, 'segment-analyze-error', { id: 'b', error: 'x' })
    expect(page.state).toMatchObject({ analysing: true, analysing_id: 'a', segment_analysis: null, segment_error: '' })
    await fire(page, 'segment-analyze-done', analysis('a'))
    expect(page.state).toMatchObject({ analysing: false, analysing_id: null, selected_segment_index: 2 })
    expect(page.state.segment_analysis.recordingId).toBe('a')
    page.state.analysing = true
    await fire(page, 'segment-analyze-error', { id: 'a', error: '音频过短，无法分割' })
    expect(page.state).toMatchObject({ analysing: false, segment_error: '音频过短，无法分割' })
  })

  test('edit outcomes: the dialog closes on done, shows again with the error on failure', async () => {
    const done = fake_page({ segment_target: { id: 'a' }, segment_dialog_open: true, processing: true, processing_id: 'a' })
    await fire(done, 'edit-done', { id: 'a', item: {}, message: 'm' })
    expect(done.state).toMatchObject({ segment_dialog_open: false, segment_target: null, processing: false, processing_id: null })

    const failed = fake_page({ segment_target: { id: 'a' }, segment_dialog_open: false, processing: true, processing_id: 'a', recognizing_id: 'a' })
    await fire(failed, 'edit-error', { id: 'a', error: '选中片段过短' })
    expect(failed.state).toMatchObject({ segment_dialog_open: true, segment_error: '选中片段过短', processing: false, recognizing_id: null })

    const other = fake_page({ segment_target: { id: 'a' }, processing: true, processing_id: 'a', recognizing_id: 'c' })
    await fire(other, 'edit-error', { id: 'b', error: 'x' })
    expect(other.state).toMatchObject({ processing: true, processing_id: 'a', segment_dialog_open: false, recognizing_id: 'c' })
  })

  test('a removed segment shows the new analysis and clears the error and the preview', async () => {
    const page = fake_page({ segment_target: { id: 'a' }, segment_dialog_open: true, processing: true, processing_id: 'a', segment_error: 'old', segment_preview_url: 'u' })
    await fire(page, 'segment-remove-done', analysis('a'))
    expect(page.state).toMatchObject({ processing: false, segment_error: '', segment_preview_url: '', selected_segment_index: 2 })
  })

  test('split done closes the dialog and clears every edit mark', async () => {
    const page = fake_page({ segment_target: { id: 'a' }, segment_analysis: analysis('a'), processing: true, processing_id: 'a', busy_text: 't' })
    await fire(page, 'split-done', [{}, {}])
    expect(page.state).toMatchObject({ segment_target: null, segment_analysis: null, processing: false, busy_text: '' })
  })

  test('recognition outcomes: done clears any mark, an error only its own', async () => {
    const done = fake_page({ recognizing_id: 'x' })
    await fire(done, 'recognize-done', { item: {}, title: '<b>T</b>', artist: '' })
    expect(done.state.recognizing_id).toBe(null)
    expect(done.state.recognize_result).toEqual({ ok: true, text: '已识别并命名：<b>T</b>' })

    const other = fake_page({ recognizing_id: 'x' })
    await fire(other, 'recognize-error', { id: 'y', error: 'e' })
    expect(other.state.recognizing_id).toBe('x')
    expect(other.state.recognize_result).toEqual({ ok: false, text: '识曲失败：e' })
    await fire(other, 'recognize-error', { id: 'x', error: 'e' })
    expect(other.state.recognizing_id).toBe(null)
  })
})
