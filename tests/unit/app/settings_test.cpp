/*
 * Checks how settings are normalised, written, read back and changed by the commands. Loading
 * gives defaults for a file it cannot parse, reports the position on standard error and flags the
 * file, so that the next save keeps it as a copy. Saving turns a non-empty API key into a
 * protected value that depends on a key file in a separate folder. The commands load, change and
 * save the whole record, so the later tests look at both the file and the values read back to see
 * that one change leaves the other settings alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "app/key_protection.hpp"
#include "app/settings.hpp"
#include "commands/settings_commands.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/test_state.hpp"

namespace rec {
namespace {

using fakes::read_text_file;
using fakes::write_text_file;

// The exact text of a default save, without a line break at the end; several tests compare whole
// files with it.
const std::string default_file = "{\n  \"recordFormat\": \"wav\",\n  \"deepseekEnabled\": false,\n  \"deepseekApiKey\": \"\"\n}";

// Outer white space is trimmed, including the wide space U+3000 and the no-break space U+00A0,
// letters are lowered and a hyphen counts as an underscore, so " MP3-256 " gives mp3_256. A bare
// 192, 256 or 320 gets the prefix. The rest falls back to wav: an inner space, full-width letters
// and the zero-width U+200B are not cleaned away.
TEST(RecordFormat, NormalizationTable) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {" MP3-256 ", "mp3_256"}, {"Mp3_320", "mp3_320"}, {"320", "mp3_320"}, {"\u3000320\u00a0", "mp3_320"},
        {"mp3-192", "mp3_192"},   {"192", "mp3_192"},      {"MP3_256", "mp3_256"}, {"wav", "wav"},
        {"mp3_128", "wav"},       {"mp3 320", "wav"},      {"flac", "wav"},        {"", "wav"},
        {"ｍｐ３_320", "wav"},    {"mp3_3200", "wav"},     {"\u200b320", "wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_record_format(c.in), c.out) << "'" << c.in << "'";
    EXPECT_EQ(default_record_format(), "wav");
}

TEST(SettingsFile, DefaultsAreSeventyNineBytes) {
    fakes::TempDir dir;
    ASSERT_TRUE(save_settings(dir / "settings.json", AppSettings{}, dir / "keys").ok());
    const std::string bytes = read_text_file(dir / "settings.json");
    EXPECT_EQ(bytes, default_file);
    EXPECT_EQ(bytes.size(), 79u);
    EXPECT_FALSE(std::filesystem::exists(dir / "keys")) << "an empty key needs no key file";
}

TEST(SettingsFile, TextsAreEscapedAsJsonStrings) {
    const std::string text = settings_file_text("a\"b\\c\x01\x1f\t\b\f\n\r\x7f中", true, "");
    EXPECT_EQ(text,
              "{\n  \"recordFormat\": \"a\\\"b\\\\c\\u0001\\u001f\\t\\b\\f\\n\\r\x7f中\",\n"
              "  \"deepseekEnabled\": true,\n  \"deepseekApiKey\": \"\"\n}");
}

TEST(SettingsFile, SaveRecreatesAMissingDataFolder) {
    fakes::TempDir dir;
    // Neither data nor deeper exists yet, so the save has to create both levels before it can
    // write.
    const auto path = dir / "data" / "deeper" / "settings.json";
    ASSERT_TRUE(save_settings(path, AppSettings{}, dir / "keys").ok());
    EXPECT_EQ(read_text_file(path), default_file);
}

TEST(SettingsFile, SaveFailureIsTheSystemsTextAndKeepsTheOldFile) {
    fakes::TempDir dir;
    write_text_file(dir / "file", "x");
    // The parent here is a regular file, so the folder cannot be made and the system's "not a
    // directory" text must come back unchanged.
    auto saved = save_settings(dir / "file" / "settings.json", AppSettings{}, dir / "keys");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), std::make_error_code(std::errc::not_a_directory).message());

    std::filesystem::create_directories(dir / "settings.json");  // a folder in the file's place
    auto onto_folder = save_settings(dir / "settings.json", AppSettings{}, dir / "keys");
    ASSERT_FALSE(onto_folder.ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json"));
    // A failed save must also remove its temporary file, which is recognised by ".tmp." in its
    // name.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << "temporary file left";
}

// The defaults are those of AppSettings, so a row that expects plain defaults can stop after the
// fails flag. The position is filled in only for rows that fail.
struct ParseCase {
    const char* name;
    std::string content;
    bool fails;  // standard-error line expected
    std::string format = "wav";
    bool enabled = false;
    std::string key;
    std::string position;  // "line L column C" of the failure
};

TEST(SettingsFile, ParseTable) {
    const std::string bom = "\xEF\xBB\xBF";
    // Columns count from 1 within a line and leave out a leading byte order mark; column 0 means
    // nothing was read. In {"recordFormat":null} the null ends at byte 20, hence column 20. A
    // repeated known key fails at its second name, while unknown keys may repeat and hold
    // anything. The array form is positional: format, enabled, key, with missing elements left at
    // their defaults but a fourth one refused.
    const ParseCase cases[] = {
        {"bom only", bom, true, "wav", false, "", "line 1 column 0"},
        {"empty", "", true, "wav", false, "", "line 1 column 0"},
        {"null format", "{\"recordFormat\":null}", true, "wav", false, "", "line 1 column 20"},
        {"duplicate key", "{\n  \"deepseekEnabled\": true,\n  \"deepseekEnabled\": false\n}", true, "wav", false, "",
         "line 3 column 19"},
        {"four elements", "[\"wav\", false, \"\", 1]", true, "wav", false, "", "line 1 column 21"},
        {"text after the value", "{} x", true, "wav", false, "", "line 1 column 4"},
        {"second value", "{}{}", true, "wav", false, "", "line 1 column 3"},
        {"top-level string", "\"wav\"", true, "wav", false, "", "line 1 column 5"},
        {"top-level number", "  12", true, "wav", false, "", "line 1 column 4"},
        {"bool as text", "{\"deepseekEnabled\":\"yes\"}", true, "wav", false, "", "line 1 column 24"},
        {"object for a text", "{\"deepseekApiKey\":{}}", true, "wav", false, "", "line 1 column 19"},
        {"array element type", "[true]", true, "wav", false, "", "line 1 column 5"},
        {"unclosed", "{\"recordFormat\":\"mp3_320\"", true, "wav", false, "", "line 1 column 25"},
        {"two marks", bom + bom + "{}", true, "wav", false, "", "line 1 column 1"},
        {"invalid UTF-8", "{\"recordFormat\":\"mp3_320\xff\"}", true, "wav", false, "", "line 1 column 25"},
        {"truncated sequence on line 2", "{\n\xc3(}", true, "wav", false, "", "line 2 column 1"},
        {"lone continuation byte after a mark", bom + "\x80{}", true, "wav", false, "", "line 1 column 1"},
        {"only enabled", "{\"deepseekEnabled\":true}", false, "wav", true, ""},
        {"array form", "[\"mp3_256\",true]", false, "mp3_256", true, ""},
        {"full array", "[\"320\",false,\" k\"]", false, "mp3_320", false, " k"},
        {"empty array", "[]", false},
        {"empty object", " \t\r\n{}\n ", false},
        {"mark and object", bom + "{\"recordFormat\":\"MP3-192\"}", false, "mp3_192"},
        {"unknown keys skipped", "{\"x\":{\"recordFormat\":null,\"y\":[1,{}]},\"recordFormat\":\"256\",\"z\":null}",
         false, "mp3_256"},
        {"any order", "{\"deepseekApiKey\":\"k\",\"deepseekEnabled\":true,\"recordFormat\":\"flac\"}", false, "wav",
         true, "k"},
        {"unknown key twice", "{\"a\":1,\"a\":2}", false},
    };
    for (const auto& c : cases) {
        fakes::TempDir dir;
        const auto path = dir / "settings.json";
        write_text_file(path, c.content);
        testing::internal::CaptureStderr();
        // The format is normalised while loading, so a stored "flac" reads as wav without an
        // error; the key keeps its spaces, as " k" shows.
        const AppSettings s = load_settings(path, dir / "keys");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.record_format, c.format) << c.name;
        EXPECT_EQ(s.deepseek_enabled, c.enabled) << c.name;
        EXPECT_EQ(s.deepseek_api_key, c.key) << c.name;
        if (c.fails) {
            // The line must begin with this head, path included, and end with the position and the
            // note about the next save. The parser's reason in between is left open.
            const std::string head = "读取 settings.json 失败 (" + path.string() + "): ";
            EXPECT_EQ(err.rfind(head, 0), 0u) << c.name << ": " << err;
            const std::string tail = c.position + "; the next save keeps the file as settings.json.bad\n";
            // The size is compared first because the subtraction would wrap around for an output
            // shorter than the tail.
            EXPECT_TRUE(err.size() > tail.size() && err.compare(err.size() - tail.size(), std::string::npos, tail) == 0)
                << c.name << ": " << err;
            // This flag carries the failure from the load to the next save, which then sets the
            // old file aside.
            EXPECT_TRUE(s.keep_unreadable_file) << c.name;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
        } else {
            EXPECT_EQ(err, "") << c.name;
            EXPECT_FALSE(s.keep_unreadable_file) << c.name;
        }
        EXPECT_EQ(read_text_file(path), c.content) << c.name << ": load never writes";
    }
}

TEST(SettingsFile, ParseFailureNeverQuotesTheFile) {
    // Each text breaks at a different place around the key: after it, inside it, without quotes,
    // in another field, as an array element, as the whole value and as a number out of range. An
    // error text that quoted the last token would show part of it.
    const std::string broken[] = {
        "{\"deepseekApiKey\": \"sk-secret-1234\" trailing}",
        "{\"deepseekApiKey\": \"sk-secret-1234",
        "{\"deepseekApiKey\": sk-secret-1234}",
        "{\"deepseekApiKey\": \"sk-secret-1234\", \"recordFormat\": wav-sk-secret-1234}",
        "[\"sk-secret-1234\", \"sk-secret-1234\"]",
        "\"sk-secret-1234\"",
        "{\"deepseekApiKey\": 1234e999999}",
    };
    for (const auto& content : broken) {
        fakes::TempDir dir;
        write_text_file(dir / "settings.json", content);
        testing::internal::CaptureStderr();
        (void)load_settings(dir / "settings.json", dir / "keys");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty()) << content;
        EXPECT_EQ(err.find("secret"), std::string::npos) << err;
        EXPECT_EQ(err.find("1234"), std::string::npos) << err;
    }
}

// A file that cannot be read at all, being missing or a folder, gives the defaults without a
// message, unlike one that is read but does not parse.
TEST(SettingsFile, UnreadableFilesGiveDefaultsSilently) {
    fakes::TempDir dir;
    std::filesystem::create_directories(dir / "folder.json");
    for (const char* name : {"missing.json", "folder.json"}) {
        testing::internal::CaptureStderr();
        const AppSettings s = load_settings(dir / name, dir / "keys");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
        EXPECT_EQ(s.record_format, "wav");
        EXPECT_FALSE(s.deepseek_enabled);
        EXPECT_EQ(s.deepseek_api_key, "");
    }
}

TEST(DeepSeekView, TrimsAndTellsConfigured) {
    AppSettings s;
    s.deepseek_enabled = true;
    // The view trims the key, wide space included, and calls it configured only if something is
    // left. Three plain spaces therefore count as no key, while enabled stays as it was set.
    s.deepseek_api_key = "\u3000 sk-1 \n";
    const auto view = deepseek_settings_view(s);
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(view.api_key, "sk-1");
    EXPECT_TRUE(view.configured);
    s.deepseek_api_key = "   ";
    EXPECT_FALSE(deepseek_settings_view(s).configured);
    // Pins the field names and their order in the answer that is sent as JSON.
    EXPECT_EQ(ojson(deepseek_settings_view(s)).dump(), "{\"enabled\":true,\"apiKey\":\"\",\"configured\":false}");
}

// ---- the settings commands and the protected key ----

class SettingsCommands : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with its own state and files.
    fakes::TestState ts;
    const AppState& state() { return *ts.state; }
    // Reads the disk on each call, so a text kept from before a command can be compared with the
    // one after it.
    std::string file() { return read_text_file(state().settings_path); }
};

TEST_F(SettingsCommands, KeyIsStoredProtectedAndAnsweredPlain) {
    auto set = set_deepseek_settings(true, "  sk-abc  ", state());
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(set->api_key, "sk-abc");
    EXPECT_TRUE(set->configured);
    const std::string text = file();
    // The plain key must not appear anywhere in the file; the prefix is what marks the stored
    // value as protected.
    EXPECT_EQ(text.find("sk-abc"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\"deepseekApiKey\": \"") + protected_key_prefix), std::string::npos);
    EXPECT_EQ(get_deepseek_settings(state()).api_key, "sk-abc");

    struct stat st {};
    ASSERT_EQ(::stat((state().key_dir / "settings.key").c_str(), &st), 0);
    // Only the owner may read the key file or enter its folder, so both modes are compared
    // exactly.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(state().key_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The key folder must lie outside the folder of the settings file, so that a copy of the data
    // folder does not carry the key file along.
    EXPECT_FALSE(state().key_dir.string().starts_with(state().settings_path.parent_path().string()));
}

TEST_F(SettingsCommands, SpacesOnlyKeyIsStoredEmpty) {
    auto set = set_deepseek_settings(false, " \t\u3000 ", state());
    ASSERT_TRUE(set.ok());
    EXPECT_FALSE(set->configured);
    // The key is trimmed before it is stored, so spaces alone give an empty string instead of a
    // protected value, and the file equals the default one.
    EXPECT_EQ(file(), default_file);
}

TEST_F(SettingsCommands, HandWrittenPlainKeyReadsAndIsProtectedAtTheNextSave) {
    // A value without the protected prefix is taken as a plain key, so a file edited by hand works
    // at once.
    write_text_file(state().settings_path, "{\"deepseekApiKey\":\" k-plain\",\"deepseekEnabled\":true}");
    EXPECT_EQ(get_deepseek_settings(state()).api_key, "k-plain");
    // Changing only the format rewrites the whole record, and that is when the plain key becomes
    // protected.
    auto set = set_record_format("320", state());
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(*set, "mp3_320");
    EXPECT_EQ(file().find("k-plain"), std::string::npos);
    const AppSettings reread = load_settings(state());
    // The command's answer trims the key, but the record keeps the leading space, so an unrelated
    // save does not alter what the user wrote.
    EXPECT_EQ(reread.deepseek_api_key, " k-plain") << "written back untrimmed";
    EXPECT_TRUE(reread.deepseek_enabled);
    EXPECT_EQ(reread.record_format, "mp3_320");
}

TEST_F(SettingsCommands, LostKeyFileReadsEmptyAndKeepsTheStoredValue) {
    ASSERT_TRUE(set_deepseek_settings(true, "sk-lost", state()).ok());
    // Without the key file the stored value can no longer be turned back into the key, though the
    // settings file itself is intact.
    std::filesystem::remove(state().key_dir / "settings.key");
    const std::string before = file();
    const std::string stored = json::parse(before)["deepseekApiKey"];

    const auto view = get_deepseek_settings(state());
    // An unreadable key looks like an empty one to the caller, and enabled still holds its saved
    // value.
    EXPECT_EQ(view.api_key, "");
    EXPECT_FALSE(view.configured);
    EXPECT_TRUE(view.enabled);

    ASSERT_TRUE(set_record_format("mp3_256", state()).ok());
    // The save must tell a key it could not read from an empty one. Writing the empty text here
    // would destroy a value that becomes readable again if the key file returns.
    EXPECT_EQ(json::parse(file())["deepseekApiKey"], stored) << "kept exactly as stored";
    EXPECT_EQ(json::parse(file())["recordFormat"], "mp3_256");

    auto replaced = set_deepseek_settings(true, "sk-new", state());
    ASSERT_TRUE(replaced.ok());
    // A key given explicitly replaces the kept value, and protecting it works although the old key
    // file is gone.
    EXPECT_NE(json::parse(file())["deepseekApiKey"], stored);
    EXPECT_EQ(get_deepseek_settings(state()).api_key, "sk-new");

    // An empty key replaces a lost one too.
    std::filesystem::remove(state().key_dir / "settings.key");
    ASSERT_TRUE(set_deepseek_settings(false, "", state()).ok());
    EXPECT_EQ(json::parse(file())["deepseekApiKey"], "");
}

TEST_F(SettingsCommands, ForeignOrDamagedProtectedValuesReadEmpty) {
    ASSERT_TRUE(set_deepseek_settings(true, "sk-mine", state()).ok());
    const std::string stored = json::parse(file())["deepseekApiKey"];
    fakes::TempDir other;
    EXPECT_EQ(unprotect_key(stored, other / "keys"), std::nullopt) << "no key file there";
    // Protecting any text creates a key file in the other folder, so the next check fails because
    // of a different key and not a missing file.
    ASSERT_TRUE(protect_key("x", other / "keys").ok());
    EXPECT_EQ(unprotect_key(stored, other / "keys"), std::nullopt) << "another user's key";

    std::string tampered = stored;
    // An A becomes B and any other character becomes A, so the text is sure to differ from the
    // stored one.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotect_key(tampered, state().key_dir), std::nullopt);
    EXPECT_EQ(unprotect_key(std::string(protected_key_prefix) + "!!!", state().key_dir), std::nullopt);
    // The untouched value still opens, which shows that the failures above came from the altered
    // input and left the key file usable.
    EXPECT_EQ(unprotect_key(stored, state().key_dir), "sk-mine");

    // Two protections of one key differ (a fresh nonce each time).
    EXPECT_NE(*protect_key("sk-mine", state().key_dir), *protect_key("sk-mine", state().key_dir));
}

TEST_F(SettingsCommands, SetRecordFormatChangesMemoryEvenWhenTheSaveFails) {
    // A folder at this path makes the save fail while the rest of the command works.
    std::filesystem::create_directories(state().settings_path);  // a folder where the file goes
    auto set = set_record_format(" MP3-256 ", state());
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error(), std::make_error_code(std::errc::is_a_directory).message());
    // The new format stays in memory although the command returned an error, so a caller must not
    // take a failure to mean that nothing changed.
    EXPECT_EQ(get_record_format(state()), "mp3_256");
}

TEST_F(SettingsCommands, SetDeepSeekKeepsTheRecordFormat) {
    // The unknown field "other" is skipped on loading and is therefore missing from the file after
    // the save, while the known format is carried over.
    write_text_file(state().settings_path, "{\"recordFormat\":\"mp3_192\",\"other\":1}");
    ASSERT_TRUE(set_deepseek_settings(true, "", state()).ok());
    EXPECT_EQ(file(), "{\n  \"recordFormat\": \"mp3_192\",\n  \"deepseekEnabled\": true,\n  \"deepseekApiKey\": \"\"\n}");
    // The format in memory is a separate value: this command keeps mp3_192 in the file but does
    // not load it into the state, which still holds wav.
    EXPECT_EQ(get_record_format(state()), "wav") << "the state's format is not touched";
}

// The load-change-save steps of two threads never lose each other's change.
TEST_F(SettingsCommands, ConcurrentChangesAreSerialised) {
    std::thread keys([&] {
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(set_deepseek_settings(true, "sk-" + std::to_string(i), state()).ok());
    });
    std::thread formats([&] {
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(update_settings(state(), [&](AppSettings& s) {
                            // Only the format is changed on the record handed in. If the load and
                            // the save were not under one lock, this save could write back an
                            // older key.
                            s.record_format = i % 2 ? "mp3_320" : "mp3_192";
                        }).ok());
    });
    keys.join();
    formats.join();
    const AppSettings last = load_settings(state());
    // Both loops end with i = 39, which gives sk-39 and, being odd, mp3_320. A different value
    // would mean that one thread's last save was overwritten with stale data.
    EXPECT_EQ(last.deepseek_api_key, "sk-39");
    EXPECT_EQ(last.record_format, "mp3_320");
    EXPECT_TRUE(last.deepseek_enabled);
}

// An unreadable file may hold the key: the first save keeps it, byte for byte, as
// settings.json.bad (replacing an older copy) before it writes the new file.
TEST_F(SettingsCommands, TheFirstSaveKeepsAnUnreadableFileAsBad) {
    ASSERT_TRUE(set_deepseek_settings(true, "sk-kept", state()).ok());
    const std::string good = file();
    const auto bad = state().settings_path.parent_path() / "settings.json.bad";
    struct Case {
        const char* name;
        std::string content;
    };
    // Each text is built from a good file that holds a protected key. Dropping the last two
    // characters removes the line break and the closing brace, so the second row can add a bad
    // byte after the key and the third a repeated field.
    const std::vector<Case> cases = {
        {"text after the record", good + " x"},
        {"invalid UTF-8", good.substr(0, good.size() - 2) + "\xff\"}"},
        {"a duplicate key", good.substr(0, good.size() - 2) + ",\n  \"deepseekEnabled\": false\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An older copy is planted so that the check below also proves it was replaced.
        write_text_file(bad, "an older copy");
        write_text_file(state().settings_path, c.content);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(set_record_format("mp3_320", state()).ok());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("settings.json.bad"), std::string::npos);
        EXPECT_EQ(read_text_file(bad), c.content);
        EXPECT_EQ(json::parse(file())["recordFormat"], "mp3_320");
        // The new file reads well: the copy is not replaced again.
        ASSERT_TRUE(set_record_format("wav", state()).ok());
        // The save before this one found a readable file, so the copy still holds the broken text
        // and was not overwritten by the good one.
        EXPECT_EQ(read_text_file(bad), c.content);
    }
    // A missing file is no unreadable one.
    std::filesystem::remove(bad);
    // With no settings file there is nothing to keep, so the save must write a new one without
    // making a copy.
    std::filesystem::remove(state().settings_path);
    ASSERT_TRUE(set_record_format("wav", state()).ok());
    EXPECT_FALSE(std::filesystem::exists(bad));
}

// The web engine makes the per-user data folder 0755 before any key exists.
TEST_F(SettingsCommands, TheKeyFolderIsNarrowedToItsOwnerAtTheFirstSave) {
    std::filesystem::create_directories(state().key_dir / "webview");
    // Sets the mode outright, since the one given at creation depends on the umask of the process.
    ASSERT_EQ(::chmod(state().key_dir.c_str(), 0755), 0);
    ASSERT_TRUE(set_deepseek_settings(true, "sk-abc", state()).ok());
    struct stat st {};
    ASSERT_EQ(::stat(state().key_dir.c_str(), &st), 0);
    // Saving a key must narrow a folder that already exists, not just create new ones with the
    // right mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((state().key_dir / "settings.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace rec
