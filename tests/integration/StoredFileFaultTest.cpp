// The library's stored files under real faults, each in a child process: damaged files at start (offline,
// then against the local server), a process killed at seeded moments of a write-heavy run, and a run under a
// file-size limit. Files are read back with plistlib and openssl.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/FileAccessOverride.h"
#include "support/HostFixture.h"
#include "support/HostProcess.h"
#include "support/TestHttpsServer.h"
#include "support/TestHttpsServer.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMImageProduitLoader.h"
#include "zelmora/engagement/ZMLoadImageView.h"
#include "zelmora/engagement/ZMTextManager.h"
#include "zelmora/platform/Bundle.h"
#include "zelmora/platform/Clock.h"
#include "zelmora/platform/Device.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/HttpSession.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/UserDefaults.h"
#include "zelmora/service/AnswerCache.h"
#include "zelmora/service/ZMMD5Addition.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {
namespace {

namespace fs = std::filesystem;
using test::RecordedRequest;
using test::Reply;

constexpr const char* kPicture = "https://images.zelmora.test/pic.png";
constexpr const char* kAppKey = "test-app-key-1234";  // the host configuration's, as HostFixture writes it

// An unset variable and an empty one both read as "", so the callers test for a setting with
// empty().
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A line for the parent, written at once: a kill right after it still leaves it in the pipe.
void tell(const std::string& line) {
    // Line and newline go out in a single write, past any stdio buffer whose contents a SIGKILL
    // would lose. The file-size limit set in writeHeavily does not affect this, since it applies
    // to files and not to a pipe.
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

// ---- the child's side

class ChildDelegate : public ZMWSManagerDelegate, public ZMTextManagerDelegate {
  public:
    // Success and failure set the same flag: the run loop below waits for an ending of any kind,
    // and the parent judges the outcome from the files and the told lines.
    void zmwsFailedDownload(ZMWSManager&) override { callEnded = true; }
    void zmwsFinishedDownload(ZMWSManager&) override { callEnded = true; }
    void textManagerFinishedDownload() override { textEnded = true; }
    void textManagerFailedDownload() override { textEnded = true; }
    bool respondsToFinishedDownload() const override { return true; }
    bool respondsToFailedDownload() const override { return true; }
    bool callEnded = false;
    bool textEnded = false;
};

// Sets up all process-wide state before the library is first used: folders, device, clock, network
// and reachability. useEveryFile and writeHeavily rely on this having run.
void becomeTheHost() {
    // Permission bits must stop this process as they stop an application; made before any thread starts.
    static auto* asAnyUser = new test::WithoutFileAccessOverride();
    (void)asAnyUser;
    platform::Bundle::setMainRoot(env("ZELMORA_FAULT_BUNDLE"));
    platform::HomeFolder::setRoot(env("ZELMORA_FAULT_HOME"));
    platform::DeviceProfile profile = platform::Device::profile();
    profile.systemVersion = "8.4";
    platform::Device::setProfile(profile);
    // The run loop's clock is driven by hand, which is why useEveryFile measures its 30-second
    // limit with steady_clock.
    platform::RunLoop::main().setClock(std::make_shared<platform::ManualClock>());
    // The parent passes a CA file only for online runs, so its presence is the switch. Offline
    // runs still get a port, one that nothing listens on, because std::stoi below would throw on
    // an empty text.
    const bool online = !env("ZELMORA_FAULT_CA").empty();
    platform::NetworkSettings settings;
    settings.serviceDomain = "zelmora.test";
    settings.caFile = env("ZELMORA_FAULT_CA");
    settings.connectTo = {test::connectToFor(std::stoi(env("ZELMORA_FAULT_PORT")))};
    platform::NetworkSettings::set(settings);
    platform::Reachability::setSimulatedStatus(online ? platform::Reachability::Status::ReachableViaWiFi
                                                      : platform::Reachability::Status::NotReachable);
    Zelmora::setZMControllerLogType(1);
}

// Starts the library as an application does and uses every stored file once.
void useEveryFile() {
    // The parent makes a new marker for each run and its server puts it into the answers. A file
    // or text that holds this marker was therefore written in this run and is not left over from
    // an earlier one.
    const std::string marker = env("ZELMORA_FAULT_MARKER");
    auto delegate = std::make_shared<ChildDelegate>();
    Zelmora::sharedInstance();
    ZMTextManager::sharedInstance()->setDelegate(delegate);
    ZMTextManager::setDefaultTextDictionary(std::nullopt);
    auto view = ZMLoadImageView::initWithFrame(platform::Rect::make(0, 0, 30, 30));
    view->loadImageWithUrlString(std::string(kPicture), std::nullopt);
    auto call = std::make_shared<ZMWSSDKManager>();
    // The parent's server answers this call with 503 while it prepares a full home, which leaves
    // the call in the queue; otherwise it answers 200. Forced retry makes the failed call one to
    // be kept.
    call->initWithRest("sdk/retry", delegate, std::nullopt, 7);
    call->setForceRetry(true);
    call->start();
    platform::UserDefaults::standard().set("fault.run", marker);

    const bool online =
        platform::Reachability::simulatedStatus() != platform::Reachability::Status::NotReachable;
    // Reads the saved file itself and compares the marker. A configuration saved by an earlier run
    // is readable too, but its marker differs, so the loop keeps waiting for the new one.
    const auto configured = [&] {
        auto saved = platform::readPropertyListFile(Zelmora::pathToSDKConfiguration());
        return saved && (*saved)["run"] == Value(marker);
    };
    auto& loop = platform::RunLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Offline it is enough that the call, the texts and the picture have each come to an end.
    // Online the picture must also have loaded and the new configuration must be on disk, or the
    // process could exit before those writes.
    while (!(delegate->callEnded && delegate->textEnded && !view->spinner()->isAnimating() &&
             (!online || (view->imageLoaded() && configured())))) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The child goes on and exits normally, so a parent that sees this line also gets the
            // rest of the log.
            tell("stuck");
            break;
        }
        loop.runOnce(0.05);
    }
    loop.runFor(1);  // what the answers set off
    // Writes the defaults before the process ends, so that the marker set above is in the file the
    // parent inspects.
    platform::UserDefaults::standard().synchronize();
    // The parent expects its marker here after an online run. The bundled table holds "from the
    // bundle" under the same key, so the two sources cannot be confused.
    tell("text " + ZMTextManager::stringForKey("a"));
    tell("stat " + std::string(Zelmora::isStatActive() ? "on" : "off"));
}

