import { describe, test, expect } from 'vitest'
import { format_duration, level_to_percent, level_to_db, db_to_percent, record_format_label } from '../../src/logic/format.js'

describe('format_duration', () => {
  test.each([
    [0, '00:00'],
    [59.9, '00:59'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '01:00:00'],
    [3723.7, '01:02:03'],
    [360000, '100:00:00'],
    [-5, '00:00'],
    [NaN, '00:00'],
  ])('%s s → %s', (secs, text) => expect(format_duration(secs)).toBe(text))
})

describe('level meter mapping', () => {
  test.each([
    [0, 0],
    [0.000001, 0],
    [0.00398, 0],
    [0.004, 0.09],
    [0.005, 4.12],
    [0.01, 16.67],
    [0.1, 58.33],
    [0.5, 87.46],
    [1, 100],
    [2, 100],
  ])('level %s → %s %%', (level, percent) => expect(level_to_percent(level)).toBeCloseTo(percent, 2))

  test('the floor is -48 dB and the scale marks sit where the labels say', () => {
    expect(level_to_db(0)).toBe(-48)
    expect([-40, -30, -20, -12, -6, 0].map((d) => db_to_percent(d).toFixed(2))).toEqual([
      '16.67', '37.50', '58.33', '75.00', '87.50', '100.00',
    ])
  })

  test('an unknown record format is labelled as WAV', () => {
    expect(record_format_label('mp3_256')).toBe('MP3(256kbps)')
    expect(record_format_label('flac')).toBe('WAV(CD音质)')
  })
})
