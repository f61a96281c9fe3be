/*
 * Holds the recorder's messages as constants with static lifetime, so code can keep bare pointers
 * to them, as Recorder does for its start texts. Some are a whole error, others are context added
 * to a lower-level one. Texts with {} are templates and need one value per placeholder, in order.
 */
#pragma once
// Texts of the recorder subsystem shown to the user.
namespace rec::texts {

// Capture set-up and loop
inline constexpr const char* create_enumerator_failed = "无法创建设备枚举器";
inline constexpr const char* enumerate_devices_failed = "枚举音频设备失败";
inline constexpr const char* open_device_failed = "打开音频设备失败";
inline constexpr const char* activate_client_failed = "激活音频客户端失败";
inline constexpr const char* mix_format_failed = "获取混音格式失败";
inline constexpr const char* init_stream_failed = "初始化音频流失败";
inline constexpr const char* capture_client_failed = "获取采集客户端失败";
inline constexpr const char* create_wav_failed = "创建 WAV 失败";
inline constexpr const char* start_client_failed = "启动音频客户端失败";
inline constexpr const char* complete_wav_failed = "写入 WAV 结束失败";
// Takes one value, the bit count.
inline constexpr const char* unsupported_bits = "不支持的采样位数: {}";
inline constexpr const char* missing_process_id = "缺少进程 ID";
inline constexpr const char* initialize_failed = "Initialize 失败";
inline constexpr const char* loopback_init_failed = "进程回环初始化失败，需要 Windows 10 2004+";
inline constexpr const char* wav_size_limit = "录音文件已达到 WAV 大小上限（4 GB），录音已结束";

// Process loopback
inline constexpr const char* activate_loopback_failed = "激活进程回环失败";
// Also the context for an activation that timed out or was stopped, as it has no result to read.
inline constexpr const char* read_activation_failed = "读取激活结果失败";
// The code as 8 upper-case hexadecimal digits, the process id, the system's text.
inline constexpr const char* loopback_activation_code = "进程回环激活失败(HRESULT=0x{}, pid={}): {}";
// For an activation that reports success but brings no client.
inline constexpr const char* no_audio_interface = "未返回音频接口";
inline constexpr const char* query_audio_client_failed = "获取 IAudioClient 失败";

// Sources
inline constexpr const char* unnamed_device = "音频设备 {}";
inline constexpr const char* unnamed_process = "进程 {}";
inline constexpr const char* session_suffix = "（会话）";

// Recorder
inline constexpr const char* recording_already_running = "已有录音正在进行";
// Context for the system's own message.
inline constexpr const char* create_recordings_dir_failed = "创建录音目录失败";
// Covers a thread that could not be started as well as one that crashed, during the start wait or
// later.
inline constexpr const char* recording_thread_crashed = "录音线程异常退出";
// For a thread that returned without an error before the start was judged.
inline constexpr const char* recording_thread_ended_early = "录音线程提前退出";
inline constexpr const char* monitor_thread_crashed = "监听线程异常退出";
inline constexpr const char* monitor_thread_ended_early = "监听线程提前退出";
// Also the answer once reap() has collected the recording.
inline constexpr const char* no_recording_to_stop = "当前没有进行中的录音";
// Shared by pause() and resume().
inline constexpr const char* no_recording_task = "暂无录音任务";

// Recorder commands
inline constexpr const char* monitor_kind_invalid = "来源类型无效";
inline constexpr const char* monitor_source_missing = "请先选择录音来源";
// Spells out the accepted kinds, so it must change along with them.
inline constexpr const char* record_kind_invalid = "来源类型无效，应为 input / output / app";
inline constexpr const char* choose_app = "请选择要录制的应用";
inline constexpr const char* choose_device = "请选择录音设备";
inline constexpr const char* app_source_invalid = "应用来源格式无效";

}  // namespace rec::texts
