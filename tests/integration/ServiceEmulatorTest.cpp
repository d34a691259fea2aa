// The service emulator as the demo and the host tests use it: a child process answering over real TLS from a
// scenario file, logging each request, speaking the presence protocol and stopping cleanly.
#ifdef ZELMORA_SERVICE_EXE

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/EmulatorProcess.h"
#include "support/TempDir.h"
#include "support/TestHttpsServer.h"
#include "zelmora/platform/HttpSession.h"
#include "zelmora/platform/Json.h"
#include "zelmora/service/ZMBase64.h"

namespace zelmora::test {
namespace {

using platform::HttpSession;
using platform::UrlRequest;

constexpr double kWait = 20;  // upper bound for things that take milliseconds

// What one exchange left behind. The status stays 0 when no response arrived. A fetch that times
// out returns a default Fetched, with status 0 and no error, after it has recorded a test failure.
struct Fetched {
    int status = 0;
    std::string body;
    HeaderFields headerFields;
    std::optional<platform::Error> error;

    // Names are compared without regard to case, as HTTP treats them, and the first match wins if
    // a name repeats. The pointer leads into headerFields, so it lasts no longer than this
    // Fetched. It is nullptr for an absent field, which the tests assert against before they read
    // the value.
    const std::string* header(const std::string& name) const {
        for (const auto& field : headerFields) {
            if (strcasecmp(field.first.c_str(), name.c_str()) == 0) {
                return &field.second;
            }
        }
        return nullptr;
    }
    // A body that does not decode becomes a default Value, so a bad answer shows up as failed
    // expectations on its members.
    Value json() const { return platform::decodeJson(body, {true}).value_or(Value()); }
};

class ServiceEmulatorTest : public ::testing::Test {
  protected:
    // Starts the emulator on a scenario given as JSON text (empty: the default scenario).
    std::unique_ptr<EmulatorProcess> start(const std::string& scenario = {},
                                           EmulatorProcess::Options options = {}) {
        // An empty scenario leaves options.scenario as the caller set it. The counter gives
        // scenario-1.json, then scenario-2.json, so a second emulator in the same test does not
        // write over the first one's file.
        if (!scenario.empty()) {
            options.scenario = dir_ / ("scenario-" + std::to_string(++scenarios_) + ".json");
            writeFile(options.scenario, scenario);
        }
        // EXPECT_TRUE records a failed start together with its reason but cannot end the calling
        // test. Callers therefore repeat the check with ASSERT_TRUE before they use the emulator.
        auto emulator = std::make_unique<EmulatorProcess>(std::move(options));
        EXPECT_TRUE(emulator->started()) << emulator->error();
        return emulator;
    }