// Counts processor time and not elapsed time, so the kill falls into the work itself even on a
// busy machine. SIGKILL leaves no chance to flush or clean up, and the handler uses only calls
// that are allowed inside a signal handler.
void killAfterCpuTime(long microseconds) {
    struct sigaction action {};
    action.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
    ::sigaction(SIGPROF, &action, nullptr);
    // The interval stays zero, so the timer fires once. A time of 2500000 microseconds splits into
    // 2 seconds and 500000 microseconds. Zero in both fields would disarm the timer; the parent
    // draws times from 500 upward.
    itimerval timer{};
    timer.it_value.tv_sec = microseconds / 1000000;
    timer.it_value.tv_usec = microseconds % 1000000;
    ::setitimer(ITIMER_PROF, &timer, nullptr);
}

// Writes every kind of stored file over and over, offline; tells the parent each write that returned.
void writeHeavily() {
    // The parent starts each run at a new thousand and a run takes at most 16 steps. Versions
    // therefore keep rising from run to run, and a larger number always means a later write.
    const long first = std::stol(env("ZELMORA_FAULT_FIRST"));
    const int steps = std::stoi(env("ZELMORA_FAULT_STEPS"));
    const auto& facade = test::facadeWithoutConfigurationFetch();
    auto& defaults = platform::UserDefaults::standard();
    // Without ignoring the signal, the first write past the limit would end the process. Ignored,
    // the write fails with an error, and the library has to deal with that.
    if (!env("ZELMORA_FAULT_FSIZE").empty()) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::stoul(env("ZELMORA_FAULT_FSIZE"));
        const rlimit bound{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &bound);
    }
    if (!env("ZELMORA_FAULT_KILL_US").empty())
        killAfterCpuTime(std::stol(env("ZELMORA_FAULT_KILL_US")));
    const std::string padding(300, 'p');
    for (int step = 0; step < steps; ++step) {
        // Step 5 of a run that starts at 1000 writes version 1005 into slot 1. The four slots come
        // round again and again, so later steps replace files that already hold a version.
        const long v = first + step;
        const std::string n = std::to_string(v);
        const std::string slot = std::to_string(step % 4);
        // One queued request per run is enough, as the parent collects them over all the runs and
        // expects each one to survive.
        if (step == 0) {
            ZMWSManager::saveRequest(platform::UrlRequest("https://sdk-testapp.zelmora.test/q/" + n));
            tell("queue " + n);
        }
        // Here and below the write comes first and the line to the parent second. A kill between
        // the two leaves a file newer than what was told, never older, which is why the parent
        // compares with "at least".
        facade->manageGetConf(Value(Dictionary{{"conf", Dictionary{{"TIMEOUT", 30}}}, {"version", v}}));
        tell("config " + n);
        const std::string answer = "{\"version\":" + n + ",\"padding\":\"" + padding + "\"}";
        AnswerCache::store(platform::UrlRequest("https://sdk-testapp.zelmora.test/cache/" + slot),
                           Bytes(answer.begin(), answer.end()));
        tell("cache " + slot + " " + n);
        const std::string picture = "picture " + n + " " + padding;
        // A key of its own each time: a repeated key loses its file when its first entry is evicted.
        ZMImageProduitLoader::sharedLoader()->addImageWithData(Bytes(picture.begin(), picture.end()),
                                                               "picture" + n);
        tell("image " + n);
        // Hands the text manager a finished download that never went over the network, so its
        // normal save path runs offline.
        auto text = std::make_shared<ZMWSSDKManager>();
        text->setResult(Value(Dictionary{{"version", v}, {"padding", padding}}));
        ZMTextManager::sharedInstance()->zmwsFinishedDownload(*text);
        tell("text " + n);
        // set() alone promises nothing about the file, so the line goes out only if synchronize()
        // reports success.
        defaults.set("fault.slot" + slot, v);
        if (defaults.synchronize())
            tell("defaults " + slot + " " + n);
        ZMWSManager::saveRequestWithResult(platform::UrlRequest("https://sdk-testapp.zelmora.test/j/" + n),
                                           Bytes(n.begin(), n.end()), 200, std::nullopt);
        tell("journal " + n);
        // Halfway through, at step 8 of 16, the waiting queue is replayed, so later kills can also
        // land on entries that have just been moved about.
        if (step == steps / 2)
            ZMWSManager::checkZMWSWaiting();  // offline: each entry goes to "1", then back to "0"
    }
    // User and system time added up in microseconds, from the start of the process. The kill timer
    // counts only from when it is armed, so this figure is somewhat larger than what the timer can
    // reach in the same run.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    tell("cpu " + std::to_string(usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec +
                                 usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec));
}

