import { describe, test, expect } from 'vitest'
import { recognition_actions } from '../../src/page/recognition.js'
import { create_state } from '../../src/page/state.js'

// A page whose shell answers the recognition command with `answer` (a function of the args).
function fake_page(overrides = {}, answer = async () => null) {
  const log = []
  const state = Object.assign(create_state({ getItem: () => null }), overrides)
  const page = {
    state,
    log,
    shell: {
      invoke: async (cmd, args) => {
        log.push(`invoke ${cmd} ${JSON.stringify(args)}`)
        return answer(args)
      },
    },
    say: (text) => {
      log.push(`say ${text}`)
      state.status_message = text
    },
    stop_playback: () => log.push('stop'),
  }
  Object.assign(page, recognition_actions(page))
  return page
}

const row = (id, extra = {}) => ({ id, fileName: `${id}.wav`, status: 'done', exists: true, ...extra })

describe('recognize_recording', () => {
  test('marks the row, closes an open result, stops only its own playback, then calls the command', async () => {
    const page = fake_page({ recognize_result: { ok: true, text: 'old' }, playing_id: 'a' })
    await page.recognize_recording(row('a'))
    expect(page.state.recognizing_id).toBe('a')
    expect(page.state.recognize_result).toBe(null)
    expect(page.log).toEqual(['say 正在识曲：a.wav', 'stop', 'invoke recognize_and_rename_recording {"id":"a"}'])

    const other = fake_page({ playing_id: 'b' })
    await other.recognize_recording(row('a'))
    expect(other.log).not.toContain('stop')
  })

  test('does nothing for a missing file, an active row or the row already marked', async () => {
    for (const [r, mark] of [[row('a', { exists: false }), null], [row('a', { status: 'converting' }), null], [row('a'), 'a']]) {
      const page = fake_page({ recognizing_id: mark })
      await page.recognize_recording(r)
      expect(page.log).toEqual([])
    }
  })

  test('a rejection clears the mark and shows the failure', async () => {
    const page = fake_page({}, async () => {
      throw '文件不存在'
    })
    await page.recognize_recording(row('a'))
    expect(page.state.recognizing_id).toBe(null)
    expect(page.state.recognize_result).toEqual({ ok: false, text: '识曲失败：文件不存在' })
    expect(page.state.status_message).toBe('识曲失败：文件不存在')
    page.close_recognize_result()
    expect(page.state.recognize_result).toBe(null)
    expect(page.state.status_message).toBe('识曲失败：文件不存在')
  })
})