    static Fetched fetch(const EmulatorProcess& emulator, const std::string& url,
                         const std::string& method = "GET", const HeaderFields& fields = {},
                         const std::string& body = {}) {
        platform::NetworkSettings settings;
        settings.caFile = emulator.caFile();
        settings.connectTo = {"::127.0.0.1:" + std::to_string(emulator.httpsPort())};
        platform::NetworkSettings::set(settings);

        UrlRequest request(url);
        request.setHttpMethod(method);
        for (const auto& [name, value] : fields) {
            request.setHeaderField(name, value);
        }
        request.setBody(Bytes(body.begin(), body.end()));
        // The callback holds its own share of the promise. If the wait below runs out and this
        // function returns, a late answer still finds a live promise to fill. The shared pointer
        // also keeps the lambda copyable, which a promise captured by value would not.
        auto promise = std::make_shared<std::promise<Fetched>>();
        auto future = promise->get_future();
        auto task = HttpSession::shared()->dataTask(
            request, [promise](Bytes bytes, std::optional<platform::HttpResponse> response,
                               std::optional<platform::Error> error) {
                Fetched fetched;
                fetched.body.assign(bytes.begin(), bytes.end());
                if (response) {
                    fetched.status = response->statusCode;
                    fetched.headerFields = response->headerFields;
                }
                fetched.error = std::move(error);
                promise->set_value(std::move(fetched));
            });
        task->resume();
        // The bounded wait comes before get(), which would block without limit if the callback
        // never came.
        if (future.wait_for(std::chrono::duration<double>(kWait)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer from " << url;
            return {};
        }
        return future.get();
    }

    // Runs a Python script (an independent client) with arguments; its standard output decoded as JSON.
    Value runPython(const std::string& script, const std::string& arguments) {
        // Each call writes over probe.py, which works because runCommand has returned before the
        // next script is written. The script has to print exactly one JSON text, since the whole
        // output is decoded at once. A script that raises an exception exits with a status other
        // than 0 and is reported with its output.
        std::filesystem::path file = dir_ / "probe.py";
        writeFile(file, script);
        int status = -1;
        std::string output = runCommand("python3 " + file.string() + " " + arguments, &status);
        EXPECT_EQ(status, 0) << output;
        auto decoded = platform::decodeJson(output);
        EXPECT_TRUE(decoded) << output;
        return decoded.value_or(Value());
    }

    // Belongs to the fixture and so outlives the emulators, which are locals of the test bodies:
    // scenario files and logs are still there while a child runs.
    TempDir dir_;
    int scenarios_ = 0;
};

const std::string kSdk = "https://sdk-testapp.zelmora.test/v4/";

TEST_F(ServiceEmulatorTest, DefaultConfigurationSwitchesEveryComponentOn) {
    auto emulator = start();
    ASSERT_TRUE(emulator->started());
    EXPECT_EQ(emulator->domain(), "zelmora.test");
    EXPECT_TRUE(std::filesystem::exists(emulator->caFile()));

    Fetched answer = fetch(*emulator, kSdk + "sdk/configuration/");
    ASSERT_FALSE(answer.error) << answer.error->localizedDescription;
    EXPECT_EQ(answer.status, 200);
    ASSERT_NE(answer.header("Content-Type"), nullptr);
    EXPECT_EQ(*answer.header("Content-Type"), "application/json; charset=utf-8");
    // A copy, because json() returns a temporary that is gone after this statement. The reference
    // to COMPONENTS below points into this copy.
    Value conf = answer.json()["conf"];
    EXPECT_EQ(conf["TIMEOUT"].integerValue(), 30);
    EXPECT_EQ(conf["ANALYTICS_KEY"].textValue(), "demo-analytics");
    const Value& components = conf["COMPONENTS"];
    struct Switch {
        const char* name;
        bool active;
    };
    // Naming Switch on the first entry gives the compiler the element type of the list; bare
    // braces alone could not be deduced. Location is the one component expected to be off.
    for (Switch s : {Switch{"Dialog", true},
                     {"Note", true},
                     {"Device", true},
                     {"Location", false},
                     {"Ad", true},
                     {"Poll", true},
                     {"Push", true},
                     {"Crash", true},
                     {"Online", true},
                     {"NetworkQuality", true},
                     {"Stat", true}}) {
        SCOPED_TRACE(s.name);
        // Location has to be present as a dictionary too, so a missing component cannot pass for
        // one that is switched off.
        ASSERT_TRUE(components[s.name].isDictionary());
        EXPECT_EQ(components[s.name]["active"].truthValue(), s.active);
    }
    EXPECT_EQ(components["Online"]["display"].textValue(), "screen");
    EXPECT_TRUE(components["Online"].contains("retryafter"));
    EXPECT_TRUE(components["Note"]["conf"]["isActive"].truthValue());

    // One ad, so the demo shows the same one on every run.
    Value ads = fetch(*emulator, kSdk + "sdk/ad/?lat=0&lng=0&tag=HOME").json();
    // The count is asserted first because the checks below, and the last fetch of the test, read
    // the ad at index 0.
    ASSERT_EQ(ads.count(), 1u);
    EXPECT_EQ(ads[0]["httporimg"].textValue(), "HTML");
    EXPECT_EQ(ads[0]["url"].textValue(), "https://testapp.zelmora.test/static/ad.html");
    // A scenario's image ad finds a real PNG on the plain host.
    Fetched picture = fetch(*emulator, "https://testapp.zelmora.test/static/ad.png");
    EXPECT_EQ(picture.status, 200);
    // The script walks the PNG by its layout: 8 signature bytes, then chunks of a 4-byte length, a
    // 4-byte kind, the data and a 4-byte CRC over kind and data. The header chunk starts at 8 and
    // holds 13 bytes, so the next one starts at 8 + 12 + 13 = 33. Width and height are the first
    // fields of its data, at bytes 16 to 23.
    writeFile(dir_ / "ad.png", picture.body);
    Value png = runPython(R"(
import json, struct, sys, zlib
data = open(sys.argv[1], "rb").read()
width, height = struct.unpack(">II", data[16:24])
chunks, at = [], 8
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    crc_ok = zlib.crc32(data[at + 4:at + 8 + length]) == struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
    chunks.append([kind.decode(), crc_ok])
    at += 12 + length
print(json.dumps({"signature": data[:8] == b"\x89PNG\r\n\x1a\n", "size": [width, height], "chunks": chunks}))
)",
                          (dir_ / "ad.png").string());
    EXPECT_TRUE(png["signature"].truthValue());
    EXPECT_EQ(png["size"][0].integerValue(), 320);
    EXPECT_EQ(png["size"][1].integerValue(), 480);
    for (const Value& chunk : *png["chunks"].asArray()) {
        EXPECT_TRUE(chunk[1].truthValue()) << chunk[0].textValue();
    }
    // A picture cut off at a chunk boundary would still pass the CRC checks; the closing chunk
    // shows that it is complete.
    EXPECT_EQ(png["chunks"][png["chunks"].count() - 1][0].textValue(), "IEND");
    EXPECT_EQ(fetch(*emulator, ads[0]["url"].textValue()).status, 200);
}

TEST_F(ServiceEmulatorTest, ErrorScenarioAnswersTheMaintenanceError) {
    // Reads the scenario file from the source tree, not a copy written here, so a change to that
    // file is tested as well.
    auto emulator = start(
        readFile(std::filesystem::path(ZELMORA_TEST_SOURCE_DIR) / "../apps/service/scenarios/error.json"));
    ASSERT_TRUE(emulator->started());
    Value error = fetch(*emulator, kSdk + "sdk/configuration/").json()["error"];
    EXPECT_EQ(error["code"].integerValue(), 12);
    EXPECT_EQ(error["message"].textValue(), "Service en maintenance");
}

TEST_F(ServiceEmulatorTest, LegacyAnswersCarryEveryTextInBase64) {
    // Each parameter value travels in Base64: getnote goes as Z2V0bm90ZQ==. The emulator has to
    // decode the action to find its answer, which the second scenario below names "legacy
    // getnote".
    const std::string query = "/?key=" + ZMBase64::encodeStringToB64("test-app-key-1234") +
                              "&deviceuid=" + ZMBase64::encodeStringToB64("0123") +
                              "&format=" + ZMBase64::encodeStringToB64("json") +
                              "&action=" + ZMBase64::encodeStringToB64("getnote");
    {
        // The inner block destroys this emulator before the second one, with a scenario of its
        // own, is started.
        auto emulator = start();
        ASSERT_TRUE(emulator->started());
        Value note = fetch(*emulator, "https://testapp.zelmora.test" + query).json();
        ASSERT_TRUE(note.isDictionary());
        for (const auto& [key, value] : *note.asDictionary()) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(ZMBase64::base64toString(value.textValue()).has_value());
        }
        EXPECT_EQ(ZMBase64::base64toString(note["isActive"].textValue()), "1");
        EXPECT_EQ(ZMBase64::base64toString(note["urlNote"].textValue()),
                  "https://testapp.zelmora.test/static/rate.html");
    }
    // Texts are encoded at any depth, inside lists and nested objects too, while numbers and
    // booleans pass unchanged. The é is the two UTF-8 bytes C3 A9 and becomes "w6k="; an empty
    // text stays empty.
    auto emulator = start(R"({"legacy getnote": {"json":
        {"texte": "é", "n": 5, "vrai": true, "liste": ["a", {"k": "v"}], "vide": ""}}})");
    ASSERT_TRUE(emulator->started());
    Value note = fetch(*emulator, "https://testapp.zelmora.test" + query).json();
    EXPECT_EQ(note["texte"].textValue(), "w6k=");
    // Whole Values are compared here, so a number sent as text would not match.
    EXPECT_EQ(note["n"], Value(5));
    EXPECT_EQ(note["vrai"], Value(true));
    EXPECT_EQ(note["liste"][0].textValue(), "YQ==");
    EXPECT_EQ(note["liste"][1]["k"].textValue(), "dg==");
    EXPECT_EQ(note["vide"].textValue(), "");
}

