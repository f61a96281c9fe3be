// Runs the built page in headless Chromium against the fake backend.
import http from 'node:http'
import fs from 'node:fs'
import path from 'node:path'
import assert from 'node:assert/strict'
import { chromium } from 'playwright-core'
import { FakeBackend } from './fake_backend.js'

const here = path.dirname(new URL(import.meta.url).pathname)
export const dist_dir = process.env.PAGE_DIST ?? path.resolve(here, '../../../dist')
export const artifacts_dir = process.env.PAGE_ARTIFACTS ?? path.resolve(here, '../../../build/artifacts/page')

const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }

// A mono 16-bit WAV of the given length with a quiet tone.
export function wav_bytes(seconds, rate = 8000) {
  const frames = Math.max(1, Math.round(seconds * rate))
  const buf = Buffer.alloc(44 + frames * 2)
  buf.write('RIFF', 0)
  buf.writeUInt32LE(36 + frames * 2, 4)
  buf.write('WAVEfmt ', 8)
  buf.writeUInt32LE(16, 16)
  buf.writeUInt16LE(1, 20)
  buf.writeUInt16LE(1, 22)
  buf.writeUInt32LE(rate, 24)
  buf.writeUInt32LE(rate * 2, 28)
  buf.writeUInt16LE(2, 32)
  buf.writeUInt16LE(16, 34)
  buf.write('data', 36)
  buf.writeUInt32LE(frames * 2, 40)
  for (let i = 0; i < frames; i++) buf.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2)
  return buf
}

export async function start_server() {
  if (!fs.existsSync(path.join(dist_dir, 'index.html'))) throw new Error(`built page not found in ${dist_dir}`)
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x')
    if (url.pathname.startsWith('/files/')) {
      const file_path = decodeURIComponent(url.pathname.slice('/files'.length))
      server.file_requests.push(file_path)
      const fake = server.fake
      const r = fake?.recordings.find((x) => x.filePath === file_path)
      if (!r || fake.missing_files?.has(file_path)) {
        res.writeHead(404).end()
        return
      }
      const body = wav_bytes(Math.max(0.5, r.durationSecs))
      const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '')
      if (range) {
        const start = range[1] === '' ? 0 : Number(range[1])
        const end = range[2] === '' ? body.length - 1 : Math.min(Number(range[2]), body.length - 1)
        res.writeHead(206, {
          'Content-Type': 'audio/wav',
          'Content-Length': end - start + 1,
          'Content-Range': `bytes ${start}-${end}/${body.length}`,
          'Accept-Ranges': 'bytes',
        })
        res.end(body.subarray(start, end + 1))
        return
      }
      res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': body.length, 'Accept-Ranges': 'bytes' }).end(body)
      return
    }
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1)
    const file = path.join(dist_dir, rel)
    if (!file.startsWith(dist_dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' })
    res.end(fs.readFileSync(file))
  })
  server.file_requests = []
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  server.origin = `http://127.0.0.1:${server.address().port}`
  return server
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
      '--autoplay-policy=no-user-gesture-required',
      // No network here: names other than the local server fail at once instead of timing out.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  })
}

// Opens the page on a fresh context. options: fake (FakeBackend options or instance), theme (stored
// key), width, height, reduced_motion, before (async fn(page, fake) run before navigation),
// wait_until (the navigation's end, Playwright's waitUntil; "load" unless given).
export async function open_page(env, options = {}) {
  const fake = options.fake instanceof FakeBackend ? options.fake : new FakeBackend(options.fake)
  const context = await env.browser.newContext({
    viewport: { width: options.width ?? 1000, height: options.height ?? 620 },
    reducedMotion: options.reduced_motion ? 'reduce' : 'no-preference',
  })
  const page = await context.newPage()
  fake.page = page
  fake.file_base = `${env.server.origin}/files`
  env.server.fake = fake
  env.server.file_requests = []
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(String(e)))
  await page.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort())
  await page.exposeBinding('__fakeBackend', (_source, message) => fake.handle(message))
  await page.addInitScript((theme) => {
    window.__SHELL_TRANSPORT__ = (message) => window.__fakeBackend(message)
    if (theme !== null) window.localStorage.setItem('app-theme', theme)
  }, options.theme ?? null)
  if (options.before) await options.before(page, fake)
  await page.goto(env.server.origin + '/', { waitUntil: options.wait_until ?? 'load' })
  if (options.wait_ready !== false) await wait_for(() => fake.listened.length === 14, 'all subscriptions')
  return { page, fake, context }
}

export async function wait_for(fn, what = 'condition', timeout = 10000) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 20))
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function footer(page) {
  return (await page.locator('.footer').textContent()).trim()
}

export async function expect_footer(page, text, timeout = 10000) {
  await wait_for(async () => (await footer(page)) === text, `footer "${text}"`, timeout).catch(async (e) => {
    assert.equal(await footer(page), text, e.message)
  })
}

// The view updates after the event that changed it: wait for the count rather than read it once.
export async function expect_count(locator, n, what = 'element count') {
  await wait_for(async () => (await locator.count()) === n, `${what} ${n}`).catch(async (e) => {
    assert.equal(await locator.count(), n, e.message)
  })
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifacts_dir, { recursive: true })
  await page.screenshot({ path: path.join(artifacts_dir, `${name}.png`) })
}

// One browser and server for a test file.
export async function setup_env() {
  const env = { server: await start_server(), browser: await launch() }
  env.close = async () => {
    await env.browser.close()
    await new Promise((r) => env.server.close(r))
  }
  return env
}

// After each test: the page must not have sent anything the program would refuse.
export async function finish(opened) {
  const { fake, context, page } = opened
  await context.close()
  assert.deepEqual(fake.violations, [], 'calls the program would refuse')
  assert.deepEqual(page.errors, [], 'script errors in the page')
}
