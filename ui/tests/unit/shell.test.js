import { describe, it, expect, beforeEach, vi } from 'vitest'

// The page-side shell module against an injected transport that answers like the native side:
// the reply envelope as JSON text.
let shell
let sent
let answer

beforeEach(async () => {
  vi.resetModules()
  sent = []
  answer = () => ({ ok: true, value: null })
  globalThis.window = {
    __SHELL_TRANSPORT__: async (message) => {
      sent.push(message)
      const reply = answer(message)
      if (reply instanceof Error) throw reply
      return typeof reply === 'string' ? reply : JSON.stringify(reply)
    },
  }
  shell = await import('../../src/shell/index.js')
})

describe('shell module', () => {
  it('resolves answers with their key order and rejects with the plain error text', async () => {
    answer = ({ cmd }) =>
      cmd === 'get_recorder_status'
        ? '{"ok":true,"value":{"state":"idle","deviceId":null,"elapsedSecs":0,"message":""}}'
        : { ok: false, error: `Command ${cmd} not found` }
    const status = await shell.invoke('get_recorder_status')
    expect(Object.keys(status)).toEqual(['state', 'deviceId', 'elapsedSecs', 'message'])
    await expect(shell.invoke('nope', { a: 1 })).rejects.toBe('Command nope not found')
    expect(sent.at(-1)).toEqual({ cmd: 'nope', args: { a: 1 } })
    answer = () => new Error('calls are accepted only from the built-in page of window main')
    await expect(shell.invoke('get_record_format')).rejects.toBe(
      'calls are accepted only from the built-in page of window main',
    )
  })

  it('delivers events to listeners until they unlisten', async () => {
    const seen = []
    const unlisten = await shell.listen('split-done', (e) => seen.push(e.payload))
    expect(sent).toEqual([{ cmd: 'shell:event.listen', args: { event: 'split-done' } }])
    window.__shellEvent('split-done', '{"zeta":1,"alpha":"</script>"}')
    window.__shellEvent('edit-done', '{"id":"x"}')
    expect(seen).toEqual([{ zeta: 1, alpha: '</script>' }])
    expect(Object.keys(seen[0])).toEqual(['zeta', 'alpha'])
    unlisten()
    window.__shellEvent('split-done', '{}')
    expect(seen).toHaveLength(1)
  })

  it('turns a local path into an address on the file server', async () => {
    answer = ({ cmd }) => ({ ok: true, value: cmd === 'shell:fs.base' ? 'http://127.0.0.1:4321/abcd' : null })
    await shell.initShell()
    expect(shell.convertFileSrc('/home/u/data/recordings/a #1 100%?.wav')).toBe(
      'http://127.0.0.1:4321/abcd/home/u/data/recordings/a%20%231%20100%25%3F.wav',
    )
  })

  it('names the shell services as the native side grants them', async () => {
    answer = ({ cmd }) => ({ ok: true, value: cmd === 'shell:app.version' ? '0.1.3' : null })
    expect(await shell.getVersion()).toBe('0.1.3')
    await shell.setTheme('dark')
    await shell.setTheme(null)
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([
      ['shell:app.version', {}],
      ['shell:window.set_theme', { theme: 'dark' }],
      ['shell:window.set_theme', { theme: null }],
    ])
  })

  it('rejects at once, sending nothing, arguments that cannot cross as JSON', async () => {
    const deep = (levels) => {
      let v = 1
      for (let i = 0; i < levels; i++) v = { v }
      return v
    }
    const cyclic = { a: {} }
    cyclic.a.back = cyclic
    const cases = [
      [{ f: () => 1 }, 'a function cannot be sent'],
      [{ list: [1, Symbol('s')] }, 'a symbol cannot be sent'],
      [{ n: 10n }, 'a bigint cannot be sent'],
      [{ deep: deep(100000) }, 'nested deeper than 64 levels (or cyclic)'],
      [cyclic, 'nested deeper than 64 levels (or cyclic)'],
    ]
    for (const [args, reason] of cases) {
      await expect(shell.invoke('set_record_format', args)).rejects.toBe(
        `invalid args for command set_record_format: ${reason}`,
      )
    }
    expect(sent).toEqual([])
    // What JSON carries still crosses, nested up to the limit.
    await shell.invoke('set_record_format', { format: 'wav', deep: deep(62), when: new Date(0), gone: undefined })
    expect(sent).toHaveLength(1)
  })
})