// The DISABLED_ prefix keeps this out of ordinary runs; the parent starts the same program again
// with a filter for exactly this test. Without a mode it skips, which covers someone running all
// disabled tests by hand.
TEST(StoredFileFaultChild, DISABLED_Run) {
    const std::string mode = env("ZELMORA_FAULT_MODE");
    if (mode.empty())
        GTEST_SKIP() << "run by StoredFileFaultTest";
    becomeTheHost();
    // Any mode other than "use" runs the write-heavy loop; the parent passes "churn".
    if (mode == "use")
        useEveryFile();
    else
        writeHeavily();
}

// ---- the parent's side

// Every stored file of a home as the independent readers see it, one JSON object keyed by the path
// inside the home: property lists through plistlib, cache files through openssl, the rest as bytes.
constexpr const char* kInspector = R"PY(
import json, os, plistlib, subprocess, sys
home, key = sys.argv[1], sys.argv[2]
def texts(value, found):
    if isinstance(value, dict):
        for v in value.values(): texts(v, found)
    elif isinstance(value, list):
        for v in value: texts(v, found)
    elif isinstance(value, bytes):
        try: texts(plistlib.loads(value), found)
        except Exception: pass
    elif isinstance(value, str): found.append(value)
    elif isinstance(value, (int, float)) and not isinstance(value, bool): found.append(str(value))
    return found
out = {}
for folder, dirs, files in os.walk(home):
    for name in dirs + files:
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, home)
        if os.path.isdir(path):
            out[rel] = {"kind": "folder"}
            continue
        if name.startswith(".") and name.endswith(".tmp"):
            out[rel] = {"kind": "temporary"}  # a write a kill cut short; the next start removes it
            continue
        data = open(path, "rb").read()
        entry = {"kind": "file", "size": len(data), "text": data.decode("latin-1")}
        if name.endswith(".plist") or "ZMTextManagerSaved" in rel:
            try:
                root = plistlib.loads(data)
                entry["plist"] = texts(root, [])
                if isinstance(root, dict):
                    entry["top"] = {k: str(v) for k, v in root.items() if isinstance(v, (str, int, float))}
            except Exception as e: entry["broken"] = str(e)
        elif "ZMWSSaved" in rel:
            clear = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", "0" * 32,
                                    "-in", path], capture_output=True)
            if len(data) % 16 or clear.returncode: entry["broken"] = "not whole AES blocks"
            else: entry["clear"] = clear.stdout.decode("latin-1")
        out[rel] = entry
print(json.dumps(out))
)PY";

// The key as openssl expects it on the command line: the text's bytes in hex, filled up with zeros
// to 64 digits, the 32 bytes of AES-256. The 17 characters here give 34 digits and 30 zeros. A key
// longer than 32 bytes would make the count below wrap around.
std::string hexKey() {
    std::string hex;
    for (unsigned char c : std::string(kAppKey)) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex + std::string(64 - hex.size(), '0');
}

struct ChildRun {
    int status = -1;
    std::string output;  // the told lines, then the log
    // The newline is part of the search, so "text run-1" is not found in a line that says "text
    // run-12".
    bool told(const std::string& line) const { return output.find(line + "\n") != std::string::npos; }
};

class StoredFileFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        certificates_ = test::createCertificates(certificateDir_.path());
        ASSERT_TRUE(certificates_);
        server_ = std::make_unique<test::TestHttpsServer>(certificates_->server);
        ASSERT_TRUE(server_->start());
        png_ = test::readFile(ZELMORA_TEST_RESOURCE_BUNDLE "/ZMBtnFermer.png");
        test::writeFile(host_.bundle() / "zlmr_strings_fr.json", R"({"a": "from the bundle"})");
        test::writeFile(dir_ / "inspect.py", kInspector);
        // The interpreter itself: a launcher in front of it costs more than the reading, once per kill.
        python_ = test::runCommand("python3 -c 'import sys; print(sys.executable, end=\"\")'");
        // The marker is read anew for each request, so one server serves all the child runs. The
        // lambda uses the fixture's members, which is why TearDown stops the server before they
        // are destroyed.
        server_->setHandler([this](const RecordedRequest& request) {
            const std::string marker = currentMarker();
            if (request.path == "/v4/sdk/configuration/")
                return Reply::text(
                    200,
                    R"({"conf":{"TIMEOUT":20,"COMPONENTS":{"Stat":{"active":1}}},"run":")" + marker + "\"}",
                    "application/json");
            if (request.path == "/v4/sdk/textmanager/")
                return Reply::text(200, R"({"a":")" + marker + "\"}", "application/json");
            if (request.path == "/pic.png")
                return Reply::text(200, png_, "image/png");
            if (request.path == "/v4/sdk/retry/")
                return Reply::text(refuseRetries_ ? 503 : 200, "{}", "application/json");
            // Replayed queue entries such as /q/2000 end here. They get a plain success, and the
            // server's record of requests shows that they arrived.
            return Reply::text(200, "{}", "application/json");
        });
    }
    void TearDown() override { server_->stop(); }

    // Copies the marker under the lock, since the server's handler asks for it while the test may
    // be setting the next one.
    std::string currentMarker() {
        std::lock_guard lock(mutex_);
        return marker_;
    }

    // Runs this same program once as a child and waits for it. Everything the child needs travels
    // in environment variables set in front of the command, so nothing stays behind in the
    // parent's own environment for the next run.
    ChildRun child(const fs::path& home, const std::string& mode, bool online,
                   const std::map<std::string, std::string>& extra = {}) {
        // Static, so the numbers go on rising across all the tests of this process and no marker
        // is used twice.
        static int runs = 0;
        const std::string marker = "run-" + std::to_string(++runs);
        {
            std::lock_guard lock(mutex_);
            marker_ = marker;
        }
        std::string command = "ZELMORA_FAULT_MODE=" + mode + " ZELMORA_FAULT_MARKER=" + marker +
                              " ZELMORA_FAULT_HOME=" + test::shellQuoted(home.string()) +
                              " ZELMORA_FAULT_BUNDLE=" + test::shellQuoted(host_.bundle().string());
        if (online)
            command += " ZELMORA_FAULT_PORT=" + std::to_string(server_->port()) +
                       " ZELMORA_FAULT_CA=" + test::shellQuoted(certificates_->caFile.string());
        else
            command += " ZELMORA_FAULT_PORT=" + std::to_string(test::unusedLocalPort());
        for (const auto& [name, value] : extra)
            command += " " + name + "=" + test::shellQuoted(value);
        // The link is resolved here, in the parent. Left to the shell, /proc/self would mean the
        // shell's own process and not this test program.
        command += " " + test::shellQuoted(fs::read_symlink("/proc/self/exe").string()) +
                   " --gtest_also_run_disabled_tests --gtest_filter=StoredFileFaultChild.DISABLED_Run"
                   " 2>&1";
        ChildRun run;
        run.output = test::runCommand(command, &run.status);
        // Kept for the checks that follow a run; unlike marker_, it is not used by the server's
        // handler and so needs no lock.
        lastMarker_ = marker;
        return run;
    }

    // What the independent readers make of the home's files.
    Value inspect(const fs::path& home) {
        int status = -1;
        const std::string json = test::runCommand(test::shellQuoted(python_) + " " +
                                                      test::shellQuoted((dir_ / "inspect.py").string()) +
                                                      " " + test::shellQuoted(home.string()) + " " + hexKey(),
                                                  &status);
        EXPECT_EQ(status, 0) << json;
        std::optional<Value> decoded = platform::decodeJson(json);
        EXPECT_TRUE(decoded && decoded->isDictionary()) << json;
        // An empty dictionary stands in when nothing decodes. The failure is already recorded
        // above, and callers can still look up paths.
        return decoded ? *decoded : Value(Dictionary{});
    }

    // A home that holds every stored file: started online once, with a refused call in the queue.
    fs::path fullHome(const std::string& name) {
        const fs::path home = dir_ / name;
        // Refusal lasts for this one run: the 503 leaves sdk/retry in the queue, and the next
        // online run over the same home gets 200 for it.
        refuseRetries_ = true;
        const ChildRun run = child(home, "use", true);
        refuseRetries_ = false;
        EXPECT_EQ(run.status, 0) << run.output;
        return home;
    }

    test::HostFixture host_;
    test::TempDir dir_;
    test::TempDir certificateDir_;
    std::optional<test::TestCertificateSet> certificates_;
    std::unique_ptr<test::TestHttpsServer> server_;
    std::string png_;
    std::string python_;
    // Written by the test and read by the server's handler, hence atomic.
    std::atomic<bool> refuseRetries_{false};
    std::mutex mutex_;
    std::string marker_;
    std::string lastMarker_;
};