TEST_F(ServiceEmulatorTest, SequencesRepeatTheirLastAnswerAndUnknownRequestsGetAnEmpty404) {
    auto emulator = start(R"({
        "GET /v4/sdk/poll/": [
            {"json": [1]},
            {"status": 503, "body": "down", "headers": {"Retry-After": "1"}},
            {"status": 201, "json": {"last": true}}
        ],
        "GET /v4/sdk/dialog/": {"drop": true}
    })");
    ASSERT_TRUE(emulator->started());
    struct Expected {
        std::string url;
        int status;
        std::string body;
    };
    // The order matters, because the emulator moves one answer forward with each poll request. The
    // fourth request finds the list used up and gets the last answer again. The request to the
    // plain host also gets 201 and not "[1]", so both forms of the path share one position.
    const Expected sequence[] = {
        {kSdk + "sdk/poll/", 200, "[1]"},
        {kSdk + "sdk/poll/", 503, "down"},
        {kSdk + "sdk/poll/", 201, R"({"last":true})"},
        {kSdk + "sdk/poll/", 201, R"({"last":true})"},
        // The plain host, without the prefix, is served by the same answers.
        {"https://testapp.zelmora.test/sdk/poll/", 201, R"({"last":true})"},
        {kSdk + "sdk/unknown/", 404, ""},
        {kSdk + "sdk/poll", 404, ""},  // paths keep their closing "/"
    };
    for (const Expected& expected : sequence) {
        SCOPED_TRACE(expected.url);
        Fetched answer = fetch(*emulator, expected.url);
        ASSERT_FALSE(answer.error) << answer.error->localizedDescription;
        EXPECT_EQ(answer.status, expected.status);
        // The comparison is byte for byte: the scenario writes a space after the colon, and the
        // answer comes without it. For the unknown paths it proves that the 404 carries no text.
        EXPECT_EQ(answer.body, expected.body);
        if (expected.status == 503) {
            ASSERT_NE(answer.header("Retry-After"), nullptr);
            EXPECT_EQ(*answer.header("Retry-After"), "1");
        }
    }
    // A dropped request gives no HTTP status at all, so it reaches the client as an error.
    EXPECT_TRUE(fetch(*emulator, kSdk + "sdk/dialog/").error);
}

