// zelmora-host run as a child process, as a script or a person drives it: its events on standard output, its
// log on standard error, its exit status. The network is simulated as down, so nothing leaves the machine.
#ifdef ZELMORA_HOST_EXE

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/HostProcess.h"
#include "support/TempDir.h"
#include "zelmora/Version.h"
#include "zelmora/platform/Json.h"

namespace zelmora {
namespace {

using test::readFile;
using test::runCommand;
using test::TempDir;
using test::writeFile;

// 64 hexadecimal digits, which the token command takes without an event; "token 0g" in the same
// script is refused because g is not such a digit.
constexpr const char* kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

using test::HostRun;

// Each test has a directory of its own, in which the host's home, the script and the captured
// output lie. The command line is put together from strings: jsonArguments for the common options,
// script for the commands, then run starts the host and hands back its events, log and status.
class HostAppTest : public ::testing::Test {
  protected:
    HostRun run(const std::string& arguments, const std::string& input = {}) {
        return test::runHost(ZELMORA_HOST_EXE, dir_.path(), arguments, input);
    }

    // Names a home inside the test's directory, so the host does not make a temporary one. The
    // parts are simply joined, so a caller that appends script(...) must end its extra options
    // with a space, as in "--log-level 0 ".
    std::string jsonArguments(const std::string& extra = {}) {
        return "--json --network none --home " + test::shellQuoted((dir_ / "home").string()) + " " + extra;
    }

    // Writes the commands and returns the option that names them. The file name is fixed, so a
    // second call replaces the first script.
    std::string script(const std::string& text) {
        writeFile(dir_ / "script.txt", text);
        return "--script " + test::shellQuoted((dir_ / "script.txt").string());
    }

    TempDir dir_;
};

TEST_F(HostAppTest, ScriptedSessionEmitsItsEventsAndExitsCleanly) {
    // Three lines are meant to fail: "frobnicate now", "rate now" and "token 0g". "until alert 1"
    // runs into its timeout because nothing raises an alert, and the "rate" after "quit" would be
    // seen only if the host read on. Comments and blank lines yield no event.
    const HostRun result = run(jsonArguments("--log-level 3 ") + script(std::string("# a comment\n"
                                                                                    "\n"
                                                                                    "frobnicate now\n"
                                                                                    "rate now\n"
                                                                                    "background\n"
                                                                                    "wait 0.1\n"
                                                                                    "foreground\n"
                                                                                    "inactive\n"
                                                                                    "active\n"
                                                                                    "token ") +
                                                                        kToken +
                                                                        "\n"
                                                                        "token 0g\n"
                                                                        "until alert 1\n"
                                                                        "quit\n"
                                                                        "rate\n"));
    // The failed commands and the timeout make it a failed session.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.undecodable.empty()) << "not JSON: " << result.undecodable.front();
    // Home, ready and exit are the least a session can have; the checks below index the first two
    // and the last.
    ASSERT_GE(result.events.size(), 3u);

    EXPECT_EQ(result.events[0]["event"].textValue(), "home");
    EXPECT_EQ(result.events[0]["path"].textValue(), (dir_ / "home").string());
    EXPECT_EQ(result.events[1]["event"].textValue(), "ready");
    EXPECT_EQ(result.events.back()["event"], Value("exit"));
    EXPECT_EQ(result.events.back()["status"], Value(1));
    EXPECT_EQ(result.ofKind("exit").size(), 1u);

    // The unknown command, the command with a stray argument and the malformed token; the good token
    // and the life-cycle commands are taken silently, and nothing after "quit" runs.
    const auto errors = result.ofKind("error");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0]["message"].textValue().find("frobnicate"), std::string::npos);
    EXPECT_NE(errors[1]["message"].textValue().find("rate: no argument expected"), std::string::npos);
    EXPECT_NE(errors[2]["message"].textValue().find("token"), std::string::npos);