// The inspector puts all the texts and numbers of a property list into one flat list, so this
// finds a text at any depth. A missing or unreadable file has no such list and gives false.
bool holdsText(const Value& entry, const std::string& text) {
    if (const Array* found = entry["plist"].asArray()) {
        for (const Value& each : *found) {
            if (each.textValue().find(text) != std::string::npos)
                return true;
        }
    }
    return false;
}

// The one file of a folder that is no temporary file; empty when there is none or more than one.
std::string onlyFileIn(const fs::path& folder) {
    std::string found;
    // With an error code a missing folder ends the loop at once and gives "", where the other form
    // would throw. The callers then build a path that ends in "/", which the damage test asserts
    // against.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (platform::isTemporaryStoredFileName(name))
            continue;
        if (!found.empty())
            return "";
        found = name;
    }
    return found;
}

// ---- damaged files

struct StoredFile {
    const char* label;
    // A function and not a fixed text, because some names are known only once the home exists. The
    // answer cache, pictures and queue entries are looked up as the single file in their folder.
    std::function<std::string(const fs::path& home)> path;  // inside the home
    // Whether the run against the server leaves a whole file there again (not for queue entries, which
    // are skipped and left as they are).
    bool rewritten;
};

const std::vector<StoredFile>& storedFiles() {
    static const std::vector<StoredFile> files = {
        {"saved configuration",
         [](const fs::path&) { return std::string("Library/sdk_configuration.plist"); }, true},
        {"host configuration copy", [](const fs::path&) { return std::string("Library/ZMConfig.plist"); },
         true},
        {"answer cache copy",
         [](const fs::path& home) { return "Library/ZMWSSaved/" + onlyFileIn(home / "Library/ZMWSSaved"); },
         true},
        {"text table copy",
         [](const fs::path&) {
             return std::string("Library/Caches/ZMTextManagerSaved/zlmr_strings_fr.json");
         },
         true},
        {"cached picture",
         [](const fs::path& home) {
             return "Library/Caches/ZMSavedImages/" + onlyFileIn(home / "Library/Caches/ZMSavedImages");
         },
         true},
        {"user defaults",
         [](const fs::path&) { return std::string("Library/Preferences/com.zelmora.tests.plist"); }, true},
        {"call journal",
         [](const fs::path&) { return std::string("Library/ZMWSFinished/ZMWSFinished.plist"); }, true},
        {"queue entry",
         [](const fs::path& home) {
             return "Library/ZMWSWaiting/" + onlyFileIn(home / "Library/ZMWSWaiting");
         },
         false},
    };
    return files;
}

struct Damage {
    const char* label;
    std::function<void(const fs::path& file)> apply;
};

// googletest finds this overload through the type and prints the label; without it a failure would
// show the bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.label;
}

class DamagedStoredFileTest : public StoredFileFaultTest, public ::testing::WithParamInterface<Damage> {};