TEST_F(ServiceEmulatorTest, RequestsLogKeepsEachRequestAsOnTheWire) {
    EmulatorProcess::Options options;
    options.requestsLog = dir_ / "requests.jsonl";
    auto emulator = start({}, options);
    ASSERT_TRUE(emulator->started());
    Fetched answer = fetch(*emulator, kSdk + "sdk/stat/?type=push", "POST",
                           {{"Accept", "application/json"},
                            {"X-ZM-OS", "iOS"},
                            {"X-ZM-Key", "test-app-key-1234"},
                            {"Content-Type", "application/x-www-form-urlencoded"}},
                           "id=12&action=open%20%C3%A9");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "true");
    // The length 3 is given explicitly because the zero byte would otherwise end the literal. The
    // byte FF is not valid UTF-8, so this body cannot be logged as JSON text.
    fetch(*emulator, "https://testapp.zelmora.test/sdk/crash/", "POST", {}, std::string("\xff\x00z", 3));

    // Python turns the log, one JSON object per line, into a single array that decodeJson can
    // take. The emulator is still running at this point, so the test relies on a line being in the
    // file once its answer has arrived.
    Value lines = runPython(R"(
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
print(json.dumps(lines))
)",
                            options.requestsLog.string());
    ASSERT_EQ(lines.count(), 2u);
    const Value& post = lines[0];
    EXPECT_EQ(post["method"].textValue(), "POST");
    EXPECT_EQ(post["host"].textValue(), "sdk-testapp.zelmora.test");
    EXPECT_EQ(post["path"].textValue(), "/v4/sdk/stat/");
    EXPECT_EQ(post["query"].textValue(), "type=push");
    EXPECT_EQ(post["body"].textValue(), "id=12&action=open%20%C3%A9");
    std::vector<std::string> names;
    for (const Value& field : *post["headers"].asArray()) {
        ASSERT_EQ(field.count(), 2u);
        names.push_back(field[0].textValue());
    }
    // The caller's fields keep their order and spelling, between the Host and Content-Length that
    // the client adds itself. X-ZM-Key is therefore at index 3, which the next check uses.
    std::vector<std::string> expected = {"Host",     "Accept",       "X-ZM-OS",
                                         "X-ZM-Key", "Content-Type", "Content-Length"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(post["headers"][3][1].textValue(), "test-app-key-1234");

    const Value& binary = lines[1];
    EXPECT_EQ(binary["host"].textValue(), "testapp.zelmora.test");
    // The bytes FF 00 7A are logged as "/wB6" under a key of their own, so a reader can tell
    // encoded bodies from plain ones by the key.
    EXPECT_FALSE(binary.contains("body"));
    EXPECT_EQ(binary["bodyBase64"].textValue(), "/wB6");
}

