// Fails when the page's routing table, contract/page_core.json and the page tests' fake backend
// disagree, or when a command or event name is written outside the contract.
// Usage: node check_contract.mjs <source root> <contract_table_dump program>
//   - the table (as the dump program prints it) has exactly the contract's commands, each with the
//     contract's argument keys and kinds in order;
//   - the fake backend (ui/tests/e2e/fake_backend.js) has a handler for every contract command and
//     none for another, and the page tests emit only the contract's events;
//   - no string in ui/src outside ui/src/shell/contract.js is a command or event name, and no
//     string in src/commands or src/shell is one (the emitters and rows take them from the header
//     made from the contract); a dashed name given to an emitter is caught even when misspelt.
import fs from 'node:fs'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { pathToFileURL } from 'node:url'

const [root, dump_program] = process.argv.slice(2)
const problems = []
const contract = JSON.parse(fs.readFileSync(path.join(root, 'contract/page_core.json'), 'utf8'))
const commands = contract.commands
const events = contract.events

// The table.
const table = JSON.parse(execFileSync(dump_program, { encoding: 'utf8' }))
const seen = new Set()
for (const row of table) {
  if (seen.has(row.name)) problems.push(`the table has ${row.name} twice`)
  seen.add(row.name)
  const described = commands[row.name]
  if (!described) {
    problems.push(`the table has ${row.name}, which the contract lacks`)
    continue
  }
  const want = JSON.stringify(Object.entries(described.args))
  const have = JSON.stringify(row.args)
  if (want !== have) problems.push(`${row.name}: the table takes ${have}, the contract says ${want}`)
}
for (const name of Object.keys(commands)) if (!seen.has(name)) problems.push(`the table lacks ${name}`)

// The fake backend.
const fake_file = path.join(root, 'ui/tests/e2e/fake_backend.js')
const fake = await import(pathToFileURL(fake_file).href)
const handlers = Object.getOwnPropertyNames(fake.FakeBackend.prototype).filter((n) => n.startsWith('cmd_'))
const by_handler = new Map(Object.keys(commands).map((name) => [fake.handler_name(name), name]))
for (const h of handlers) if (!by_handler.has(h)) problems.push(`the fake backend answers ${h}, which the table and the contract lack`)
for (const [h, name] of by_handler) if (!handlers.includes(h)) problems.push(`the fake backend has no handler for ${name}`)
if (JSON.stringify(fake.COMMANDS) !== JSON.stringify(Object.fromEntries(Object.entries(commands).map(([n, c]) => [n, c.args]))))
  problems.push('the fake backend checks other arguments than the contract')

function files_under(dir, extensions) {
  if (!fs.existsSync(dir)) return []
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && extensions.some((x) => e.name.endsWith(x)))
    .map((e) => path.join(e.parentPath ?? e.path, e.name))
}

const quoted = /(["'`])((?:\\.|(?!\1).)*?)\1/g
function strings_of(line) {
  return [...line.matchAll(quoted)].map((m) => m[2])
}

// The page tests' events.
for (const file of files_under(path.join(root, 'ui/tests/e2e'), ['.js'])) {
  const text = fs.readFileSync(file, 'utf8')
  for (const m of text.matchAll(/\bemit\(\s*(["'`])([^"'`]+)\1/g))
    if (!(m[2] in events)) problems.push(`${path.relative(root, file)} emits ${m[2]}, which is no event of the contract`)
}

// Names written outside the contract: command names anywhere in the page and the core, event
// names in the page and the emitters.
const page_module = path.join(root, 'ui/src/shell/contract.js')
const page_files = files_under(path.join(root, 'ui/src'), ['.js', '.vue']).filter((f) => f !== page_module)
const core_files = ['src/commands', 'src/shell'].flatMap((d) => files_under(path.join(root, d), ['.cpp', '.hpp']))
const emitter_files = new Set(files_under(path.join(root, 'src/commands'), ['.cpp', '.hpp']))
for (const file of [...page_files, ...core_files]) {
  const core = !page_files.includes(file)
  const emitters = !core || emitter_files.has(file)
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    if (core && /^\s*\/\//.test(line)) return
    const where = `${path.relative(root, file)}:${i + 1}`
    for (const s of strings_of(line)) {
      if (s in commands || (emitters && s in events)) problems.push(`${where} writes the name ${s}; take it from the contract`)
      else if (emitters && core && /emit/i.test(line) && /^[a-z0-9]+(-[a-z0-9]+)+$/.test(s))
        problems.push(`${where} emits ${s}, which is no event of the contract`)
    }
  })
}

if (problems.length) {
  for (const p of problems) console.error(p)
  process.exit(1)
}
console.log(`the table, the contract and the fake backend agree: ${table.length} commands, ${Object.keys(events).length} events`)