// Takes one kind of damage and applies it to each stored file in turn. Each file gets a fresh copy
// of the same healthy home, so the damages do not add up and a failure points to one file.
TEST_P(DamagedStoredFileTest, NeitherStopsTheLibraryNorStaysInTheWay) {
    const fs::path baseline = fullHome("baseline");
    for (const StoredFile& stored : storedFiles()) {
        SCOPED_TRACE(stored.label);
        const fs::path home = dir_ / stored.label;
        fs::copy(baseline, home, fs::copy_options::recursive);
        // The name is looked up before the damage is done, and the same relative path is used
        // again to find the file in the inspection afterwards.
        const std::string relative = stored.path(home);
        ASSERT_FALSE(relative.ends_with("/")) << "no such file in the home";
        GetParam().apply(home / relative);

        // Offline first, when no server can supply a replacement and the library has to manage
        // with what is left. The online run then shows that the damaged file does not block a new
        // one.
        const ChildRun offline = child(home, "use", false);
        EXPECT_EQ(offline.status, 0) << offline.output;
        EXPECT_FALSE(offline.told("stuck")) << offline.output;
        const ChildRun online = child(home, "use", true);
        EXPECT_EQ(online.status, 0) << online.output;
        EXPECT_FALSE(online.told("stuck")) << online.output;
        EXPECT_TRUE(online.told("text " + lastMarker_)) << online.output;

        const Value files = inspect(home);
        const Value& file = files[relative];
        if (stored.rewritten) {
            // One light-level line said what was ignored or set aside.
            const std::string said = offline.output + online.output;
            const std::string where = (home / relative).string();
            EXPECT_TRUE(said.find(where + " cannot be used") != std::string::npos ||
                        said.find(where + " was a folder: set aside") != std::string::npos ||
                        said.find(where + " cannot be read as a list of calls: set aside") !=
                            std::string::npos)
                << said;
            // The kind matters for the damage that puts a folder in the file's place. Size and
            // readability together rule out an empty or half-written replacement.
            EXPECT_EQ(file["kind"], Value("file")) << file.description();
            EXPECT_TRUE(file["broken"].isNull()) << file.description();
            EXPECT_NE(file["size"].integerValue(), 0) << file.description();
        }
        // The journal takes this run's calls again.
        EXPECT_TRUE(holdsText(files["Library/ZMWSFinished/ZMWSFinished.plist"], lastMarker_))
            << files["Library/ZMWSFinished/ZMWSFinished.plist"].description();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachDamage, DamagedStoredFileTest,
    ::testing::Values(
        Damage{"CutToHalf",
               [](const fs::path& f) {
                   // Whole-number division: a file of 301 bytes keeps its first 150.
                   const std::string whole = test::readFile(f);
                   test::writeFile(f, whole.substr(0, whole.size() / 2));
               }},
        Damage{"RandomBytes",
               [](const fs::path& f) {
                   // A fixed seed gives the same bytes on every run. Their 300 bytes are 18 AES
                   // blocks and 12 bytes over, so as a cache file they cannot be a whole encrypted
                   // text.
                   std::mt19937 random(7);
                   std::string bytes(300, '\0');
                   for (char& c : bytes)
                       c = static_cast<char>(random());
                   test::writeFile(f, bytes);
               }},
        Damage{"Empty", [](const fs::path& f) { test::writeFile(f, ""); }},
        Damage{"AFolderInItsPlace",
               [](const fs::path& f) {
                   // The folder gets a folder inside it, so it is not empty and a plain rmdir or a
                   // rename over it fails.
                   fs::remove(f);
                   fs::create_directories(f / "inside");
               }},
        // The children give up the capabilities that let root read anyway, so this holds as root too.
        Damage{"NoReadPermission", [](const fs::path& f) { ::chmod(f.c_str(), 0); }}),
    [](const ::testing::TestParamInfo<Damage>& row) { return std::string(row.param.label); });

// ---- kills and a file-size limit

// The number that follows the prefix in the text; -1 when there is none.
long numberAfter(const std::string& text, const std::string& prefix) {
    // Finds the first occurrence and reads digits until something else follows. With the prefix
    // "/q/", a text that ends in /q/1003 gives 1003.
    const std::size_t at = text.find(prefix);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + prefix.size());
}

// Compares the versions as numbers, so 10000 counts as newer than 9000, which a comparison of the
// texts would get wrong.
long largestAfter(const Value& entry, const std::string& prefix) {
    long largest = -1;
    if (const Array* found = entry["plist"].asArray()) {
        for (const Value& each : *found)
            largest = std::max(largest, numberAfter(each.textValue(), prefix));
    }
    return largest;
}

// What the child said it had written, the newest version of each.
using Facts = std::map<std::string, long>;

void addFacts(const std::string& output, Facts& facts) {
    std::size_t from = 0;
    // Takes complete lines only; a piece without its newline at the end of the output is left out.
    for (std::size_t at; (at = output.find('\n', from)) != std::string::npos; from = at + 1) {
        const std::string line = output.substr(from, at - from);
        // The last space divides name and version: "cache 3 1003" becomes the fact "cache 3" with
        // 1003, and "config 1003" the fact "config". Log lines share this output. Most have no
        // number at the end and drop out below, and a name that no check knows is ignored later.
        const std::size_t last = line.rfind(' ');
        if (last == std::string::npos || line.starts_with("cpu "))
            continue;
        const long version = std::atol(line.c_str() + last + 1);
        if (version > 0) {
            // A new name starts at 0, and the maximum keeps the newest version across all the runs
            // added so far.
            long& kept = facts[line.substr(0, last)];
            kept = std::max(kept, version);
        }
    }
}

// Cache files are named after the MD5 of the request's URL, so the parent can work out each slot's
// file without asking the child.
std::string cacheFile(const std::string& slot) {
    return "Library/ZMWSSaved/" + *MD5("https://sdk-testapp.zelmora.test/cache/" + slot);
}

