/*
 * Tests the platform layer against the real file system, environment and default logger, while the
 * time that notifications see is mostly driven by hand. Disk tests work in a fresh temporary
 * folder that goes away with its scope, and log tests swap in a capturing logger for a scope.
 * Environment variables, the program name and the screen record belong to the whole process and
 * can stay changed after a test, so a new test should set what it relies on.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/platform/clipboard.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/notifications.hpp"
#include "engine/platform/paths.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/platform/screen.hpp"
#include "engine/platform/time_format.hpp"
#include "engine/platform/uri.hpp"

namespace fs = std::filesystem;
using namespace engine::platform;
using namespace std::chrono_literals;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kivo-platform-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Captures every log line while alive.
struct LogCapture {
    // Keeps the last 4096 lines and drops older ones, so a check that some text is absent only
    // holds for a scope that logs less than that.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    // Initialised before the constructor body swaps the default logger, so the destructor has the
    // earlier one to put back.
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    LogCapture() {
        auto l = std::make_shared<spdlog::logger>("capture", sink);
        // Lets the lowest level through, so a check for leaked text covers debug and trace lines
        // too.
        l->set_level(spdlog::level::trace);
        spdlog::set_default_logger(l);
    }
    ~LogCapture() { spdlog::set_default_logger(previous); }
    std::string text() const {
        std::string all;
        for (auto& line : sink->last_formatted()) all += line;
        return all;
    }
};

// Masks with 0777 because st_mode also carries the file type bits.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Sorted because directory_iterator promises no order.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace

TEST(Files, AtomicWriteReplacesWholeFilesAndLeavesNoTemp) {
    TempDir d;
    // The folder "sub" does not exist yet, so the first write has to create it.
    fs::path f = d.path / "sub" / "save.json";
    write_file_atomic(f, "first");
    write_file_atomic(f, "second, longer");
    EXPECT_EQ(read_file(f), "second, longer");
    // Comparing the whole listing catches a leftover temp file under whatever name.
    EXPECT_EQ(entries(f.parent_path()), std::vector<std::string>{"save.json"});
    EXPECT_FALSE(read_file_if_exists(d.path / "absent"));
    EXPECT_THROW(read_file(d.path / "absent"), std::runtime_error);

    // The mode is exact whatever the umask.
    mode_t old = ::umask(0);
    // With umask 0, a file created with the common 0666 would stay open to everyone, so 0600 shows
    // that the requested mode was applied.
    write_file_atomic(d.path / "secret", "x", fs::perms(0600));
    ::umask(old);
    EXPECT_EQ(mode_of(d.path / "secret"), 0600u);

    // A failed replace keeps the target as it was and cleans up.
    fs::create_directories(d.path / "adir" / "inner");
    // A file cannot replace a non-empty folder, so the call must throw. FAIL() records the failure
    // and returns from the test if it does not.
    try {
        write_file_atomic(d.path / "adir", "data");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("adir"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_directory(d.path / "adir" / "inner"));
    EXPECT_FALSE(fs::exists(atomic_temp_path(d.path / "adir")));
}

// Logs carry sign-in lines: a new one is owner-only whatever the umask, an old wider one is
// narrowed, and what it holds stays.
TEST(Files, OwnerOnlyFileIsCreatedOrNarrowed) {
    TempDir d;
    const mode_t old = ::umask(0);
    // The "logs" folder is missing at this point, so it has to be created along with the file.
    make_owner_only_file(d.path / "logs" / "kivo.log");
    ::umask(old);
    EXPECT_EQ(mode_of(d.path / "logs" / "kivo.log"), 0600u);
    write_file_atomic(d.path / "old.log", "earlier run\n", fs::perms(0644));
    make_owner_only_file(d.path / "old.log");
    EXPECT_EQ(mode_of(d.path / "old.log"), 0600u);
    EXPECT_EQ(read_file(d.path / "old.log"), "earlier run\n");
    EXPECT_THROW(make_owner_only_file(d.path / "logs"), std::runtime_error) << "a folder is not a log";
}

TEST(Preferences, RoundTripAcrossRunsWithTypedReads) {
    TempDir d;
    fs::path f = d.path / "preferences.json";
    {
        // The block ends this store's life, so the one opened after it can only know what reached
        // the disk, as in a second run.
        Preferences p(f);
        EXPECT_FALSE(p.has_key("SaveAllMusic"));
        p.set_int("SaveAllMusic", 1);
        p.set_float("Volume", 1.0f);
        p.set_float("Pitch", 0.75f);
        p.set_string("Name", "Kivo \xc3\xa9");
        p.set_string("Gone", "x");
        p.delete_key("Gone");
        EXPECT_TRUE(p.save());
        EXPECT_FALSE(p.dirty());
        p.set_int("Unsaved", 7);  // the destructor saves it
    }
    Preferences p(f);
    EXPECT_EQ(p.get_int("SaveAllMusic"), 1);
    EXPECT_EQ(p.get_int("Unsaved"), 7);
    EXPECT_EQ(p.get_float("Volume"), 1.0f);
    EXPECT_EQ(p.get_float("Pitch"), 0.75f);
    EXPECT_EQ(p.get_string("Name"), "Kivo \xc3\xa9");
    EXPECT_FALSE(p.has_key("Gone"));

    struct { const char* key; int as_int; float as_float; std::string as_text; } reads[] = {
        {"SaveAllMusic", 1, 1.f, "-"},   // an int reads as a float too
        {"Volume", -1, 1.f, "-"},        // a whole float stays a float
        {"Name", -1, -1.f, "Kivo \xc3\xa9"},
        {"Missing", -1, -1.f, "-"},
    };
    // The fallbacks -1 and "-" differ from the stored values, which tells a refused read from a
    // real one. "Volume" gives -1 as an int because 1.0 was stored as a float.
    for (auto& r : reads) {
        EXPECT_EQ(p.get_int(r.key, -1), r.as_int) << r.key;
        EXPECT_EQ(p.get_float(r.key, -1.f), r.as_float) << r.key;
        EXPECT_EQ(p.get_string(r.key, "-"), r.as_text) << r.key;
    }
    // Both setters refuse before touching the store, so the keys never appear. The byte 0xff
    // cannot occur in UTF-8.
    p.set_float("Bad", NAN);
    p.set_string("BadText", "\xff\xfe");
    EXPECT_FALSE(p.has_key("Bad"));
    EXPECT_FALSE(p.has_key("BadText"));
    p.delete_all();
    EXPECT_FALSE(p.has_key("SaveAllMusic"));

    // Re-pointing the store saves the old file first.
    p.set_int("Profile", 1);
    // Profile is still unsaved here: open() writes it to the old file, then finds no other.json
    // and starts empty.
    p.open(d.path / "other.json");
    EXPECT_FALSE(p.has_key("Profile"));
    // A short-lived second store reads the old file. It changes nothing, so its destructor writes
    // nothing.
    EXPECT_EQ(Preferences(f).get_int("Profile"), 1);
}

TEST(Preferences, CrashLeftoversAndCorruptFilesLoseNothing) {
    TempDir d;
    fs::path f = d.path / "preferences.json";
    {
        Preferences p(f);
        p.set_int("SaveAllSounds", 1);
        ASSERT_TRUE(p.save());
    }
    // A crash mid-save leaves a partial temp file beside the good one.
    {
        // Says 0 where the good file says 1, so reading 1 below proves that loading ignores the
        // temp file. The unnamed stream closes at the end of the statement, which flushes the
        // text.
        std::ofstream(atomic_temp_path(f)) << "{\"SaveAllSounds\": 0, \"Sa";
        std::ofstream(d.path / ".preferences.json.tmp-1") << "{";
    }
    {
        Preferences p(f);
        EXPECT_EQ(p.get_int("SaveAllSounds"), 1);
        p.set_int("SaveAllSounds", 2);
        ASSERT_TRUE(p.save());
    }
    EXPECT_FALSE(fs::exists(atomic_temp_path(f)));
    EXPECT_EQ(Preferences(f).get_int("SaveAllSounds"), 2);

    // A damaged file is kept aside, not overwritten.
    std::ofstream(f, std::ios::trunc) << "{ not json";
    {
        // Declared before the store so that it is destroyed after it and still catches what the
        // store's destructor logs.
        LogCapture log;
        Preferences p(f);
        EXPECT_FALSE(p.has_key("SaveAllSounds"));
        EXPECT_NE(log.text().find("preferences.json.corrupt"), std::string::npos);
    }
    // load() renames the file instead of copying or rewriting it, so the damaged text must be
    // there unchanged.
    EXPECT_EQ(read_file(d.path / "preferences.json.corrupt"), "{ not json");
}

TEST(Preferences, SecretsStayOwnerOnlyAndOutOfLogs) {
    TempDir d;
    fs::path f = d.path / "preferences.json";
    const std::string token = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXNlc3Npb24.sig";
    // Covers the whole test, so the checks at the end see the lines from all three stores.
    LogCapture log;
    {
        std::ofstream(f) << "{\"AuthToken\": \"" << token << "\", \"SaveAllMusic\": 1}";
        Preferences p(f);
        p.mark_secret("AuthToken");  // a token from before moves over
        // Marked before it has a value, so set_string() puts the value straight among the secrets.
        p.mark_secret("RefreshToken");
        p.set_string("RefreshToken", token + "-refresh");
        ASSERT_TRUE(p.save());
        EXPECT_EQ(p.get_string("AuthToken"), token);
    }
    EXPECT_EQ(mode_of(d.path / "secrets.json"), 0600u);
    // Comparing equal to npos asserts absence: after the save the token is in the secret file and
    // no longer in the ordinary one.
    EXPECT_EQ(read_file(f).find(token), std::string::npos);
    EXPECT_NE(read_file(d.path / "secrets.json").find(token), std::string::npos);

    // Loose permissions from elsewhere are tightened on load; secrets are known without marking.
    ::chmod((d.path / "secrets.json").c_str(), 0644);
    {
        // This store never calls mark_secret(); open() derives the marks from the keys it finds in
        // secrets.json.
        Preferences p(f);
        EXPECT_EQ(mode_of(d.path / "secrets.json"), 0600u);
        EXPECT_TRUE(p.is_secret("AuthToken"));
        EXPECT_EQ(p.get_string("RefreshToken"), token + "-refresh");
        EXPECT_EQ(p.get_int("SaveAllMusic"), 1);
        p.set_string("AuthToken", "");
        ASSERT_TRUE(p.save());
    }
    // A failing save names the file and the reason, never the value.
    {
        // The secret path is the temp folder itself, and a file cannot replace a non-empty folder,
        // so save() fails. The store stays dirty, so its destructor tries once more and that
        // message is captured as well.
        Preferences p(d.path / "sub" / "prefs.json", d.path);
        p.mark_secret("AuthToken");
        p.set_string("AuthToken", token);
        EXPECT_FALSE(p.save());
    }
    EXPECT_NE(log.text().find("save failed"), std::string::npos);
    EXPECT_EQ(log.text().find(token), std::string::npos);
    // Looks for a piece from the middle of the token, so a shortened token in the log would be
    // caught too.
    EXPECT_EQ(log.text().find("c2VjcmV0"), std::string::npos);
}

TEST(Paths, OverridesThenXdgThenHome) {
    set_app_name("somegame");
    setenv("HOME", "/home/player", 1);
    unsetenv("XDG_CONFIG_HOME");
    // A relative value counts as unset, so data_dir() has to fall back to the folder under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(config_dir(), fs::path("/home/player/.config/somegame"));
    EXPECT_EQ(data_dir(), fs::path("/home/player/.local/share/somegame"));
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(config_dir(), fs::path("/xdg/config/somegame"));
    EXPECT_EQ(data_dir(), fs::path("/xdg/data/somegame"));
    // An override is the complete folder: the program name is not appended to it.
    set_config_dir("/tmp/c");
    set_data_dir("/tmp/d");
    EXPECT_EQ(config_dir(), fs::path("/tmp/c"));
    EXPECT_EQ(data_dir(), fs::path("/tmp/d"));
    EXPECT_EQ(Preferences::default_file(), fs::path("/tmp/c/preferences.json"));
    // An empty path clears the override, which also keeps /tmp/c and /tmp/d from reaching later
    // tests in this process.
    set_config_dir({});
    set_data_dir({});
    EXPECT_EQ(config_dir(), fs::path("/xdg/config/somegame"));
}

// Each program has its own folder; a name that is not one folder is refused.
TEST(Paths, TheProgramNamesItsFolder) {
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    set_app_name("other-program");
    EXPECT_EQ(app_name(), "other-program");
    EXPECT_EQ(config_dir(), fs::path("/xdg/config/other-program"));
    EXPECT_EQ(data_dir(), fs::path("/xdg/data/other-program"));
    // Covers each condition of the check: the empty name, both dot names, and a slash inside or in
    // front.
    for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
        EXPECT_THROW(set_app_name(bad), std::invalid_argument) << bad;
        EXPECT_EQ(app_name(), "other-program") << "a refused name changes nothing";
    }
}

TEST(Uri, SchemesAreParsedStrictly) {
    // A null scheme means the URI must be refused. The scheme comes back in lower case, must start
    // with a letter, and may then hold digits, plus, dot and minus; whitespace anywhere, even
    // after the colon, rejects the whole URI.
    struct { const char* uri; const char* scheme; } cases[] = {
        {"wc:7f6e@2?relay-protocol=irn&symKey=abc", "wc"},
        {"HTTPS://example.org/a", "https"},
        {"metamask+x.y-z:dapp", "metamask+x.y-z"},
        {"", nullptr},
        {"no-colon", nullptr},
        {"1http://x", nullptr},
        {"http ://x", nullptr},
        {"https://x/ a", nullptr},
        {"https://x/\n", nullptr},
        {":empty", nullptr},
    };
    for (auto& c : cases) {
        auto s = uri_scheme(c.uri);
        // value_or() turns a missing scheme into a failed comparison, where reading the empty
        // optional would be undefined.
        if (c.scheme) EXPECT_EQ(s.value_or("<none>"), c.scheme) << c.uri;
        else EXPECT_FALSE(s) << c.uri;
    }
}

TEST(Uri, HandlersClaimTheirSchemeAndOnlyAllowedSchemesReachTheSystem) {
    UriOpener o;
    std::vector<std::string> launched, claimed;
    // Records the URI instead of starting a program, so the test sees exactly what would reach the
    // system.
    o.set_launcher([&](const std::string& u) { launched.push_back(u); return true; });
    // "wc:" here and "wc" further down name the same scheme, so the later registration replaces
    // this handler.
    o.register_scheme_handler("wc:", [&](std::string_view u) { claimed.emplace_back(u); return true; });
    LogCapture log;

    // The upper-case scheme still finds the handler, which is given the text with its case
    // unchanged.
    const std::string pairing = "WC:topic@2?relay-protocol=irn&symKey=deadbeefsecret";
    EXPECT_TRUE(o.open(pairing));
    EXPECT_EQ(claimed, std::vector<std::string>{pairing});
    const std::string web = "https://example.org/?q=1;rm%20-rf%20~&x=$(id)";
    EXPECT_TRUE(o.open(web));
    EXPECT_EQ(launched, std::vector<std::string>{web});  // handed over as one argument, as is

    // Some have a scheme that is not allowed, some have none, and the last has an allowed scheme
    // but a space inside. None may reach the launcher, so its count stays at 1.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "not a uri", "-h", "https://x/ --help"})
        EXPECT_FALSE(o.open(refused)) << refused;
    EXPECT_EQ(launched.size(), 1u);

    // A handler that declines passes the URI on; "wc" is not a system scheme.
    o.register_scheme_handler("wc", [](std::string_view) { return false; });
    EXPECT_FALSE(o.open(pairing));
    o.allow_system_scheme("WC");
    // The handler still declines, but the scheme is now allowed, whatever the case it was given
    // in, so the launcher takes the URI.
    EXPECT_TRUE(o.open(pairing));
    EXPECT_TRUE(o.unregister_scheme_handler("wc"));
    EXPECT_FALSE(o.unregister_scheme_handler("wc"));
    EXPECT_EQ(log.text().find("deadbeefsecret"), std::string::npos);
}

TEST(Uri, SpawnStartsProgramsWithoutAShell) {
    TempDir d;
    // A shell would split this at the space and the semicolon and run a second "touch x"; passed
    // as one argument it is simply an odd file name.
    fs::path marker = d.path / "a b;touch x";
    EXPECT_TRUE(spawn_detached("touch", {marker.string()}));
    // A program that cannot be started has to be reported to the caller, even though the child is
    // detached.
    EXPECT_FALSE(spawn_detached("kivo-no-such-program", {}));
    // The child runs on its own schedule, so this polls for up to 500 * 10 ms = 5 s and stops as
    // soon as the file appears.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(marker));  // one argument, taken literally
    EXPECT_FALSE(fs::exists("x"));
}

TEST(Notifications, FireAtTheirTimeEarliestFirst) {
    auto t0 = std::chrono::system_clock::time_point(1700000000s);
    auto now = t0;
    auto rec = std::make_unique<RecordingSink>();
    // Ownership moves into the Notifications object below, so this pointer is good only while that
    // object lives.
    RecordingSink* sink = rec.get();
    // The clock reads `now` by reference, so assigning to it moves time without sleeping.
    Notifications n(std::move(rec), [&] { return now; });
    // Real ids start at 1, which leaves 0 free to mean failure.
    EXPECT_EQ(n.schedule_in("T", "B", "kivo", 5s), 0u);  // channel not registered yet
    ASSERT_TRUE(n.register_channel({"kivo", "Kivo World", "Notifications for state of kivo", Importance::High}));

    EXPECT_EQ(n.permission(), Permission::NotDetermined);
    n.request_permission();
    EXPECT_EQ(n.permission(), Permission::Granted);

    n.schedule_in("Hungry", "Feed me", "kivo", 5s);
    // The delay counts from the current clock: "Hungry" is due at t0 + 5 s, "Bored" at 2 + 5 = 7
    // s, and the cancelled one would have been due at 3 s.
    now = t0 + 2s;
    n.schedule_in("Bored", "Play with me", "kivo", 5s);
    uint64_t cancelled = n.schedule_in("Cancelled", "-", "kivo", 1s);
    EXPECT_TRUE(n.cancel(cancelled));

    // Probes each due time 1 ms before and exactly on it, so a notification fires at its time and
    // not after it. Had the cancel failed, the first step would fire one; the last step shows that
    // nothing is delivered twice.
    struct { std::chrono::milliseconds at; int fired; } steps[] = {{4999ms, 0}, {5000ms, 1}, {6999ms, 0}, {7000ms, 1}, {60s, 0}};
    for (auto s : steps) {
        now = t0 + s.at;
        EXPECT_EQ(n.update(), s.fired) << s.at.count();
    }
    ASSERT_EQ(sink->delivered.size(), 2u);
    EXPECT_EQ(sink->delivered[0].notification.title, "Hungry");
    EXPECT_EQ(sink->delivered[0].notification.fire_time, t0 + 5s);
    EXPECT_EQ(sink->delivered[0].channel_name, "Kivo World");
    EXPECT_EQ(sink->delivered[1].notification.title, "Bored");

    // Several due in one frame come out by fire time.
    n.schedule({"Late", "", "kivo", now + 3s});
    // Scheduled second but due two seconds before "Late", so it must come out first, at index 2
    // after the two earlier deliveries.
    n.schedule({"Early", "", "kivo", now + 1s});
    now += 10s;
    EXPECT_EQ(n.update(), 2);
    EXPECT_EQ(sink->delivered[2].notification.title, "Early");
    EXPECT_EQ(n.pending(), 0u);
}

TEST(Notifications, WithoutPermissionTheyAreDropped) {
    auto rec = std::make_unique<RecordingSink>();
    // Set before the request, because the sink copies `answer` into its current permission at that
    // moment.
    rec->answer = Permission::Denied;
    RecordingSink* sink = rec.get();
    Notifications n(std::move(rec));
    n.register_channel({"kivo", "Kivo World", "", Importance::High});
    n.request_permission();
    // A delay of zero is due at the very next update(), so no hand-driven clock is needed.
    n.schedule_in("Upset", "-", "kivo", 0ms);
    EXPECT_EQ(n.update(), 0);
    EXPECT_TRUE(sink->delivered.empty());
    // Dropped means removed from the queue, so granting permission later would not bring the
    // notification back.
    EXPECT_EQ(n.pending(), 0u);
    EXPECT_EQ(sink->permission_requests, 1);
}

TEST(Notifications, WithoutABusTheyGoToTheLog) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto sink = make_desktop_sink();
    EXPECT_EQ(sink->name(), "log");
    Notifications n(std::move(sink));
    n.register_channel({"kivo", "Kivo World", "", Importance::High});
    // LogSink keeps the base class answer, which is Granted, so no request is needed before
    // delivery.
    EXPECT_EQ(n.permission(), Permission::Granted);
    LogCapture log;
    n.schedule_in("Kivo is hungry", "Feed your kivo", "kivo", 0ms);
    EXPECT_EQ(n.update(), 1);
    EXPECT_NE(log.text().find("notification: Kivo is hungry - Feed your kivo"), std::string::npos);
}

TEST(Notifications, DesktopFailuresFallBackToTheLogOffTheFrame) {
    // The variable is set but leads to no bus, so the desktop sink is still chosen and the failure
    // only shows when something is delivered.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus", 1);
    // Outside the block, so it outlives the sink and sees what is logged up to the sink's
    // destruction.
    LogCapture log;
    {
        auto sink = make_desktop_sink();
        EXPECT_EQ(sink->name(), "libnotify");
        sink->deliver({"Kivo is bored", "Play with your kivo", "kivo", {}}, {"kivo", "Kivo World", "", Importance::High});
        // The fallback line can arrive after deliver() has returned, so this waits up to 5 s for
        // it.
        for (int i = 0; i < 500 && log.text().find("Kivo is bored") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_NE(log.text().find("notification: Kivo is bored - Play with your kivo"), std::string::npos) << log.text();
}

TEST(TimeFormat, CountdownsAndShortClockTimes) {
    // Hours appear from 3600 s on, without a leading zero: 36125 = 10 * 3600 + 2 * 60 + 5 gives
    // "10:02:05". Negative time shows as zero.
    struct { long long s; const char* text; } table[] = {
        {0, "00:00"}, {7, "00:07"}, {65, "01:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {36125, "10:02:05"}, {-3, "00:00"}};
    for (auto t : table) EXPECT_EQ(format_countdown(std::chrono::seconds(t.s)), t.text) << t.s;

    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; the expected clock time below holds only in UTC.
    tzset();
    // Subtracting the remainder 80000 goes back to midnight UTC, 1699920000, and 14:05:09 is added
    // to that. The 9 seconds must not show in the short form.
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 - 1700000000 % 86400 + 14 * 3600 + 5 * 60 + 9));
    EXPECT_EQ(format_short_time(t, "C"), "14:05");
    // An unknown locale still has to give some text; which text is left open.
    EXPECT_FALSE(format_short_time(t, "no_such_locale").empty());
}

TEST(Clipboard, FallsBackInProcessWithoutVideo) {
    set_clipboard_text("0xAbC");
    EXPECT_EQ(clipboard_text(), "0xAbC");
    // Setting an empty text must replace the earlier one, not be ignored.
    set_clipboard_text("");
    EXPECT_EQ(clipboard_text(), "");
}

TEST(Screen, OrientationAndSafeAreaFollowTheWindow) {
    set_screen_size(720, 1280, 2.f);
    EXPECT_EQ(screen().orientation(), Orientation::Portrait);
    // No safe area has been set yet, and a zero size means the whole window, so its height is the
    // window's 1280.
    EXPECT_EQ(screen().safe().height, 1280.f);
    set_screen_size(1280, 720);
    EXPECT_EQ(screen().orientation(), Orientation::Landscape);
    set_safe_area({0, 40, 1280, 640});
    EXPECT_EQ(screen().safe().y, 40.f);
    // Both sizes are raised to 1, and the NaN scale becomes 1.
    set_screen_size(0, -5, NAN);
    EXPECT_EQ(screen().width, 1);
    EXPECT_EQ(screen().dpi_scale, 1.f);
}
