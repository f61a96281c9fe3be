import { describe, test, expect } from 'vitest'
import { parse_srt, srt_time_to_secs, current_lyric } from '../../src/logic/lyrics.js'

describe('srt_time_to_secs', () => {
  test.each([
    [['00', '00', '01', '5'], 1.5],
    [['00', '00', '01', '05'], 1.05],
    [['00', '00', '01', '123'], 1.123],
    [['1', '02', '03', '000'], 3723],
    [['00', '75', '80', '0'], 75 * 60 + 80],
  ])('%j → %s', (parts, secs) => expect(srt_time_to_secs(...parts)).toBeCloseTo(secs, 6))
})

describe('parse_srt', () => {
  test.each([
    ['numbered block with tags', '1\n00:00:01,5 --> 00:00:03,250\n<i>Hello</i>\nworld\n', [{ start: 1.5, end: 3.25, text: 'Hello world' }]],
    ['block without a number line', '00:00:01.000-->00:00:02.000\nLine', [{ start: 1, end: 2, text: 'Line' }]],
    ['CRLF and blank-only separator lines', '1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n  \r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nB\r\n', [
      { start: 1, end: 2, text: 'A' },
      { start: 3, end: 4, text: 'B' },
    ]],
    ['text around the timing is ignored', 'x 00:00:01,000 --> 00:00:02,000 pos\nA', [{ start: 1, end: 2, text: 'A' }]],
    ['number and timing only', '1\n00:00:01,000 --> 00:00:02,000\n', []],
    ['only tags as text', '1\n00:00:01,000 --> 00:00:02,000\n<b></b>\n', []],
    ['no timing line', '1\nhello\nworld', []],
    ['not sorted, kept in file order', '00:00:05,000 --> 00:00:06,000\nB\n\n00:00:01,000 --> 00:00:02,000\nA', [
      { start: 5, end: 6, text: 'B' },
      { start: 1, end: 2, text: 'A' },
    ]],
    ['empty text', '', []],
  ])('%s', (_name, text, cues) => expect(parse_srt(text)).toEqual(cues))
})

describe('current_lyric', () => {
  const cues = [
    { start: 1, end: 3, text: 'first' },
    { start: 5, end: 6, text: 'second' },
  ]
  test.each([
    [0.5, '', 0],
    [1, 'first', 0],
    [2, 'first', 0.5],
    [4, 'first', 1],
    [5.5, 'second', 0.5],
    [10, 'second', 1],
  ])('at %s s: "%s" at %s', (t, text, progress) => {
    const line = current_lyric(cues, t)
    expect(line.text).toBe(text)
    expect(line.progress).toBeCloseTo(progress, 6)
  })

  test('no cues give an empty line; a zero-length cue shows once reached, full', () => {
    expect(current_lyric([], 3)).toEqual({ text: '', progress: 0 })
    expect(current_lyric([{ start: 2, end: 2, text: 'x' }], 2)).toEqual({ text: 'x', progress: 1 })
  })
})
