// Recognition from the command to the renamed files, against the loopback chat service: the real
// settings file with its protected key, real files in a recordings folder.
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "commands/dispatcher.hpp"
#include "fakes/chat_service_fixture.hpp"
#include "fakes/held_job.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using fakes::ChatServiceFixture;

// Runs the recognition command through the dispatcher and checks the event it emits and the files
// it leaves behind. SetUp saves settings with a protected key and begins to capture standard
// error. A test then places a recording with its subtitle, sets the service's reply and calls
// recognize(), which waits for the background job's event. The reply has to be set before the
// command, because the job asks the service on its own thread. After each test, TearDown looks for
// the plain key in the captured output, the events and the settings file.
constexpr const char* kKey = "sk-flow-7f3a9c";
// Two numbered cues with times. The request is expected to hold just the two text lines, joined by
// a line break.
constexpr const char* kLyrics = "1\n00:00:01,000 --> 00:00:03,000\n刮风这天\n\n2\n00:00:03,000 --> 00:00:05,000\n我试过握着你手\n";

class RecognitionFlow : public ::testing::Test {
protected:
    void SetUp() override {
        state().recorder = Recorder::create(capture.bodies());
        state().chat_service = chat.service();
        app.manage(t.state);
        AppSettings settings;
        settings.deepseek_enabled = true;
        // The blanks around the key are deliberate: the settings give it back unchanged, as
        // TearDown checks, while the Authorization header carries it trimmed.
        settings.set_api_key(std::string("  ") + kKey + "\n");
        ASSERT_TRUE(save_settings(state().settings_path, settings, state().key_dir));
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        // Ends the capture begun in SetUp, so the two calls have to stay paired.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(kKey), std::string::npos) << "the key on standard error";
        // Sees the events since the last clear; recognize() clears the list at its start.
        for (const auto& e : app.emitter->events()) EXPECT_EQ(e.payload.find(kKey), std::string::npos) << e.payload;
        const std::string stored = fakes::read_text_file(state().settings_path);
        EXPECT_EQ(stored.find(kKey), std::string::npos) << "settings.json holds the key only protected";
        EXPECT_EQ(load_settings(state()).deepseek_api_key, std::string("  ") + kKey + "\n");
        // Finishes a recording that is still running. Without one, stop() gives no value and
        // nothing is left to do.
        if (auto stopped = state().recorder->stop()) (void)state().recorder->finish(std::move(stopped.value()));
    }
    AppState& state() { return *t.state; }
    fs::path rec(const std::string& name) const { return t.state->recordings_dir / name; }
    // Writes WAV data whatever the extension, so an "mp3" made here is one by name only. That is
    // enough for tests about names and renames.
    void recording(const std::string& id, const std::string& ext = "wav") {
        testing::write_wav(rec(id + "." + ext), 8000, 1, 800);
        fakes::write_text_file(rec(id + ".srt"), kLyrics);
    }
    // Runs the command and waits for its one event.
    fakes::Event recognize(const std::string& id) {
        // The loop below stops at the first event it finds, so one left from an earlier call would
        // be taken for this call's answer.
        app.emitter->clear();
        auto answer = app.call(dispatch_command, app.invocation("recognize_and_rename_recording", json{{"id", id}}));
        EXPECT_TRUE(answer.ok) << answer.json_text;
        // The command answers null as soon as the job is accepted; the outcome comes with the
        // event.
        EXPECT_EQ(answer.json_text, "null");
        // A job that emits nothing then fails the count below after 20 s instead of hanging the
        // test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app.emitter->events().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto events = app.emitter->events();
        EXPECT_EQ(events.size(), 1u);
        // Checked right after the event without waiting, so the job has to clear the mark before
        // it emits. In the other order, a page that reacts to the event by asking again could be
        // refused.
        EXPECT_FALSE(is_recognizing(state(), id)) << "the mark is gone once the event is out";
        // The checks above do not end the function, so the list can be empty here. The blank event
        // then fails the caller's check of its name.
        return events.empty() ? fakes::Event{} : events.front();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(t.state->recordings_dir)) names.push_back(e.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted to compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::ScriptedCapture capture;
    fakes::TestState t;
    fakes::FakeApp app;
    // Has to follow t, whose directory its initializer uses.
    ChatServiceFixture chat{t.dir.path()};
};

TEST_F(RecognitionFlow, RenamesTheRecordingAndItsSubtitleAfterTheTitle) {
    recording("20261216-1");
    // A slash cannot be part of a file name. It becomes a blank in the names and the id, while the
    // title in the event keeps it.
    chat.reply_title("晴天/Sunny");
    const auto event = recognize("20261216-1");
    ASSERT_EQ(event.name, "recognize-done");
    EXPECT_EQ(files(), (std::vector<std::string>{"晴天 Sunny.srt", "晴天 Sunny.wav"}));

    // Parsed as ojson because the order of the keys is compared as well; plain json would sort
    // them.
    const ojson payload = ojson::parse(event.payload);
    std::vector<std::string> keys, item_keys;
    for (const auto& [k, v] : payload.items()) keys.push_back(k);
    for (const auto& [k, v] : payload["item"].items()) item_keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"item", "title", "artist"}));
    EXPECT_EQ(item_keys, (std::vector<std::string>{"id", "fileName", "filePath", "deviceName", "deviceKind", "durationSecs",
                                                   "fileSize", "status", "createdAt", "updatedAt", "exists"}));
    EXPECT_EQ(payload["title"], "晴天/Sunny");
    EXPECT_EQ(payload["artist"], "");
    EXPECT_EQ(payload["item"]["id"], "晴天 Sunny");
    EXPECT_EQ(payload["item"]["filePath"], rec("晴天 Sunny.wav").string());

    // The key went to the service trimmed, and the lyrics as the subtitle holds them.
    const auto sent = chat.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers.find("Authorization")->second, std::string("Bearer ") + kKey);
    // The quote that closes the pattern ends the JSON string, so nothing may follow the last lyric
    // line. Cue numbers or times between the lines would break the match too.
    EXPECT_NE(sent[0].body.find(R"(请根据以下歌词识别歌名：\n\n刮风这天\n我试过握着你手")"), std::string::npos);
}