    const auto timeouts = result.ofKind("timeout");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0]["kind"].textValue(), "alert");
    EXPECT_TRUE(result.ofKind("alert").empty());

    // Every line is JSON to another reader too.
    int pythonStatus = -1;
    // Looking up "event" in each decoded line makes Python end with an error both on a line that
    // is not JSON and on an object without that key. The status starts at -1 so that a command
    // that never ran cannot pass for a success.
    runCommand("python3 -c 'import json, sys; [json.loads(line)[\"event\"] for line in open(sys.argv[1])]' " +
                   test::shellQuoted((dir_ / "stdout.txt").string()),
               &pythonStatus);
    EXPECT_EQ(pythonStatus, 0);

    // The library's log goes to standard error only.
    EXPECT_NE(result.standardError.find("Zelmora::init Init SDK Zelmora"), std::string::npos);
    EXPECT_NE(result.standardError.find("Zelmora::registerWithDeviceToken User token : "), std::string::npos);
}

TEST_F(HostAppTest, CommandsComeFromStandardInputUntilItEnds) {
    // Without --script the host reads commands from standard input and ends when it does, with no
    // "quit" needed. The four events are home, ready, the error for "bogus" and exit; "network
    // wifi" adds none. At log level 0 standard error stays empty.
    const HostRun result = run(jsonArguments("--log-level 0"), "bogus\nuntil error 5\nnetwork wifi\n");
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(result.events.size(), 4u);
    EXPECT_EQ(result.events[1]["event"].textValue(), "ready");
    // "until" is met at once by the error of the command before it.
    EXPECT_EQ(result.events[2]["event"].textValue(), "error");
    EXPECT_EQ(result.events[3]["event"].textValue(), "exit");
    EXPECT_TRUE(result.standardError.empty()) << result.standardError;
}

