import { describe, it, expect } from 'vitest'
import { format_segment_time } from '../../src/page/segments.js'

describe('format_segment_time', () => {
  it('writes minutes and seconds with one decimal, never hours', () => {
    expect(format_segment_time(65.3)).toBe('01:05.3')
    expect(format_segment_time(7.04)).toBe('00:07.0')
    expect(format_segment_time(0)).toBe('00:00.0')
    expect(format_segment_time(3600)).toBe('60:00.0')
    expect(format_segment_time(-2)).toBe('00:00.0')
  })
})