// A presence client in Python: frames with lengths in UTF-16 code units, counted independently.
const char* const kPresenceProbe = R"(
import json, socket, sys

def frame(obj):
    text = json.dumps(obj, ensure_ascii=False)
    return (str(len(text.encode("utf-16-le")) // 2) + "#" + text).encode("utf-8")

def read_all(sock):
    sock.settimeout(10)
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return data, True
        data += chunk

def split_frames(data):
    text, frames, lengths_ok = data.decode("utf-8"), [], True
    while text:
        head, _, rest = text.partition("#")
        length, units, taken = int(head), 0, 0
        while units < length:
            units += 2 if ord(rest[taken]) > 0xFFFF else 1
            taken += 1
        lengths_ok = lengths_ok and units == length
        frames.append(json.loads(rest[:taken]))
        text = rest[taken:]
    return frames, lengths_ok

port = int(sys.argv[1])
sock = socket.create_connection(("127.0.0.1", port))
sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
first = frame({"action": "status", "data": {"note": "é😀"}, "id": 5})
cut = first.index("é".encode("utf-8")) + 1  # inside the two bytes of é
sock.sendall(first[:cut])
sock.sendall(first[cut:] + frame({"action": "unknown", "id": "six"}) + frame({"action": "late", "id": 7}))
data, closed = read_all(sock)
frames, lengths_ok = split_frames(data)
print(json.dumps({"frames": frames, "lengthsOk": lengths_ok, "closed": closed}))
)";

TEST_F(ServiceEmulatorTest, PresenceAnswersFramedRequestsById) {
    // The probe cuts its first frame between the two bytes of é, so the emulator has to keep a
    // partial character until the rest arrives. The remaining bytes come together with two more
    // requests, so it also has to split several frames out of one read. The emoji counts as two
    // units in a frame's length.
    auto emulator = start(R"({"presence": {
        "answers": {"status": {"message": "Connecté à l'hôte 😀"}},
        "unsolicited": [{"after": 0, "object": {"type": "hello", "text": "é"}}],
        "closeAfterRequests": 2
    }})");
    ASSERT_TRUE(emulator->started());
    Value outcome = runPython(kPresenceProbe, std::to_string(emulator->presencePort()));
    EXPECT_TRUE(outcome["lengthsOk"].truthValue());
    EXPECT_TRUE(outcome["closed"].truthValue());  // after the second request, as the scenario says
    const Value& frames = outcome["frames"];
    // One unsolicited object and two answers. The probe also sends a third request, "late", but
    // the connection closes after two, so a fourth frame would mean that the limit was not kept.
    ASSERT_EQ(frames.count(), 3u) << outcome;
    Value hello = Value(Dictionary{{"type", "hello"}, {"text", "é"}});
    EXPECT_EQ(frames[0], hello);
    // An id comes back with the type it was sent with, here a number and below the text "six". An
    // action without an answer in the scenario gets an empty result, not silence.
    EXPECT_EQ(frames[1]["id"], Value(5));
    EXPECT_EQ(frames[1]["result"]["message"].textValue(), "Connecté à l'hôte 😀");
    EXPECT_EQ(frames[2]["id"].textValue(), "six");
    EXPECT_EQ(frames[2]["result"], Value(Dictionary()));
}