TEST_F(HostAppTest, InteractiveGoesOnWithStandardInputAfterTheScript) {
    // The script runs first, so its error for the incomplete "location 48.85" precedes the one
    // from standard input. A bare "crash" is refused for want of arguments and does not end the
    // process, which is why an exit event still closes the session.
    const HostRun result =
        run(jsonArguments("--log-level 0 --interactive ") + script("show-ad\nlocation 48.85\n"), "crash\n");
    EXPECT_EQ(result.status, 1);
    const auto errors = result.ofKind("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0]["message"].textValue().find("location:"), std::string::npos);
    EXPECT_NE(errors[1]["message"].textValue().find("crash:"), std::string::npos);
    EXPECT_EQ(result.events.back()["event"].textValue(), "exit");
}

TEST_F(HostAppTest, BadCommandLineEndsWithUsage) {
    struct Case {
        const char* arguments;
        const char* says;
    };
    const Case cases[] = {
        {"--frobnicate", "unknown option --frobnicate"},
        {"--network satellite", "none, wifi or cellular expected"},
        {"--log-level", "--log-level needs a value"},
        {"--log-level high", "0, 1, 2 or 3 expected"},
        {"--log-level 7", "0, 1, 2 or 3 expected"},
        {"--connect-to sdk.test:443", "\"sdk.test:443\" is not HOST:PORT:ADDR:PORT"},
        {"--connect-to ::127.0.0.1:https", "https is not a port"},
        {"--connect-to ::127.0.0.1:1,a:99999:b:1", "99999 is not a port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const HostRun result = run(c.arguments);
        // Status 2 is kept for a start that was refused, apart from the 1 of a session in which a
        // command failed. No events at all means that the refusal came before the session began.
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.standardError.find(c.says), std::string::npos) << result.standardError;
        EXPECT_NE(result.standardError.find("usage: zelmora-host"), std::string::npos)
            << result.standardError;
        EXPECT_TRUE(result.events.empty());
    }
}

TEST_F(HostAppTest, ExitStatusTellsWhetherTheScriptWentAsAsked) {
    struct Case {
        const char* script;
        int status;
    };
    // Reaching the end of the script counts the same as "quit". One failure is enough for status
    // 1, and a later "quit" does not clear it, as the last case shows.
    const Case cases[] = {
        {"network wifi\nwait 0.05\n", 0}, {"network wifi\nquit\n", 0}, {"tap 0\n", 1},  // nothing on screen
        {"until alert 0.05\n", 1},        {"bogus\nquit\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const HostRun result = run(jsonArguments("--log-level 0 ") + script(c.script));
        EXPECT_EQ(result.status, c.status) << result.standardError;
        ASSERT_FALSE(result.events.empty());
        // The exit event and the process must report the same status, so a reader of the events
        // alone learns the outcome too.
        EXPECT_EQ(result.events.back()["status"], Value(c.status));
    }
}

TEST_F(HostAppTest, EveryEventCarriesTheTimeSinceStart) {
    const HostRun result = run(jsonArguments("--log-level 0 ") + script("wait 0.3\nhelp\n"));
    // Home, ready, help and exit. Their times may be equal but must not go back, and the first is
    // compared with 0.
    ASSERT_GE(result.events.size(), 4u);
    double previous = 0;
    for (const auto& event : result.events) {
        ASSERT_TRUE(event["time"].isNumber()) << event["event"].textValue();
        EXPECT_GE(event["time"].floatingValue(), previous);
        previous = event["time"].floatingValue();
    }
    const auto help = result.ofKind("help");
    ASSERT_EQ(help.size(), 1u);
    // The 0.3 seconds of the "wait" lie between ready and help, so the difference of their times
    // must be at least that. This ties the times to real waiting and not just to their order.
    EXPECT_GE(help[0]["time"].floatingValue() - result.ofKind("ready")[0]["time"].floatingValue(), 0.3);
}

TEST_F(HostAppTest, VersionIsTheProjectsOwn) {
    const HostRun host = run("--version");
    EXPECT_EQ(host.status, 0);
    // The version line is plain text and not an event, so the test compares the raw captured
    // output, newline included. Host and service are both held to the library's kVersion.
    EXPECT_EQ(test::readFile(dir_ / "stdout.txt"), std::string("zelmora-host ") + kVersion + "\n");
#ifdef ZELMORA_SERVICE_EXE
    int status = -1;
    const std::string out = runCommand(test::shellQuoted(ZELMORA_SERVICE_EXE) + " --version", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::string("zelmora-service ") + kVersion + "\n");
#endif
}

TEST_F(HostAppTest, MalformedDeviceProfileSaysWhereAndWhat) {
    writeFile(dir_ / "syntax.json", "{\n  \"name\": \"Phone\",\n  \"model\": ,\n}\n");
    writeFile(dir_ / "kind.json", R"({"name": "Phone", "screenWidth": "wide"})");
    writeFile(dir_ / "array.json", R"(["name"])");
    struct Case {
        const char* file;
        const char* says;
    };
    // Four stages at which loading can stop: the text is not JSON, a member has the wrong type,
    // the top level is not an object, or the file cannot be read. Each message must also name the
    // file, and no ready event may appear.
    const Case cases[] = {
        {"syntax.json", "line 3, column 12"},
        {"kind.json", "\"screenWidth\" must be a number"},
        {"array.json", "not a JSON object"},
        {"missing.json", "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const HostRun result = run(jsonArguments("--device " + test::shellQuoted((dir_ / c.file).string())));
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.standardError.find(c.says), std::string::npos) << result.standardError;
        EXPECT_NE(result.standardError.find((dir_ / c.file).string()), std::string::npos)
            << result.standardError;
        EXPECT_TRUE(result.ofKind("ready").empty());
    }
}

TEST_F(HostAppTest, TheShippedDeviceProfileLoads) {
    const std::string profile = std::string(ZELMORA_TEST_SOURCE_DIR) + "/../apps/host/devices/iphone6.json";
    // There is no script and the input is empty, so the session ends right after ready; the status
    // shows whether the profile was accepted.
    const HostRun result = run(jsonArguments("--log-level 0 --device " + test::shellQuoted(profile)));
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.ofKind("ready").size(), 1u);
}

TEST_F(HostAppTest, TheHostEntryPointsHaveCommands) {
    // The seventh line lacks the text colour, so "Bonjour" stands where a colour is expected; the
    // eighth carries broken JSON. The other lines must pass without an error event, "clear-text"
    // both with and without a language.
    const HostRun result =
        run(jsonArguments("--log-level 0 ") + script("banner 1e90ff ffffff Bonjour tout le monde\n"
                                                     "until banner 1\n"
                                                     "remove-poll\n"
                                                     "clear-text fr\n"
                                                     "clear-text\n"
                                                     "presence ping {\"n\": 1}\n"
                                                     "banner 1e90ff Bonjour\n"
                                                     "presence ping {oops\n"
                                                     "help\n"));
    const auto banners = result.ofKind("banner");
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0]["text"], Value("Bonjour tout le monde"));
    // The event gives colours in one form, a # and capital digits, however the command wrote them:
    // 1e90ff comes back as #1E90FF.
    EXPECT_EQ(banners[0]["background"], Value("#1E90FF"));
    EXPECT_EQ(banners[0]["textColor"], Value("#FFFFFF"));
    // Only the two malformed lines fail; a presence request without a connection is lost quietly.
    const auto errors = result.ofKind("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0]["message"].textValue().find("banner:"), std::string::npos);
    EXPECT_NE(errors[1]["message"].textValue().find("presence: the data is not JSON"), std::string::npos);
    const auto help = result.ofKind("help");
    ASSERT_EQ(help.size(), 1u);
    std::string listed;
    // Puts the usage lines into one text, so that the start of a usage such as "banner BACKGROUND"
    // can be searched for without fixing the order of the commands or the rest of the line.
    for (const auto& usage : *help[0]["commands"].asArray())
        listed += usage.textValue() + "\n";
    for (const char* command : {"presence ACTION", "remove-poll", "clear-text", "banner BACKGROUND"})
        EXPECT_NE(listed.find(command), std::string::npos) << command;
}