TEST_F(RecognitionFlow, TakenNamesGetTheNextNumberAndNoFileIsReplaced) {
    recording("take", "mp3");
    testing::write_wav(rec("Song.mp3"), 8000, 1, 80);
    // A subtitle without a recording does not make a name taken: "Song" is held by Song.mp3, and
    // "Song (2)" still counts as free.
    fakes::write_text_file(rec("Song (2).srt"), "a stray subtitle");
    chat.reply_title("Song");
    const auto event = recognize("take");
    ASSERT_EQ(event.name, "recognize-done") << event.payload;
    EXPECT_EQ(json::parse(event.payload)["item"]["fileName"], "Song (2).mp3");
    // The subtitle does not replace the stray one of that name: it keeps its own.
    EXPECT_EQ(files(), (std::vector<std::string>{"Song (2).mp3", "Song (2).srt", "Song.mp3", "take.srt"}));
    EXPECT_EQ(fakes::read_text_file(rec("Song (2).srt")), "a stray subtitle");

    // A recognised title that is the recording's own name moves nothing and still succeeds.
    recording("Same");
    chat.reply_title("Same");
    const auto same = recognize("Same");
    ASSERT_EQ(same.name, "recognize-done");
    // The recording's own files do not count as taken, or the result would be "Same (2)".
    EXPECT_EQ(json::parse(same.payload)["item"]["id"], "Same");
    EXPECT_TRUE(fs::exists(rec("Same.wav")) && fs::exists(rec("Same.srt")));
}

// An id is a stem: a name that a recording holds in either format, in any letter case, is taken,
// whether the user or recognition gives it; the recording's own subtitle goes with it.
TEST_F(RecognitionFlow, AStemHeldInEitherFormatIsTakenByRenamesAndRecognitions) {
    struct Case {
        std::vector<std::string> held;  // files there before, each with no subtitle but Song.srt
        const char* ext;                // of the recording that gets the name
        bool recognized;                // named by recognition, else by rename_recording
        // The expected file name. With Song.mp3 and Song (2).WAV held, "Song" and "Song (2)" are
        // both taken despite the other format and the capitals, so a wav becomes Song (3).wav.
        const char* result;
    } cases[] = {
        {{"Song.wav"}, "mp3", false, "Song (2).mp3"},
        {{"Song.mp3"}, "wav", false, "Song (2).wav"},
        {{"Song.MP3"}, "wav", true, "Song (2).wav"},
        {{"Song.Wav"}, "mp3", true, "Song (2).mp3"},
        {{"Song.wav", "Song.mp3"}, "wav", false, "Song (2).wav"},
        {{"Song.wav", "Song.mp3"}, "mp3", true, "Song (2).mp3"},
        {{"Song.mp3", "Song (2).WAV"}, "wav", true, "Song (3).wav"},
        {{"Song.mp3", "Song (2).WAV"}, "mp3", false, "Song (3).mp3"},
    };
    chat.reply_title("Song");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.result) + (c.recognized ? " by recognition" : " by rename"));
        // The cases share one folder, and a file left from the previous one would hold a name that
        // this case expects to be free.
        for (const auto& e : fs::directory_iterator(t.state->recordings_dir)) fs::remove(e.path());
        for (const auto& name : c.held) testing::write_wav(rec(name), 8000, 1, 80);
        fakes::write_text_file(rec("Song.srt"), "the other recording's lyrics");
        recording("rec", c.ext);
        // Both ways must choose the same name, but they report it differently: recognition in the
        // event's item, a rename directly in its answer.
        if (c.recognized) {
            const auto event = recognize("rec");
            ASSERT_EQ(event.name, "recognize-done") << event.payload;
            EXPECT_EQ(json::parse(event.payload)["item"]["fileName"], c.result);
        } else {
            const auto answer =
                app.call(dispatch_command, app.invocation("rename_recording", json{{"id", "rec"}, {"newName", "Song"}}));
            ASSERT_TRUE(answer.ok) << answer.json_text;
            EXPECT_EQ(json::parse(answer.json_text)["fileName"], c.result);
        }
        const std::string new_id = fs::path(c.result).stem().string();
        EXPECT_EQ(fakes::read_text_file(rec(new_id + ".srt")), kLyrics) << "the subtitle went with it";

        // The new id is its own; deleting it removes its two files and nothing else.
        const auto listed = app.call(dispatch_command, app.invocation("list_recordings", json::object()));
        ASSERT_TRUE(listed.ok);
        int with_new_id = 0;
        // Adds 1 for each item with the id. Two recordings sharing a stem would give 2, and
        // deleting by id could then not tell them apart.
        for (const auto& item : json::parse(listed.json_text)) with_new_id += item["id"] == new_id;
        EXPECT_EQ(with_new_id, 1);
        ASSERT_TRUE(app.call(dispatch_command, app.invocation("delete_recording", json{{"id", new_id}})).ok);
        // What was there before the recording came, sorted like files(): a blank sorts before a
        // dot, so "Song (2).WAV" comes before "Song.mp3".
        std::vector<std::string> left = c.held;
        left.push_back("Song.srt");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(files(), left);
        EXPECT_EQ(fakes::read_text_file(rec("Song.srt")), "the other recording's lyrics");
    }
}