TEST_F(ServiceEmulatorTest, PresenceClosesOnBadFramesAndKeepsServing) {
    // Seven payloads go out, each on its own connection, and each has to end in a close without
    // any bytes sent back. The ping afterwards, on a new connection, shows that none of them
    // stopped the service. Its reply is 31 units long, which is the number in front of the "#".
    auto emulator = start(R"({"presence": {"answers": {"ping": {"pong": true}}}})");
    ASSERT_TRUE(emulator->started());
    Value outcome = runPython(R"(
import json, socket, sys
port = int(sys.argv[1])
bad = [b"abc#{}", b"0#{}", b"05#{\"id\":1}", b"3#[1]", b"2#\xff\xfe", b"1#\xf0\x9f\x98\x80", b"2#{"]
closed = []
for payload in bad:
    sock = socket.create_connection(("127.0.0.1", port))
    sock.settimeout(10)
    sock.sendall(payload)
    if payload.endswith(b"{"):
        sock.shutdown(socket.SHUT_WR)  # an incomplete frame, then the end: the client went away
    closed.append(sock.recv(100) == b"")
    sock.close()
sock = socket.create_connection(("127.0.0.1", port))
sock.settimeout(10)
text = json.dumps({"action": "ping", "id": 1})
sock.sendall((str(len(text)) + "#" + text).encode())
print(json.dumps({"closed": closed, "reply": sock.recv(200).decode()}))
)",
                              std::to_string(emulator->presencePort()));
    ASSERT_EQ(outcome["closed"].count(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(outcome["closed"][i].truthValue()) << "payload " << i;
    }
    EXPECT_EQ(outcome["reply"].textValue(), R"(31#{"id":1,"result":{"pong":true}})");
    // The emulator is stopped before its log is read, so it can add no more lines while they are
    // counted.
    EXPECT_EQ(emulator->stop(), 0);
    std::string log = emulator->standardError();
    // Six lines for seven payloads: the last payload, "2#{", is an incomplete frame followed by
    // the end of the stream, which counts as a client leaving. The search resumes one character
    // past each match, so no line is counted twice.
    std::size_t badLines = 0;
    for (std::size_t at = log.find("bad frame:"); at != std::string::npos;
         at = log.find("bad frame:", at + 1)) {
        ++badLines;
    }
    // The library's reader says what each is: length, JSON, UTF-8 and object faults.
    EXPECT_EQ(badLines, 6u) << log;
    EXPECT_NE(log.find("bad frame: a JSON text that is not an object"), std::string::npos) << log;  // "[1]"
}