TEST_F(HostAppTest, TheCrashCommandSaysSoBeforeTheAppEnds) {
    // The first word after the command is the exception's name and the rest of the line its
    // reason, spaces included. The crash event has to be written before the process goes down,
    // since no exit event follows.
    const HostRun result = run(jsonArguments("--log-level 0 ") + script("crash Boom the reason\n"));
    EXPECT_NE(result.status, 0);
    const auto crashes = result.ofKind("crash");
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0]["name"], Value("Boom"));
    EXPECT_EQ(crashes[0]["reason"], Value("the reason"));
    EXPECT_TRUE(result.ofKind("exit").empty());
}

TEST_F(HostAppTest, ATemporaryHomeGoesUnlessKept) {
    std::filesystem::create_directories(dir_ / "tmp");
    const std::string inTmp = "TMPDIR=" + test::shellQuoted((dir_ / "tmp").string()) + " ";
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        int status = -1;
        // Starts the host without --home, which jsonArguments would add, and with TMPDIR set for
        // this command alone, so the home the host makes lands in a directory the test can look
        // into. Input from /dev/null ends the session at once.
        runCommand(inTmp + test::shellQuoted(ZELMORA_HOST_EXE) + " --json --network none --log-level 0" +
                       (keep ? " --keep-home" : "") + " </dev/null >" +
                       test::shellQuoted((dir_ / "out.txt").string()),
                   &status);
        EXPECT_EQ(status, 0);
        // The first line of the output is the home event, and it is the only place where the test
        // can learn the generated path. The directory has to sit directly under TMPDIR and to
        // outlive the process only with --keep-home.
        const auto first =
            platform::decodeJson(readFile(dir_ / "out.txt").substr(0, readFile(dir_ / "out.txt").find('\n')));
        ASSERT_TRUE(first);
        ASSERT_EQ((*first)["event"], Value("home"));
        const std::filesystem::path home = (*first)["path"].textValue();
        EXPECT_EQ(home.parent_path(), dir_ / "tmp");
        EXPECT_EQ(std::filesystem::exists(home), keep);
    }
}

TEST_F(HostAppTest, MissingFilesStopTheStart) {
    const std::string missing = test::shellQuoted((dir_ / "missing").string());
    const std::string cases[] = {"--script " + missing, "--bundle " + missing, "--device " + missing};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments);
        const HostRun result = run(jsonArguments(arguments));
        // Leaves the exact status open, because the three options may fail at different stages.
        // What they share is a message with the program's name in front and no ready event.
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.standardError.find("zelmora-host: "), std::string::npos);
        EXPECT_TRUE(result.ofKind("ready").empty());
    }
}

}  // namespace
}  // namespace zelmora

#endif  // ZELMORA_HOST_EXE
