// The page's side of the desktop shell: commands, events, local-file addresses, the
// application version, the window theme, the updater and restart.
//
// A transport carries one message to the native side and resolves with the reply envelope as
// JSON text: {"ok":true,"value":…} or {"ok":false,"error":"…"}. The native side delivers events
// by calling window.__shellEvent(name, payloadJsonText). Tests inject their own transport as
// window.__SHELL_TRANSPORT__ before the page loads.

import { named_calls } from './contract.js'

// The shell's bridge in the top frame carries the call as JSON text.
function webkitTransport(message) {
  return window.__shellPost(JSON.stringify(message))
}

const MAX_DEPTH = 64

// Why the arguments cannot cross to the native side as JSON, or null when they can. Walked
// without recursion, so a structure nested 100,000 deep is refused instead of overflowing.
function uncrossable(args) {
  const pending = [[args, 0]]
  while (pending.length) {
    const [value, depth] = pending.pop()
    const type = typeof value
    if (type === 'function' || type === 'symbol' || type === 'bigint') return `a ${type} cannot be sent`
    if (value === null || type !== 'object') continue
    if (depth >= MAX_DEPTH) return `nested deeper than ${MAX_DEPTH} levels (or cyclic)`
    for (const inner of Object.values(value)) pending.push([inner, depth + 1])
  }
  return null
}

function transport() {
  return (typeof window !== 'undefined' && window.__SHELL_TRANSPORT__) || webkitTransport
}

async function call(cmd, args) {
  const refused = uncrossable(args ?? {})
  if (refused) throw `invalid args for command ${cmd}: ${refused}`
  let replyText
  try {
    replyText = await transport()({ cmd, args: args ?? {} })
  } catch (e) {
    // The channel itself refused (a call from outside the built-in page): its text.
    throw e && typeof e.message === 'string' ? e.message : String(e)
  }
  const reply = typeof replyText === 'string' ? JSON.parse(replyText) : replyText
  if (reply.ok) return reply.value
  throw reply.error
}

// Calls a program command. Resolves with the answer value; rejects with the error text.
export function invoke(cmd, args = {}) {
  return call(cmd, args)
}

// The shell's own services, by the contract's names.
const service = named_calls(call)

const listeners = new Map() // event name -> Set of handlers
let nextListenerId = 1

if (typeof window !== 'undefined') {
  window.__shellEvent = (name, payloadText) => {
    const handlers = listeners.get(name)
    if (!handlers) return
    const payload = typeof payloadText === 'string' ? JSON.parse(payloadText) : payloadText
    for (const h of [...handlers]) {
      try {
        h({ event: name, payload })
      } catch (e) {
        console.error(e)
      }
    }
  }
}

// Subscribes to a native event; resolves with a function that ends the subscription.
export async function listen(name, handler) {
  await service.event_listen({ event: name })
  const id = nextListenerId++
  const wrapped = (e) => handler({ ...e, id })
  if (!listeners.has(name)) listeners.set(name, new Set())
  listeners.get(name).add(wrapped)
  return () => {
    listeners.get(name)?.delete(wrapped)
  }
}

let fileBase = null
// The address of the shell's local file server ("http://127.0.0.1:PORT/TOKEN"), fetched once at
// start; convertFileSrc needs it.
export async function initShell() {
  if (fileBase === null) fileBase = await service.fs_base({})
  return fileBase
}

// An address the page's audio element may load for a local file path. Every path segment is
// percent-encoded, so names holding '#', '?', '%' or blanks survive; the page may append a query
// ('?t=…') or a media fragment ('#t=start,end').
export function convertFileSrc(path) {
  const base = fileBase ?? ''
  const encoded = String(path)
    .split('/')
    .map((part) => encodeURIComponent(part))
    .join('/')
  return base + encoded
}

export function getVersion() {
  return service.app_version({})
}

// theme: 'light', 'dark', or null to follow the system.
export function setTheme(theme) {
  return service.window_set_theme({ theme })
}

// Looks for a newer version. Resolves with null or an Update.
export async function checkUpdate({ timeout } = {}) {
  const found = await service.updater_check({ timeout: timeout ?? null })
  return found ? new Update(found) : null
}

export class Update {
  constructor({ rid, version, currentVersion, date, body }) {
    this.rid = rid
    this.version = version
    this.currentVersion = currentVersion
    this.date = date
    this.body = body
  }

  // onEvent receives {event:'Started',data:{contentLength}}, {event:'Progress',data:{chunkLength}}
  // and {event:'Finished'}.
  async download(onEvent) {
    const channel = `updater-download-${this.rid}`
    const unlisten = await listen(channel, (e) => onEvent && onEvent(e.payload))
    try {
      await service.updater_download({ rid: this.rid, channel })
    } finally {
      unlisten()
    }
  }

  install() {
    return service.updater_install({ rid: this.rid })
  }

  async downloadAndInstall(onEvent) {
    await this.download(onEvent)
    await this.install()
  }

  close() {
    return service.resources_close({ rid: this.rid })
  }
}

export function relaunch() {
  return service.process_restart({})
}
