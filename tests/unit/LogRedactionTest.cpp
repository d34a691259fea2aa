// What a log line shows of a request: the key pair without its value, the key header hidden whatever key it
// carries, and the facade's key hidden in each of its forms.
#include "zelmora/service/LogRedaction.h"

#include <gtest/gtest.h>

#include "support/HostFixture.h"
#include "zelmora/core/Zelmora.h"

namespace zelmora {
namespace {

TEST(LogRedactionTest, KeyFormsPairsAndHeadersAreHidden) {
    test::HostFixture host;  // its key is "test-app-key-1234"
    ASSERT_EQ(Zelmora::sharedInstance()->appKey(), "test-app-key-1234");
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"https://a.test/?key=b2xkLWtleQ==&deviceuid=ZA==", "https://a.test/?key=&deviceuid=ZA=="},
        {"https://a.test/?format=x&key=b2xkLWtleQ==", "https://a.test/?format=x&key="},
        {R"("URL": "https://a.test/?key=b2xk\/a2V5&x=1")", R"("URL": "https://a.test/?key=&x=1")"},
        {"monkey=1&key_b=2", "monkey=1&key_b=2"},
        {R"("X-ZM-Key": "old-key", "X-ZM-OS": "iOS")", R"("X-ZM-Key": "<hidden>", "X-ZM-OS": "iOS")"},
        {R"("X-ZM-Key" : "old \"quoted\" key")", R"("X-ZM-Key" : "<hidden>")"},
        {"X-ZM-Key: old-key\nX-ZM-OS: iOS", "X-ZM-Key: <hidden>\nX-ZM-OS: iOS"},
        {"X-ZM-Key=old-key;", "X-ZM-Key=<hidden>;"},
        {"plain test-app-key-1234 twice test-app-key-1234", "plain <hidden> twice <hidden>"},
        {"base64 dGVzdC1hcHAta2V5LTEyMzQ= and encoded dGVzdC1hcHAta2V5LTEyMzQ%3D",
         "base64 <hidden> and encoded <hidden>"},
        {"hex 746573742d6170702d6b65792d31323334 HEX 746573742D6170702D6B65792D31323334",
         "hex <hidden> HEX <hidden>"},
        {"the device 33c1f39620b1c16726b97108dd92f122 stays",
         "the device 33c1f39620b1c16726b97108dd92f122 stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hiddenSecrets(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace zelmora
