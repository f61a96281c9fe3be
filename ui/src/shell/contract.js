// The page's side of the contract with the core (contract/page_core.json): every call by name,
// with its argument kinds and answer, and every event with the key that carries its recording id.
// Page code calls the named functions made here and never writes a command name itself.
import contract from '../../../contract/page_core.json'

export const COMMANDS = contract.commands
export const EVENTS = contract.events

// "list_recordings" is list_recordings(args), "shell:updater.check" is updater_check(args).
export function function_name(command) {
  return command.replace(/^shell:/, '').replaceAll('.', '_')
}

// One function per command: send(name, ...arguments) carries the call.
export function named_calls(send) {
  return Object.fromEntries(Object.keys(COMMANDS).map((name) => [function_name(name), (...args) => send(name, ...args)]))
}

// The event names by identifier: EVENT.recording_saved is 'recording-saved'.
export const EVENT = Object.fromEntries(Object.keys(EVENTS).map((name) => [name.replaceAll('-', '_'), name]))

// The named functions over a shell module's invoke (the page's, or a test's stand-in).
export function core_calls(shell) {
  return named_calls((...args) => shell.invoke(...args))
}
