import { describe, test, expect } from 'vitest'
import { next_track, step_track, first_track } from '../../src/logic/playlist.js'

const rows = (...ids) => ids.map((id) => ({ id }))
const abc = rows('a', 'b', 'c')
const first = () => 0 // random() that always picks the first candidate
const last = () => 0.999

describe('next_track', () => {
  test.each([
    ['sequence, empty', [], 'sequence', null, null],
    ['sequence, nothing playing', abc, 'sequence', null, 'a'],
    ['sequence, middle', abc, 'sequence', 'b', 'c'],
    ['sequence, last ends', abc, 'sequence', 'c', null],
    ['sequence, playing row gone', abc, 'sequence', 'x', 'a'],
    ['shuffle, single row playing', rows('a'), 'shuffle', 'a', null],
    ['shuffle, single other row', rows('a'), 'shuffle', 'x', 'a'],
    ['shuffle, never the current row', abc, 'shuffle', 'a', 'b'],
  ])('%s', (_name, list, mode, current, expected) => {
    expect(next_track(list, mode, current, first)?.id ?? null).toBe(expected)
  })

  test('shuffle draws among the other rows uniformly', () => {
    expect(next_track(abc, 'shuffle', 'a', last).id).toBe('c')
  })
})

describe('step_track', () => {
  test.each([
    ['empty', [], 'sequence', null, 1, null],
    ['sequence next, nothing playing', abc, 'sequence', null, 1, 'a'],
    ['sequence previous, nothing playing', abc, 'sequence', null, -1, 'c'],
    ['sequence previous wraps', abc, 'sequence', 'a', -1, 'c'],
    ['sequence next wraps', abc, 'sequence', 'c', 1, 'a'],
    ['previous of a vanished row is the last', abc, 'sequence', 'x', -1, 'c'],
    ['shuffle previous is list order', abc, 'shuffle', 'b', -1, 'a'],
    ['shuffle next is random among others', abc, 'shuffle', 'b', 1, 'a'],
    ['shuffle next with one playing row reloads it', rows('a'), 'shuffle', 'a', 1, 'a'],
    ['shuffle previous with one row', rows('a'), 'shuffle', 'a', -1, 'a'],
  ])('%s', (_name, list, mode, playing, direction, expected) => {
    expect(step_track(list, mode, playing, direction, first)?.id ?? null).toBe(expected)
  })
})

describe('first_track', () => {
  test.each([
    ['sequence restarts the playing row', 'sequence', 'b', 'b'],
    ['sequence starts at the top', 'sequence', null, 'a'],
    ['shuffle may draw any row', 'shuffle', 'b', 'c'],
  ])('%s', (_name, mode, playing, expected) => {
    expect(first_track(abc, mode, playing, last).id).toBe(expected)
  })
})