TEST_F(RecognitionFlow, EveryNameTakenIsAnErrorAndNothingMoves) {
    recording("take");
    testing::write_wav(rec("Full.wav"), 8000, 1, 8);
    // Together with Full.wav this takes 99 names, the plain one and the numbers 2 to 99. The job
    // then gives up with an error and does not go on to 100.
    for (int n = 2; n <= 99; ++n) testing::write_wav(rec("Full (" + std::to_string(n) + ").wav"), 8000, 1, 8);
    chat.reply_title("Full");
    const auto event = recognize("take");
    EXPECT_EQ(event.payload, R"({"error":"同名文件已存在","id":"take"})");
    EXPECT_TRUE(fs::exists(rec("take.wav")) && fs::exists(rec("take.srt")));
}

TEST_F(RecognitionFlow, FailuresReachThePageWithTheRecordingUntouched) {
    recording("take");
    struct Case {
        ChatServiceFixture::Reply reply;
        std::string error;
    } cases[] = {
        {{200, ChatServiceFixture::chat_body(R"({"title":" "})")}, "DeepSeek 未能根据歌词识别到歌名"},
        {{401, R"({"error":{"message":"Authentication Fails"}})"}, "DeepSeek API 错误 (401 Unauthorized): Authentication Fails"},
    };
    // Each round uses the same recording again, which works only because a failure leaves its name
    // and subtitle in place.
    for (const auto& c : cases) {
        chat.reply(c.reply);
        const auto event = recognize("take");
        EXPECT_EQ(event.name, "recognize-error");
        EXPECT_EQ(json::parse(event.payload), (json{{"error", c.error}, {"id", "take"}}));
    }
    // An editing job that still runs when the job renames.
    {
        // Holds an editing job on the recording until the end of this block. The service does
        // return a title, so the refusal comes from the rename step.
        fakes::HeldJob editing(state(), JobKind::editing, "take");
        chat.reply_title("晴天");
        EXPECT_EQ(json::parse(recognize("take").payload)["error"], "正在编辑音频，请稍后再重命名");
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"take.srt", "take.wav"}));
}

TEST_F(RecognitionFlow, ASecondCallWhileTheServiceIsAskedIsRefused) {
    recording("take");
    // Keeps the first job waiting for its answer until release(), so the second call is sure to
    // meet a recognition in progress.
    chat.reply_with([this](const httplib::Request&, httplib::Response& res) {
        chat.wait_for_release();
        res.set_content(ChatServiceFixture::chat_body(R"({"title":"晴天"})"), "application/json");
    });
    auto first = app.call(dispatch_command, app.invocation("recognize_and_rename_recording", json{{"id", "take"}}));
    ASSERT_TRUE(first.ok);
    while (chat.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto second = app.call(dispatch_command, app.invocation("recognize_and_rename_recording", json{{"id", "take"}}));
    // The refusal is the command's direct answer and not an event, which is why one event in total
    // is expected at the end.
    EXPECT_EQ(second.text(), "该文件正在识曲中，请稍候");
    // Must come after the second call: once released, the first job could finish and the second
    // would be accepted.
    chat.release();
    ASSERT_TRUE(app.emitter->wait_for("recognize-done"));
    EXPECT_EQ(app.emitter->events().size(), 1u);
    EXPECT_FALSE(is_recognizing(state(), "take"));
    EXPECT_TRUE(fs::exists(rec("晴天.wav")) && fs::exists(rec("晴天.srt")));
}

}  // namespace
}  // namespace rec