TEST_F(ServiceEmulatorTest, PresenceClosesAfterTheScenarioTime) {
    // The client sends nothing, so the close can come only from the scenario's time. If it never
    // came, the receive would time out after 10 seconds and the script would fail.
    auto emulator = start(R"({"presence": {"closeAfter": 0}})");
    ASSERT_TRUE(emulator->started());
    Value outcome = runPython(R"(
import json, socket, sys
sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
sock.settimeout(10)
print(json.dumps({"closed": sock.recv(100) == b""}))
)",
                              std::to_string(emulator->presencePort()));
    EXPECT_TRUE(outcome["closed"].truthValue());
}

TEST_F(ServiceEmulatorTest, FixedPortsServeAsFreeOnesDo) {
    EmulatorProcess::Options options;
    options.httpsPort = unusedLocalPort();
    options.presencePort = unusedLocalPort();
    options.caOut = dir_ / "ca.pem";
    // A domain other than the default shows that the certificate follows the option. Host names
    // are not looked up, since fetch sends them all to the emulator, so the error expected for the
    // default domain at the end comes from the certificate check.
    options.domain = "example.test";
    auto emulator = start({}, options);
    ASSERT_TRUE(emulator->started());
    EXPECT_EQ(emulator->httpsPort(), options.httpsPort);
    EXPECT_EQ(emulator->presencePort(), options.presencePort);
    EXPECT_EQ(emulator->caFile(), options.caOut.string());
    EXPECT_EQ(emulator->domain(), "example.test");
    // The certificate covers the domain given: a verifying client accepts it.
    Fetched answer = fetch(*emulator, "https://sdk-testapp.example.test/v4/sdk/configuration/");
    ASSERT_FALSE(answer.error) << answer.error->localizedDescription;
    EXPECT_EQ(answer.json()["conf"]["TIMEOUT"].integerValue(), 30);
    // Hosts of another domain are not in the certificate.
    EXPECT_TRUE(fetch(*emulator, kSdk + "sdk/configuration/").error);
}

TEST_F(ServiceEmulatorTest, StopsCleanlyOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto emulator = start();
        ASSERT_TRUE(emulator->started());
        // Copied while the emulator runs, because the path is needed after the stop to see that
        // the file is gone.
        std::string caFile = emulator->caFile();
        EXPECT_EQ(fetch(*emulator, kSdk + "sdk/configuration/").status, 200);
        // A process ended by the signal itself would not report 0, so this shows that the emulator
        // handles the signal and leaves by its normal way out.
        EXPECT_EQ(emulator->stopWith(signal), 0);
        EXPECT_NE(emulator->standardError().find("stopping"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(caFile));  // its own temporary folder is gone
    }
}

TEST_F(ServiceEmulatorTest, RefusesBadScenariosWithTheReason) {
    struct Case {
        const char* scenario;
        const char* reason;
    };
    // Each row pairs a scenario with a piece of the message it has to produce. An empty list, for
    // example, is refused because a sequence repeats its last answer and here there is none.
    const Case cases[] = {
        {"[1]", "not a JSON object"},
        {R"({"GET sdk/poll/": {}})", "neither"},
        {R"({"GET /x/": {"json": 1, "body": "x"}})", "both"},
        {R"({"GET /x/": []})", "no answer"},
        {R"({"GET /x/": {"statuss": 200}})", "unknown answer field"},
        {R"({"presence": {"closeAfter": -1}})", "closeAfter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::filesystem::path file = dir_ / "bad.json";
        writeFile(file, c.scenario);
        EmulatorProcess::Options options;
        options.scenario = file;
        // Built directly and not through start(), which would record the expected refusal as a
        // test failure.
        EmulatorProcess emulator(options);
        EXPECT_FALSE(emulator.started());
        // Status 2 sets a refused scenario apart from a clean stop, which gives 0.
        EXPECT_EQ(emulator.exitStatus(), 2);
        EXPECT_NE(emulator.error().find(c.reason), std::string::npos) << emulator.error();
    }
}

}  // namespace
}  // namespace zelmora::test

#endif  // ZELMORA_SERVICE_EXE