// Every file parses or decrypts, and holds at least what the child last said it wrote there.
void expectWholeAndNothingLost(const Value& files, const Facts& facts) {
    for (const auto& [path, entry] : *files.asDictionary())
        EXPECT_TRUE(entry["broken"].isNull()) << path << " " << entry.description();
    for (const auto& [what, version] : facts) {
        SCOPED_TRACE(what);
        // "cache 3" and "defaults 3" both give "3". For a name without a space the search fails,
        // the added 1 wraps to 0 and the whole name is taken, which the branches for those names
        // do not use.
        const std::string slot = what.size() > 2 ? what.substr(what.find(' ') + 1) : "";
        if (what == "config") {
            EXPECT_GE(
                std::atol(files["Library/sdk_configuration.plist"]["top"]["version"].textValue().c_str()),
                version);
        } else if (what == "text") {
            EXPECT_GE(
                std::atol(files["Library/Caches/ZMTextManagerSaved/zlmr_strings_fr.json"]["top"]["version"]
                              .textValue()
                              .c_str()),
                version);
        } else if (what == "journal") {
            EXPECT_GE(largestAfter(files["Library/ZMWSFinished/ZMWSFinished.plist"], "/j/"), version);
        } else if (what.starts_with("cache ")) {
            EXPECT_GE(numberAfter(files[cacheFile(slot)]["clear"].textValue(), "\"version\":"), version);
        } else if (what == "image") {
            // Older ones may have been evicted; each one there is whole.
            EXPECT_EQ(
                files["Library/Caches/ZMSavedImages/picture" + std::to_string(version) + ".png"]["kind"],
                Value("file"));
            for (const auto& [path, entry] : *files.asDictionary()) {
                const std::string text = entry["text"].textValue();
                if (path.starts_with("Library/Caches/ZMSavedImages/picture")) {
                    // Each picture ends in 300 letters p, so one that was cut short anywhere would
                    // not end this way.
                    EXPECT_TRUE(text.ends_with(std::string(300, 'p'))) << path << " " << text;
                }
            }
        } else if (what.starts_with("defaults ")) {
            EXPECT_GE(
                std::atol(files["Library/Preferences/com.zelmora.tests.plist"]["top"]["fault.slot" + slot]
                              .textValue()
                              .c_str()),
                version);
        }
    }
}

// The versions in the lines the child told that begin with the prefix.
std::vector<long> told(const std::string& output, const std::string& prefix) {
    std::vector<long> versions;
    std::size_t from = 0;
    for (std::size_t at; (at = output.find('\n', from)) != std::string::npos; from = at + 1) {
        // Looks at the start of the line, so the same words in the middle of a log line do not
        // count.
        if (output.compare(from, prefix.size(), prefix) == 0)
            versions.push_back(std::atol(output.c_str() + from + prefix.size()));
    }
    return versions;
}

// The versions of the queued requests that the files hold.
std::vector<long> queuedVersions(const Value& files) {
    std::vector<long> versions;
    for (const auto& [path, entry] : *files.asDictionary()) {
        // Entries still under a temporary name have another kind and are passed over. An entry for
        // a request other than /q/, such as the refused sdk/retry, adds -1, which matches no
        // queued version.
        if (path.starts_with("Library/ZMWSWaiting/") && entry["kind"] == Value("file"))
            versions.push_back(largestAfter(entry, "/q/"));
    }
    return versions;
}

bool holdsNoTemporaryFile(const Value& files) {
    for (const auto& [path, entry] : *files.asDictionary()) {
        if (platform::isTemporaryStoredFileName(fs::path(path).filename().string())) {
            ADD_FAILURE() << "left behind: " << path;
            return false;
        }
    }
    return true;
}

