// Record panel: sources, quality, start, pause, resume and stop, and the level meter.
import { computed } from 'vue'
import { level_to_percent, record_format_label, is_record_format } from '../logic/format.js'
import { core_calls } from '../shell/contract.js'

export function recorder_actions(page) {
  const { state, shell } = page
  const core = core_calls(shell)
  const a = {}

  a.kind_devices = computed(() => state.devices.filter((d) => d.kind === state.source_kind))
  a.selected_device = computed(() => a.kind_devices.value.find((d) => d.id === state.selected_device_id) ?? null)
  a.is_recording = computed(() => state.recorder_status.state === 'recording')
  a.is_paused = computed(() => state.recorder_status.state === 'paused')
  a.record_format_label = computed(() => record_format_label(state.selected_record_format))
  a.source_field_label = computed(() => (state.source_kind === 'app' ? '选择应用' : '选择设备'))
  a.can_start_recording = computed(() => page.is_idle.value && !!a.selected_device.value && !state.record_pending)
  a.start_button_title = computed(() => {
    if (!a.selected_device.value) return '请先选择录音来源'
    if (!page.is_idle.value) return '当前正在录音或已暂停'
    if (state.record_pending) return '请稍候…'
    return '开始录音'
  })
  a.meter_active = computed(() => state.recorder_status.monitoring === true || state.recorder_status.state !== 'idle')
  a.meter_has_sound = computed(() => (state.recorder_status.peakL || 0) > 0.001 || (state.recorder_status.peakR || 0) > 0.001)
  a.peak_left_percent = computed(() => level_to_percent(state.recorder_status.peakL || 0))
  a.peak_right_percent = computed(() => level_to_percent(state.recorder_status.peakR || 0))
  a.hold_left_percent = computed(() => level_to_percent(state.recorder_status.holdL || 0))
  a.hold_right_percent = computed(() => level_to_percent(state.recorder_status.holdR || 0))
  a.meter_title = computed(() => {
    if (!a.selected_device.value) return '请先选择录音来源'
    if (a.meter_active.value && a.meter_has_sound.value) return '当前来源有声音'
    if (a.meter_active.value) return '当前来源无声音'
    return '正在连接来源…'
  })

  a.pick_source = () => {
    const list = a.kind_devices.value
    if (list.length === 0) state.selected_device_id = ''
    else if (!list.some((d) => d.id === state.selected_device_id))
      state.selected_device_id = (list.find((d) => d.isDefault) ?? list[0]).id
  }

  a.load_devices = async () => {
    let devices
    try {
      devices = await core.list_audio_devices()
    } catch (e) {
      page.say(`枚举音频设备失败: ${e}`)
      return
    }
    state.devices = devices
    a.pick_source()
    await a.sync_level_monitor()
  }

  a.select_source_kind = async (kind) => {
    if (kind === state.source_kind) return
    state.source_kind = kind
    await a.load_devices()
  }

  a.sync_level_monitor = async () => {
    const device = a.selected_device.value
    if (!page.is_idle.value || !device) {
      try {
        state.recorder_status = await core.stop_level_monitor()
      } catch {
        // The next status read tells the truth.
      }
      return
    }
    try {
      state.recorder_status = await core.start_level_monitor({ deviceId: device.id, deviceKind: device.kind })
    } catch (e) {
      page.say(`来源电平监听失败: ${e}`)
    }
  }

  a.load_record_format = async () => {
    try {
      const format = await core.get_record_format()
      if (is_record_format(format)) state.selected_record_format = format
    } catch {
      state.selected_record_format = 'wav'
    }
  }

  a.choose_record_format = (format) => {
    state.selected_record_format = format
    return a.save_record_format()
  }

  a.save_record_format = async () => {
    try {
      state.selected_record_format = await core.set_record_format({ format: state.selected_record_format })
    } catch (e) {
      page.say(`保存录音质量失败: ${e}`)
    }
  }

  a.request_start_recording = async () => {
    const device = a.selected_device.value
    if (!device) {
      page.say('请先选择录音设备')
      return
    }
    state.record_pending = true
    try {
      await core.stop_level_monitor()
      state.recorder_status = await core.start_recording({
        deviceId: device.id,
        deviceName: device.name,
        deviceKind: device.kind,
        recordFormat: state.selected_record_format,
      })
      page.say(`正在录音：${device.name}（${a.record_format_label.value}）`)
      await page.load_recordings()
    } catch (e) {
      page.say(`开始录音失败: ${e}`)
      await a.sync_level_monitor()
    } finally {
      state.record_pending = false
    }
  }

  a.toggle_pause = () => {
    if (a.is_paused.value) return a.request_resume_recording()
    if (a.is_recording.value) return a.request_pause_recording()
  }

  const pause_or_resume = async (send, done_text, fail_text) => {
    state.record_pending = true
    try {
      state.recorder_status = await send()
      page.say(done_text)
      await page.load_recordings()
    } catch (e) {
      page.say(`${fail_text}: ${e}`)
    } finally {
      state.record_pending = false
    }
  }
  a.request_pause_recording = () => pause_or_resume(core.pause_recording, '录音已暂停', '暂停失败')
  a.request_resume_recording = () => pause_or_resume(core.resume_recording, '继续录音', '继续失败')

  a.request_stop_recording = async () => {
    state.record_pending = true
    page.say('正在停止录音…')
    try {
      const info = await core.stop_recording()
      state.recorder_status = await core.get_recorder_status()
      if (info.status === 'converting') page.say(`已停止，后台转 MP3 中：${info.fileName}`)
      else if (info.status === 'saving') page.say(`已停止，正在保存：${info.fileName}`)
      else page.say('录音已停止')
      await page.load_recordings()
      await a.sync_level_monitor()
    } catch (e) {
      page.say(`停止失败: ${e}`)
      await page.load_recordings()
    } finally {
      state.record_pending = false
    }
  }

  return a
}