// A folder in memory where the system has one: a kill needs no flush to disk, and fifty runs of flushed
// writes would cost a minute.
class MemoryFolder {
  public:
    MemoryFolder() {
        // mkdtemp writes the name it chose into this buffer, so the pattern has to be a string
        // that may be changed. If it fails, path_ stays empty and the test works in its ordinary
        // folder.
        std::string pattern = "/dev/shm/zelmora-faults-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~MemoryFolder() {
        // With an error code the removal does not throw, which it must not do in a destructor.
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST_F(StoredFileFaultTest, AKillAtAnyMomentOfAWriteHeavyRunLosesNothingWritten) {
    const MemoryFolder memory;
    const fs::path home = memory.path().empty() ? fullHome("home") : memory.path() / "home";
    if (!memory.path().empty()) {
        fs::copy(fullHome("baseline"), home, fs::copy_options::recursive);
    }
    const std::map<std::string, std::string> churn = {{"ZELMORA_FAULT_STEPS", "16"}};
    auto withFirst = [&](long first, std::optional<long> killAfter) {
        auto extra = churn;
        extra["ZELMORA_FAULT_FIRST"] = std::to_string(first);
        if (killAfter)
            extra["ZELMORA_FAULT_KILL_US"] = std::to_string(*killAfter);
        return extra;
    };
    // Both collections grow over all the runs, and so does the home. After each kill the files
    // must therefore still hold what earlier runs wrote, not just the last one.
    Facts facts;
    std::vector<long> queued;
    // One whole run tells how much processor time the writes take; the kills fall inside that span.
    const ChildRun whole = child(home, "churn", false, withFirst(1000, std::nullopt));
    ASSERT_EQ(whole.status, 0) << whole.output;
    addFacts(whole.output, facts);
    queued = told(whole.output, "queue ");
    const long span = numberAfter(whole.output, "cpu ");
    ASSERT_GT(span, 0) << whole.output;

    std::mt19937 seeds(20240917);
    int kills = 0;
    for (long run = 2; kills < 50 && run < 100; ++run) {
        // With a span of 40000 microseconds the moments lie between 500 and 32000. Staying below
        // the full span makes it likely that the timer fires before the run is over.
        const long moment = std::uniform_int_distribution<long>(500, span * 8 / 10)(seeds);
        const ChildRun killed = child(home, "churn", false, withFirst(run * 1000, moment));
        // Adds 1 when the child did not end normally. A run that finished before its timer fired
        // counts for nothing, so the loop allows up to 98 tries for 50 kills.
        kills += killed.status != 0;
        addFacts(killed.output, facts);
        SCOPED_TRACE("killed after " + std::to_string(moment) + " us");
        const Value files = inspect(home);
        expectWholeAndNothingLost(files, facts);
        // The runs are offline, so no queued request can have been sent. Each version told so far
        // has to be in the folder, including those of runs long before.
        const std::vector<long> versions = queuedVersions(files);
        for (long version : told(killed.output, "queue "))
            queued.push_back(version);
        for (long version : queued)
            EXPECT_NE(std::find(versions.begin(), versions.end(), version), versions.end())
                << "/q/" << version;
        // Later runs build on the same home, so going on would only repeat the same loss in each
        // of them.
        if (HasFailure())
            return;
    }
    EXPECT_GE(kills, 50);

    // The next start sends every queued request, also those a kill caught mid-replay, and cleans up.
    const ChildRun next = child(home, "use", true);
    EXPECT_EQ(next.status, 0) << next.output;
    // The server's record holds all the paths it was asked for, and each queued version has to be
    // among them. A child that stopped at its first failed call would leave some of them out.
    std::vector<std::string> sent;
    for (const RecordedRequest& request : server_->requests())
        sent.push_back(request.path);
    for (long version : queued)
        EXPECT_NE(std::find(sent.begin(), sent.end(), "/q/" + std::to_string(version)), sent.end())
            << version;
    EXPECT_TRUE(holdsNoTemporaryFile(inspect(home)));
}

TEST_F(StoredFileFaultTest, AFileSizeLimitLeavesEveryFileThatExistedWhole) {
    const fs::path baseline = fullHome("baseline");
    const Value before = inspect(baseline);
    // Each limit gets its own copy of the home. A picture of this run is 313 bytes long, so limits
    // of 0 and 100 stop it and 700 lets it through; the range covers files that fit and files that
    // do not.
    for (const long limit : {0L, 100L, 700L, 4096L, 20000L}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const fs::path home = dir_ / ("limit-" + std::to_string(limit));
        fs::copy(baseline, home, fs::copy_options::recursive);
        const ChildRun run = child(home, "churn", false,
                                   {{"ZELMORA_FAULT_STEPS", "8"},
                                    {"ZELMORA_FAULT_FIRST", "1000"},
                                    {"ZELMORA_FAULT_FSIZE", std::to_string(limit)}});
        EXPECT_EQ(run.status, 0) << run.output;
        const Value after = inspect(home);
        // Goes by the files that were there before the run. Ones that the run would have added may
        // be missing, since the limit can stop them from being created.
        for (const auto& [path, entry] : *before.asDictionary()) {
            if (entry["kind"] != Value("file"))
                continue;
            SCOPED_TRACE(path);
            const Value& now = after[path];
            ASSERT_EQ(now["kind"], Value("file")) << now.description();
            EXPECT_TRUE(now["broken"].isNull()) << now.description();
            // With a limit of 0 no file can take a single byte, so the old content has to be
            // exactly the same. The inspector reads the bytes as Latin-1, one character for each,
            // so equal texts mean equal bytes.
            if (limit == 0) {
                EXPECT_EQ(now["text"], entry["text"]);
            }
        }
        // Nothing that was written is damaged either (the writes themselves cannot tell the child whether
        // they went through).
        expectWholeAndNothingLost(after, Facts{});
        // The child ended normally here, so a write that failed must also have removed its own
        // temporary file.
        EXPECT_TRUE(holdsNoTemporaryFile(after));
    }
}

}  // namespace
}  // namespace zelmora
